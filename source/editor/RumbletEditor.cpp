/*
 * Builds the plug-in window, paints its fixed background and keeps it in step with the processor.
 * The constructor configures the controls, then binds them to the parameter tree; after that
 * timerCallback pulls the processor's published state and derives visibility, enabled states and
 * the status lines from it, while paint draws what is not a component, such as the progress bar. A
 * chosen library folder travels from chooseContent through acceptWhenFolder to a background task
 * and comes back through folderCheck, which the timer empties in takeCheckedFolder. The atomic
 * pointer in that check is the only state the task and the editor share.
 */
#include "editor/RumbletEditor.h"

#include "BinaryData.h"
#include "RumbletVersion.h"
#include "core/ParameterTable.h"
#include "dsp/KickBalanceAnalyzer.h"
#include "library/BackgroundThreads.h"
#include "library/KitCatalog.h"
#include "processor/RumbletProcessor.h"

namespace rbl
{
namespace
{
constexpr float knobStartAngle = -2.6179938f; // -150 degrees, clockwise from twelve o'clock
constexpr float knobEndAngle = 2.6179938f;

const char* const drumsTooltipFx = "Off: estimate kick from the drums on this track. Route bass to Sidechain. Overlapping low drums can affect the estimate.";
const char* const drumsTooltipInstrument = "Disable the built-in kit. To balance another plugin, insert Rumblet FX after the other drum plugin.";

// Covers the three painted panels exactly, from y 74 to 74 + 362 = 436, where the last one ends
// (308 + 128). The header strip stays free, so the Help button can still be clicked to close the
// panel.
const juce::Rectangle<int> helpPanelBounds { 12, 74, 576, 362 };

juce::Image loadPicture (const char* data, int size)
{
    // The cache finds a picture by the address of its data, so a window opened again soon can
    // reuse the decoded image. The data has to stay in place for that, as the embedded binary data
    // does.
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

RumbletEditor::RumbletEditor (RumbletProcessor& p)
    : juce::AudioProcessorEditor (p), rumbletProcessor (p)
{
    const bool fx = rumbletProcessor.isFxEdition();
    auto& tree = rumbletProcessor.getParameterTree();

    // Set before the controls are configured, but they have no parent yet and so do not see it;
    // the sendLookAndFeelChange call below makes up for that.
    setLookAndFeel (&lookAndFeel);

    logoImage = loadPicture (BinaryData::logo_top_2x_png, BinaryData::logo_top_2x_pngSize);
    drumKitCaption = loadPicture (BinaryData::drum_kit_2x_png, BinaryData::drum_kit_2x_pngSize);
    caveFactorCaption = loadPicture (BinaryData::cave_factor_2x_png, BinaryData::cave_factor_2x_pngSize);
    gravelShineCaption = loadPicture (BinaryData::gravel_shine_2x_png, BinaryData::gravel_shine_2x_pngSize);
    sidechainBassCaption = loadPicture (BinaryData::sidechain_bass_2x_png, BinaryData::sidechain_bass_2x_pngSize);

    kitSelector.setName ("Drum Kit");
    // Item ids start at 1 because a combo box keeps 0 for "nothing selected". The attachment
    // matches items to choices by position, so the list must follow the parameter's order and be
    // complete before kitAttachment is made.
    for (int i = 0; i < params::kit.numChoices; ++i)
        kitSelector.addItem (KitCatalog::displayName (i), i + 1);
    kitSelector.setTooltip ("Select a complete drum kit. A kit change clears the learned kick correction; use Relearn.");
    addAndMakeVisible (kitSelector);

    addAndMakeVisible (builtInDrumsToggle);
    builtInDrumsToggle.setColour (juce::ToggleButton::textColourId, rbl::textColour);
    builtInDrumsToggle.setColour (juce::ToggleButton::tickColourId, rbl::accentColour);
    builtInDrumsToggle.setTooltip (fx ? drumsTooltipFx : drumsTooltipInstrument);
    // The label takes the kit selector's place when the built-in drums are off, so it explains the
    // same switch.
    drumsModeLabel.setTooltip (builtInDrumsToggle.getTooltip());

    for (auto* knob : { &caveFactorKnob, &gravelShineKnob })
    {
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setRotaryParameters (knobStartAngle, knobEndAngle, true);
        knob->setDoubleClickReturnValue (true, 0.0);
        // Pixels of drag for the full travel: 18 pixels turn a knob by a tenth of its range.
        knob->setMouseDragSensitivity (180);
        addAndMakeVisible (*knob);
    }

    caveFactorKnob.setName ("Cave Factor");
    gravelShineKnob.setName ("Gravel Shine");
    balanceTrimSlider.setName ("Balance Trim");
    caveFactorKnob.setTooltip ("Dark cave reverb, 0 to 10. 25 ms predelay. Double-click resets to dry.");
    gravelShineKnob.setTooltip ("Gravel (-5): dark low-pass. Shine (+5): bass cut and air boost. Centre (0): original sound.");

    balanceTrimSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    balanceTrimSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 22);
    balanceTrimSlider.setTextValueSuffix (" dB");
    balanceTrimSlider.setDoubleClickReturnValue (true, 0.0);
    balanceTrimSlider.setTooltip ("Less Kick / More Kick, -6 to +6 dB. Only active when Auto Kick Balance is on.");
    addAndMakeVisible (balanceTrimSlider);

    // A text button does not toggle by itself. The attachment writes the toggle state to the
    // parameter on each click, so without this a click would never switch Auto on.
    autoKickBalanceButton.setClickingTogglesState (true);
    autoKickBalanceButton.setTooltip ("Route bass to the external Sidechain input in your DAW. Play kick and bass for at least 8 seconds and until Ready. See Help > Sidechain.");

    for (auto* button : { &autoKickBalanceButton, &relearnButton, &libraryButton, &helpButton })
        addAndMakeVisible (*button);

    libraryButton.setTooltip ("Locate the supplied Content folder. This does not import custom kits. See Help > Library.");
    helpButton.setComponentID ("help");
    helpButton.setTooltip ("User guide, sidechain setup, library information and About Kestrune.");
    // The buttons are members, so their callbacks cannot outlive the editor they capture. The file
    // chooser's callback arrives later and needs the SafePointer in chooseContent.
    helpButton.onClick = [this] { toggleHelp(); };
    relearnButton.setTooltip ("Analyze a new representative section; the previous valid correction is held until a new result is ready.");
    relearnButton.onClick = [this] { rumbletProcessor.requestRelearn(); };
    libraryButton.onClick = [this] { chooseContent(); };

    for (auto* label : { &statusLabel, &correctionLabel, &caveValueLabel, &shineValueLabel, &drumsModeLabel })
    {
        label->setFont (juce::Font (12.0f));
        addAndMakeVisible (*label);
    }

    statusLabel.setComponentID ("balance-status");

    for (auto* label : { &caveValueLabel, &shineValueLabel })
    {
        // Runs after the loop above, so the two knob readouts replace the 12 point font with 17.
        label->setJustificationType (juce::Justification::centred);
        label->setFont (juce::Font (17.0f));
    }

    // Each attachment sets its control to the current parameter value as it is made, then carries
    // changes both ways. They are declared after the controls in the class and so are destroyed
    // first, while the controls they listen to still exist.
    caveFactorAttachment = std::make_unique<SliderAttachment> (tree, rbl::params::reverbAmount.id, caveFactorKnob);
    gravelShineAttachment = std::make_unique<SliderAttachment> (tree, rbl::params::highShelfDb.id, gravelShineKnob);
    balanceTrimAttachment = std::make_unique<SliderAttachment> (tree, rbl::params::balanceTrimDb.id, balanceTrimSlider);
    builtInDrumsAttachment = std::make_unique<ButtonAttachment> (tree, rbl::params::internalDrums.id, builtInDrumsToggle);
    kitAttachment = std::make_unique<ComboBoxAttachment> (tree, rbl::params::kit.id, kitSelector);
    autoKickBalanceAttachment = std::make_unique<ButtonAttachment> (tree, rbl::params::autoKickBalance.id, autoKickBalanceButton);

    // Controls build parts of themselves (the trim slider's text box) from the look and feel they
    // see when configured, before they have a parent: let them rebuild with ours.
    sendLookAndFeelChange();

    // Calls resized() at once, which is why all controls are set up by now and why resized() has
    // to cope with a help panel that does not exist yet.
    setSize (600, 450);
    setResizable (false, false);

    // The first frame already shows the right state.
    timerCallback();
    startTimerHz (15);
}

RumbletEditor::~RumbletEditor()
{
    // Stopped before the members go, since a late tick would read controls already destroyed.
    stopTimer();
    // The look and feel is a member and dies before the Component base class, which must not be
    // left pointing at it.
    setLookAndFeel (nullptr);
}

juce::String RumbletEditor::getVersionText() const
{
    // The macro has to be a string literal: the compiler joins it with the suffix next to it.
    return rumbletProcessor.isFxEdition() ? RUMBLET_VERSION " FX" : RUMBLET_VERSION;
}

//==============================================================================
void RumbletEditor::paint (juce::Graphics& g)
{
    g.fillAll (rbl::backgroundColour);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // Stretches the picture to the whole area whatever its pixel size, so the width and height
    // passed in must carry the right aspect ratio.
    const auto drawPicture = [&g] (const juce::Image& image, juce::Rectangle<float> area) {
        g.setOpacity (1.0f); // images take the current colour's alpha
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
    };

    drawPicture (logoImage, { 32.0f, 18.0f, 188.8f, 40.8f });

    g.setColour (rbl::mutedTextColour);
    g.setFont (juce::Font (10.0f));
    g.drawText (getVersionText(), 440, 40, 130, 18, juce::Justification::centredRight, true);

    // The panels are 12 pixels apart: the first ends at 74 + 78 = 152 and the second starts at
    // 164, which ends at 296 with the third at 308.
    for (const auto& panel : { juce::Rectangle<float> (12.0f, 74.0f, 576.0f, 78.0f),
                               juce::Rectangle<float> (12.0f, 164.0f, 576.0f, 132.0f),
                               juce::Rectangle<float> (12.0f, 308.0f, 576.0f, 128.0f) })
    {
        g.setColour (rbl::panelColour);
        g.fillRoundedRectangle (panel, 10.0f);
        g.setColour (rbl::panelOutlineColour);
        g.drawRoundedRectangle (panel, 10.0f, 0.7f);
    }

    // The first three captions are centred over the middle of their half, x 156 or 444, like the
    // knobs below: 115.2 + 81.6 / 2 = 156 and 103 + 106 / 2 = 156. Move a knob and its caption has
    // to move too.
    drawPicture (drumKitCaption, { 124.0f, 94.0f, 64.0f, 18.4f });
    drawPicture (caveFactorCaption, { 115.2f, 174.0f, 81.6f, 18.4f });
    drawPicture (gravelShineCaption, { 401.2f, 174.0f, 85.6f, 22.0f });
    drawPicture (sidechainBassCaption, { 331.0f, 326.0f, 97.6f, 17.2f });

    g.setColour (rbl::dividerColour);
    g.drawVerticalLine (300, 184.0f, 281.0f);

    g.setColour (rbl::mutedTextColour);
    g.setFont (juce::Font (9.0f));
    // The scale ends are plain text and do not follow the parameter ranges; a changed range has to
    // be changed here as well.
    g.drawText ("0", 95, 267, 20, 14, juce::Justification::centred, true);
    g.drawText ("10", 200, 267, 22, 14, juce::Justification::centred, true);
    g.drawText ("-5", 380, 267, 28, 14, juce::Justification::centred, true);
    g.drawText ("+5", 483, 267, 28, 14, juce::Justification::centred, true);

    g.setFont (juce::Font (10.0f));
    g.drawText ("BALANCE TRIM", 325, 355, 235, 17, juce::Justification::centred, true);

    g.setFont (juce::Font (9.0f));
    g.drawText ("Less Kick", 330, 405, 100, 15, juce::Justification::centredLeft, true);
    g.drawText ("More Kick", 459, 405, 100, 15, juce::Justification::centredRight, true);

    // The filled part is 245 pixels times the progress, so 0.4 gives 98. The value is expected to
    // lie between 0 and 1, or the bar would leave its track.
    const float progress = rumbletProcessor.getPublishedProgress();
    g.setColour (rbl::backgroundColour);
    g.fillRoundedRectangle (30.0f, 415.0f, 245.0f, 3.0f, 1.5f);
    g.setColour (rbl::accentColour.withAlpha (0.7f));
    g.fillRoundedRectangle (30.0f, 415.0f, 245.0f * progress, 3.0f, 1.5f);
}

void RumbletEditor::resized()
{
    kitSelector.setBounds (300, 97, 270, 34);
    builtInDrumsToggle.setBounds (102, 122, 169, 25);
    // Overlaps the kit selector on purpose: timerCallback shows exactly one of the two.
    drumsModeLabel.setBounds (300, 94, 270, 42);
    caveFactorKnob.setBounds (103, 198, 106, 76);
    gravelShineKnob.setBounds (391, 198, 106, 76);
    caveValueLabel.setBounds (101, 273, 110, 21);
    shineValueLabel.setBounds (389, 273, 110, 21);
    autoKickBalanceButton.setBounds (30, 321, 215, 29);
    relearnButton.setBounds (472, 323, 98, 25);
    statusLabel.setBounds (27, 361, 282, 22);
    correctionLabel.setBounds (27, 387, 285, 20);
    balanceTrimSlider.setBounds (326, 375, 237, 29);
    libraryButton.setBounds (507, 12, 63, 21);
    helpButton.setBounds (434, 12, 63, 21);

    if (helpPanel != nullptr)
        helpPanel->setBounds (helpPanelBounds);
}

//==============================================================================
void RumbletEditor::timerCallback()
{
    // Goes first, so the loader is asked for its status after a new folder has been handed over,
    // not before.
    takeCheckedFolder();

    caveValueLabel.setText (juce::String (caveFactorKnob.getValue(), 1), juce::dontSendNotification);
    shineValueLabel.setText (juce::String (gravelShineKnob.getValue(), 1), juce::dontSendNotification);

    auto& tree = rumbletProcessor.getParameterTree();
    // getRawParameterValue returns null for an unknown id and the result is dereferenced directly,
    // so both ids must exist in the tree.
    const bool autoOn = rbl::params::autoKickBalance.read (*tree.getRawParameterValue (rbl::params::autoKickBalance.id));
    const bool builtInDrums = rbl::params::internalDrums.read (*tree.getRawParameterValue (rbl::params::internalDrums.id));
    const bool fx = rumbletProcessor.isFxEdition();

    kitSelector.setVisible (builtInDrums);
    drumsModeLabel.setVisible (! builtInDrums);
    drumsModeLabel.setText (fx ? "External drums\nKick estimated on this track"
                               : "Built-in drums off\nUse FX after an external drum plugin",
                            juce::dontSendNotification);

    // Read once per tick into locals, so the text, the colour and the enabled states cannot
    // disagree when the processor publishes a new value in between.
    const int status = rumbletProcessor.getPublishedStatus();
    const int kitIndex = rumbletProcessor.getPublishedKitIndex();
    const auto content = rumbletProcessor.getLoader().getStatus();

    kitSelector.setEnabled (builtInDrums);
    caveFactorKnob.setEnabled (builtInDrums || fx);
    gravelShineKnob.setEnabled (builtInDrums || fx);
    // Relearning needs Auto on and a kick to learn from: with built-in drums a kit index of 0 or
    // more, otherwise the FX edition. The instrument with its drums off gets false even if a kit
    // index is published.
    relearnButton.setEnabled (autoOn && (builtInDrums ? kitIndex >= 0 : fx));
    balanceTrimSlider.setEnabled (autoOn);

    const bool drumsOffInstrument = ! builtInDrums && ! fx;
    const bool loadingKit = builtInDrums && content == ContentStatus::loading;
    // Also true while a kit is loading, so the chain below has to test loadingKit first or it
    // would report a missing library during every load.
    const bool libraryUnavailable = builtInDrums && content != ContentStatus::ready;

    const juce::String bypassed (" (bypassed)");
    juce::String text, suffix;

    const auto saveError = rumbletProcessor.getLoader().getLocationSaveError();

    // The first match wins, so the order ranks the messages: a failed save hides everything else,
    // and the measurement status shows only when nothing stands in its way. The suffix still tells
    // whether the correction applies.
    if (saveError.isNotEmpty())
    {
        // The new library plays, but the next session would not find it.
        text = "Library location not saved: " + saveError;
        suffix = drumsOffInstrument ? " (inactive)" : (autoOn ? juce::String() : bypassed);
    }
    else if (drumsOffInstrument)
    {
        text = "Drums off - use FX for external audio";
        suffix = " (inactive)";
    }
    else if (loadingKit)
    {
        text = "Loading kit...";
        suffix = autoOn ? juce::String() : bypassed;
    }
    else if (libraryUnavailable)
    {
        text = "Library unavailable - click Library";
        suffix = autoOn ? juce::String() : bypassed;
    }
    else if (! autoOn)
    {
        text = statusText (BalanceStatus::autoOff);
        suffix = bypassed;
    }
    else if (status == (int) BalanceStatus::autoOff)
    {
        // Auto was just switched on and no block has run since.
        text = "Play kick and bass to measure";
    }
    else
    {
        text = statusText (status);
    }

    statusLabel.setText (text, juce::dontSendNotification);
    // The learned value stays visible while it is not applied: 2.34 with Auto off reads "Auto: 2.3
    // dB (bypassed)".
    correctionLabel.setText ("Auto: " + juce::String (rumbletProcessor.getLearnedDb(), 1) + " dB" + suffix,
                             juce::dontSendNotification);

    // A ready status alone is not enough: with Auto off, the drums off or the library unavailable,
    // the line above shows another message, which must not get the accent colour.
    const bool showsReady = autoOn && ! drumsOffInstrument && ! libraryUnavailable && status == (int) BalanceStatus::ready;
    statusLabel.setColour (juce::Label::textColourId, showsReady ? rbl::accentColour : rbl::textColour);

    // The progress bar exists only in paint(), so it moves only when the window is redrawn.
    repaint();
}

//==============================================================================
void RumbletEditor::toggleHelp()
{
    // Made on the first click and from then on only hidden or shown, so the same panel comes back.
    // Being added last, it lies in front of the controls it covers.
    if (helpPanel == nullptr)
    {
        helpPanel = std::make_unique<rbl::HelpPanel> (rumbletProcessor.isFxEdition());
        // The timer repaints the whole window 15 times a second; the help text only changes when
        // the reader scrolls or switches pages, so it is drawn from a cached image in between.
        helpPanel->setBufferedToImage (true);
        addAndMakeVisible (*helpPanel);
    }
    else
    {
        helpPanel->setVisible (! helpPanel->isVisible());
    }

    helpButton.setButtonText (helpPanel->isVisible() ? "Close" : "Help");
    // Gives a newly made panel its bounds; the window has a fixed size, so no later resize would
    // do it.
    resized();
}

void RumbletEditor::chooseContent()
{
    // The chooser looks at the folder it opens at on this thread: never at one on a share that
    // may have stopped answering.
    const auto folder = rumbletProcessor.getLoader().getBrowseFolder();

    // Kept in a member because the dialog is asynchronous and the chooser must outlive this call.
    // Another click replaces it.
    fileChooser = std::make_unique<juce::FileChooser> (
        "Locate supplied library: select Content containing live.studio and the other Live kit folders",
        folder, juce::String(), true, false);

    juce::Component::SafePointer<RumbletEditor> safeThis (this);

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [safeThis] (const juce::FileChooser& chooser) {
                                  const auto result = chooser.getResult();

                                  // A cancelled dialog yields an empty File, which leaves the
                                  // current library alone. The pointer is null if the editor was
                                  // closed while the dialog was open.
                                  if (safeThis != nullptr && result != juce::File())
                                      safeThis->acceptWhenFolder (result);
                              });
}

void RumbletEditor::acceptWhenFolder (const juce::File& chosen)
{
    // Whether it is a folder is asked off this thread; the timer takes the answer. A newer choice
    // replaces the check, so a check stuck on a share that stopped answering is simply dropped.
    auto check = std::make_shared<FolderCheck>();
    // Only the editor's share of an older check is dropped. Its task keeps its own share, and a
    // folder it still stores is deleted with that check, never applied.
    folderCheck = check;

    // Captures the check and a copy of the path but not the editor, so the task can finish after
    // the window has closed.
    rbl::launchFileTask ([check, chosen] {
        // Anything else stores nothing: the timer keeps finding null and the library folder stays
        // as it was.
        if (chosen.isDirectory())
            check->folder.store (new juce::File (chosen));
    });
}

void RumbletEditor::takeCheckedFolder()
{
    if (folderCheck == nullptr)
        return;

    // The exchange takes the pointer and leaves null in one step, so the folder has a single owner
    // and the check's destructor does not delete it again.
    if (std::unique_ptr<juce::File> folder { folderCheck->folder.exchange (nullptr) })
    {
        // Ends the polling: later ticks return early until another folder is chosen.
        folderCheck.reset();
        rumbletProcessor.setLibraryFolder (*folder);
    }
}

RumbletEditor::FolderCheck::~FolderCheck()
{
    // Frees a folder the timer never took, for instance when the editor closed first or a newer
    // choice replaced this check. After a normal handover the pointer is null and this does
    // nothing. It runs on whichever thread releases the last share.
    delete folder.load();
}
} // namespace rbl
