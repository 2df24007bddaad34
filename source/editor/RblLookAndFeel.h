#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's palette, shared by the window, the status line and the help panel.
namespace rbl
{
inline const juce::Colour textColour { 0xffe8e8e8 };
inline const juce::Colour mutedTextColour { 0xff8aa8b2 };
inline const juce::Colour accentColour { 0xff06bec2 };
inline const juce::Colour panelColour { 0xff15343e };
inline const juce::Colour backgroundColour { 0xff081c25 };

inline const juce::Colour controlBodyColour { 0xff102a32 }; // combo box and text button bodies
inline const juce::Colour buttonOnColour { 0xff12676b };
inline const juce::Colour panelOutlineColour { 0xff526c74 };
inline const juce::Colour dividerColour { 0xff35505a };
inline const juce::Colour knobPointerColour { 0xff32807f };

// The dark teal look: LookAndFeel_V4's dark scheme recoloured, knobs drawn with the cap picture
// and tick marks, a flat combo box with a chevron, and the embedded Inter typeface. One per open
// editor, installed on the editor only, never as the process-wide default.
class RblLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RblLookAndFeel();
    ~RblLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider&) override;

    const juce::Image& getKnobImage() const noexcept { return knobImage; }

private:
    juce::Image knobImage;
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RblLookAndFeel)
};
} // namespace rbl
