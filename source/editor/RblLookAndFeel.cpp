/*
 * Gives JUCE widgets their colours, typeface and knob picture, and draws combo boxes and rotary
 * sliders. The constructor loads font and picture from data embedded in the binary and also hands
 * the font to JUCE's default look and feel. The drawing methods keep nothing between calls: they
 * work from the bounds and slider position passed in and the shared palette.
 */
#include "editor/RblLookAndFeel.h"

#include "BinaryData.h"

#include <cmath>

namespace rbl
{
RblLookAndFeel::RblLookAndFeel()
    : knobImage (juce::ImageCache::getFromMemory (BinaryData::knob_png, BinaryData::knob_pngSize)),
      typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize))
{
    setColour (juce::ComboBox::backgroundColourId, rbl::controlBodyColour);
    setColour (juce::ComboBox::textColourId, rbl::accentColour);
    setColour (juce::ComboBox::outlineColourId, rbl::accentColour.withAlpha (0.6f));
    setColour (juce::PopupMenu::backgroundColourId, rbl::backgroundColour);
    setColour (juce::PopupMenu::textColourId, rbl::textColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, rbl::panelColour.brighter (0.2f));
    setColour (juce::TextButton::buttonColourId, rbl::controlBodyColour);
    setColour (juce::TextButton::buttonOnColourId, rbl::buttonOnColour);
    setColour (juce::TextButton::textColourOffId, rbl::textColour);
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    setColour (juce::Slider::thumbColourId, rbl::accentColour);
    setColour (juce::Slider::trackColourId, rbl::accentColour.darker (0.3f));
    setColour (juce::Slider::backgroundColourId, rbl::backgroundColour);
    setColour (juce::Slider::textBoxTextColourId, rbl::textColour);
    // Alpha 0 here and in the next line, so the value box shows neither frame nor fill.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Label::textColourId, rbl::textColour);

    // JUCE resolves every font through the process-wide default look and feel, which this one
    // never becomes: give that one Inter as its sans-serif face, or the editor draws in the
    // system font. Only this module's own JUCE sees it.
    if (auto* defaultLookAndFeel = &juce::LookAndFeel::getDefaultLookAndFeel(); defaultLookAndFeel != this)
    {
        defaultLookAndFeel->setDefaultSansSerifTypeface (typeface);
        // Drops typefaces already looked up, so that later lookups find the new face.
        juce::Typeface::clearTypefaceCache();
    }
}

RblLookAndFeel::~RblLookAndFeel()
{
    // Gives up this object's reference only; the default look and feel keeps the typeface it was
    // handed.
    typeface = nullptr;
    knobImage = {};
}

// The requested name and style are ignored, so a bold font gets the same face.
juce::Typeface::Ptr RblLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return typeface;
}

void RblLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    // Inset by half a pixel so that the 1 pixel outline fills whole pixels: at width 100 it runs
    // along 0.5 and 99.5 and stays inside the bounds.
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setColour (rbl::controlBodyColour);
    g.fillRoundedRectangle (body, 2.0f);

    g.setColour (rbl::accentColour.withAlpha (0.65f));
    g.drawRoundedRectangle (body, 2.0f, 1.0f);

    const auto w = (float) width, h = (float) height;
    juce::Path chevron;
    // Placed by fixed distances from the right edge, 8 pixels wide; the button rectangle passed in
    // is not used.
    chevron.startNewSubPath (w - 19.0f, h * 0.43f);
    chevron.lineTo (w - 15.0f, h * 0.57f);
    chevron.lineTo (w - 11.0f, h * 0.43f);
    g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void RblLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float startAngle, float endAngle, juce::Slider& slider)
{
    // For a 100 by 100 slider r is 42: ticks run from 37.8 to 42, the cap's side is 105 and the
    // pointer runs from 13.65 to 35.7.
    const float r = (float) juce::jmin (width, height) * 0.42f;
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;

    // Angles run clockwise from twelve o'clock.
    const auto radial = [cx, cy] (float angle, float from, float to) {
        // y grows downwards, hence the minus before the cosine: angle 0 points straight up, a
        // quarter turn to the right.
        const float s = std::sin (angle), c = std::cos (angle);
        return juce::Line<float> (cx + s * from, cy - c * from, cx + s * to, cy - c * to);
    };

    g.setColour (rbl::accentColour.withAlpha (0.65f));
    // Eleven ticks for ten equal steps, both ends included. They are drawn before the cap, whose
    // square covers them, so they show only where the picture is transparent.
    for (int i = 0; i <= 10; ++i)
        g.drawLine (radial (startAngle + (float) i * (endAngle - startAngle) / 10.0f, 0.9f * r, r), 0.8f);

    // The cap's square is wider than the slider's shorter side: its rim may be clipped.
    const float side = 2.5f * r;
    g.setOpacity (1.0f); // images take the current colour's alpha
    g.drawImage (knobImage, { cx - side * 0.5f, cy - side * 0.5f, side, side }, juce::RectanglePlacement::stretchToFit);

    g.setColour (rbl::knobPointerColour);
    // Drawn after the cap, or the picture would hide it. Position 0.5 points at the middle tick.
    g.drawLine (radial (startAngle + sliderPos * (endAngle - startAngle), 0.13f * side, 0.34f * side), 2.1f);

    // The argument true counts focus in a child component too, such as the value box during
    // typing.
    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (rbl::accentColour);
        g.drawRoundedRectangle ((float) x, (float) y, (float) width, (float) height, 4.0f, 1.0f);
    }
}
} // namespace rbl
