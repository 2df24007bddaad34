#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/HelpPanel.h"
#include "editor/RblLookAndFeel.h"

#include <atomic>
#include <memory>

namespace rbl
{
class RumbletProcessor;

// The plug-in window of both editions: a fixed 600 x 450 panel with the kit, effects and Auto Kick
// Balance controls and a help overlay. Parameters change only through the attachments; the
// processor's published state is read on a 15 Hz timer.
class RumbletEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    explicit RumbletEditor (RumbletProcessor& processor);
    ~RumbletEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Keeps readouts, visibility, enabled states and the status lines in step with the
    // parameters and the processor, then repaints.
    void timerCallback() override;

    // The Library button: a folder chooser whose result becomes the processor's library folder.
    void chooseContent();
    // The chosen entry becomes the library folder once a background thread has found it a folder
    // (taken by the timer).
    void acceptWhenFolder (const juce::File& chosen);

    // What tests and the snapshot tool look at.
    juce::ComboBox& getKitSelector() noexcept { return kitSelector; }
    juce::Slider& getCaveFactorKnob() noexcept { return caveFactorKnob; }
    juce::Slider& getGravelShineKnob() noexcept { return gravelShineKnob; }
    juce::Slider& getBalanceTrimSlider() noexcept { return balanceTrimSlider; }
    juce::TextButton& getAutoKickBalanceButton() noexcept { return autoKickBalanceButton; }
    juce::TextButton& getRelearnButton() noexcept { return relearnButton; }
    juce::TextButton& getLibraryButton() noexcept { return libraryButton; }
    juce::TextButton& getHelpButton() noexcept { return helpButton; }
    juce::ToggleButton& getBuiltInDrumsToggle() noexcept { return builtInDrumsToggle; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::Label& getCorrectionLabel() noexcept { return correctionLabel; }
    juce::Label& getCaveValueLabel() noexcept { return caveValueLabel; }
    juce::Label& getShineValueLabel() noexcept { return shineValueLabel; }
    juce::Label& getDrumsModeLabel() noexcept { return drumsModeLabel; }
    rbl::HelpPanel* getHelpPanel() noexcept { return helpPanel.get(); }
    juce::FileChooser* getFileChooser() noexcept { return fileChooser.get(); }
    juce::String getVersionText() const;

private:
    void toggleHelp();

    RumbletProcessor& rumbletProcessor; // the base class's `processor` is the plain AudioProcessor
    RblLookAndFeel lookAndFeel;

    juce::Image logoImage;
    juce::Image drumKitCaption;
    juce::Image caveFactorCaption;
    juce::Image gravelShineCaption;
    juce::Image sidechainBassCaption;

    juce::ComboBox kitSelector;
    juce::Slider caveFactorKnob;
    juce::Slider gravelShineKnob;
    juce::Slider balanceTrimSlider;
    juce::TextButton autoKickBalanceButton { "Auto Kick Balance" };
    juce::TextButton relearnButton { "Relearn" };
    juce::TextButton libraryButton { "Library" };
    juce::TextButton helpButton { "Help" };
    juce::ToggleButton builtInDrumsToggle { "Built-in drums" };
    juce::Label statusLabel;
    juce::Label correctionLabel;
    juce::Label caveValueLabel;
    juce::Label shineValueLabel;
    juce::Label drumsModeLabel;

    std::unique_ptr<juce::FileChooser> fileChooser;

    // A chosen entry being checked off the message thread: the check writes the folder here
    // when it is one, and owns this with the editor, so either may go first.
    struct FolderCheck
    {
        std::atomic<juce::File*> folder { nullptr };
        ~FolderCheck();
    };
    std::shared_ptr<FolderCheck> folderCheck;
    void takeCheckedFolder();
    std::unique_ptr<rbl::HelpPanel> helpPanel;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> caveFactorAttachment;
    std::unique_ptr<SliderAttachment> gravelShineAttachment;
    std::unique_ptr<SliderAttachment> balanceTrimAttachment;
    std::unique_ptr<ComboBoxAttachment> kitAttachment;
    std::unique_ptr<ButtonAttachment> autoKickBalanceAttachment;
    std::unique_ptr<ButtonAttachment> builtInDrumsAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RumbletEditor)
};
} // namespace rbl
