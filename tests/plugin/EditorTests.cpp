/*
 * Drives the plugin's real editor without a window on screen and checks its layout, control setup,
 * parameter links, help panel, painting and library switching. A test builds an EditorRig on the
 * fixture's library, as instrument or FX, then changes parameters, plays audio or calls handlers
 * through it. What the processor publishes reaches the editor when the rig ticks, so tests play or
 * set first, tick next and read labels or pixels last. Folder choices finish away from the message
 * thread, so those tests wait on the loader or keep ticking until the result arrives.
 */
#include "support/EditorTestRig.h"

#include "dsp/KickBalanceAnalyzer.h"
#include "library/ContentLoader.h"
#include "support/StallingMount.h"

#include <gtest/gtest.h>

using namespace rbltest;

namespace
{
// GoogleTest builds a new fixture object for each test, so a test that alters the library cannot
// affect the next one. The kits are written in the constructor, before a test body creates the rig
// whose loader will read them.
class Editor : public ::testing::Test
{
protected:
    Editor() { writePlayingKits (library); }

    // Belongs to the fixture rather than to a test body, so it outlives the rigs, which are locals
    // there.
    TestLibrary library;
};

// Draws the editor with its child components into an image of its own size, so pixel coordinates
// in the image are editor coordinates.
juce::Image paintEditor (rbl::RumbletEditor& editor)
{
    // A software image keeps its pixels in ordinary memory, where getPixelAt can read them back.
    // It starts out transparent, so an area nobody paints does not pass for a dark colour.
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
    return image;
}
} // namespace

// Pins the layout and tooltips for both variants. A deliberate move of a control means changing
// its row in the table here too.
TEST_F (Editor, FixedWindowWithEveryControlInPlace)
{
    for (const bool fx : { false, true })
    {
        SCOPED_TRACE (fx ? "fx" : "instrument");
        EditorRig r (library, fx);
        auto& e = r.open();

        EXPECT_EQ (e.getWidth(), 600);
        EXPECT_EQ (e.getHeight(), 450);
        EXPECT_FALSE (e.isResizable());
        for (auto* child : e.getChildren())
            EXPECT_EQ (dynamic_cast<juce::ResizableCornerComponent*> (child), nullptr);

        EXPECT_EQ (e.findChildWithID ("help"), &e.getHelpButton());
        EXPECT_EQ (e.findChildWithID ("balance-status"), &e.getStatusLabel());
        EXPECT_NE (dynamic_cast<rbl::RblLookAndFeel*> (&e.getLookAndFeel()), nullptr);
        // The look belongs to the editor alone. JUCE's default look is shared by everything using
        // the same copy of the library, so replacing it would restyle other open editors.
        EXPECT_EQ (dynamic_cast<rbl::RblLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr) << "never the global default";
        EXPECT_EQ (e.getVersionText(), fx ? "1.0.0 FX" : "1.0.0");
        EXPECT_TRUE (e.isTimerRunning());
        // In milliseconds: 1000 / 66 is about 15 refreshes a second.
        EXPECT_EQ (e.getTimerInterval(), 66);

        // Each row is x, y, width, height. The kit selector (y 97 to 131) lies inside the drums
        // mode label's area (y 94 to 136) at the same x and width, so the two share one place. The
        // right-hand controls end on one edge: 300 + 270, 472 + 98 and 507 + 63 are all 570.
        const std::pair<juce::Component*, juce::Rectangle<int>> bounds[] = {
            { &e.getKitSelector(), { 300, 97, 270, 34 } },
            { &e.getBuiltInDrumsToggle(), { 102, 122, 169, 25 } },
            { &e.getDrumsModeLabel(), { 300, 94, 270, 42 } },
            { &e.getCaveFactorKnob(), { 103, 198, 106, 76 } },
            { &e.getGravelShineKnob(), { 391, 198, 106, 76 } },
            { &e.getCaveValueLabel(), { 101, 273, 110, 21 } },
            { &e.getShineValueLabel(), { 389, 273, 110, 21 } },
            { &e.getAutoKickBalanceButton(), { 30, 321, 215, 29 } },
            { &e.getRelearnButton(), { 472, 323, 98, 25 } },
            { &e.getStatusLabel(), { 27, 361, 282, 22 } },
            { &e.getCorrectionLabel(), { 27, 387, 285, 20 } },
            { &e.getBalanceTrimSlider(), { 326, 375, 237, 29 } },
            { &e.getLibraryButton(), { 507, 12, 63, 21 } },
            { &e.getHelpButton(), { 434, 12, 63, 21 } },
        };

        for (const auto& [component, expected] : bounds)
        {
            EXPECT_EQ (component->getBounds(), expected) << component->getName() << " " << component->getComponentID();
            // Bounds are relative to the parent, so the numbers above mean editor coordinates only
            // while the control is a direct child.
            EXPECT_EQ (component->getParentComponent(), &e);
        }

        // The toggle and the label that shares the selector's place must give the same
        // explanation, and its wording depends on the variant.
        const juce::String drumsTooltip = fx ? "Off: estimate kick from the drums on this track. Route bass to Sidechain. Overlapping low drums can affect the estimate."
                                             : "Disable the built-in kit. To balance another plugin, insert Rumblet FX after the other drum plugin.";

        const std::pair<juce::SettableTooltipClient*, juce::String> tooltips[] = {
            { &e.getKitSelector(), "Select a complete drum kit. A kit change clears the learned kick correction; use Relearn." },
            { &e.getBuiltInDrumsToggle(), drumsTooltip },
            { &e.getDrumsModeLabel(), drumsTooltip },
            { &e.getCaveFactorKnob(), "Dark cave reverb, 0 to 10. 25 ms predelay. Double-click resets to dry." },
            { &e.getGravelShineKnob(), "Gravel (-5): dark low-pass. Shine (+5): bass cut and air boost. Centre (0): original sound." },
            { &e.getBalanceTrimSlider(), "Less Kick / More Kick, -6 to +6 dB. Only active when Auto Kick Balance is on." },
            { &e.getAutoKickBalanceButton(), "Route bass to the external Sidechain input in your DAW. Play kick and bass for at least 8 seconds and until Ready. See Help > Sidechain." },
            { &e.getRelearnButton(), "Analyze a new representative section; the previous valid correction is held until a new result is ready." },
            { &e.getLibraryButton(), "Locate the supplied Content folder. This does not import custom kits. See Help > Library." },
            { &e.getHelpButton(), "User guide, sidechain setup, library information and About Kestrune." },
        };

        for (const auto& [client, text] : tooltips)
            EXPECT_EQ (client->getTooltip(), text);
    }
}

TEST_F (Editor, ControlsAreSetUpAsKnobsSliderButtonsAndLabels)
{
    EditorRig r (library, false);
    auto& e = r.open();

    auto& kits = e.getKitSelector();
    EXPECT_EQ (kits.getName(), "Drum Kit");
    // An ASSERT, because the loop below indexes four items and means nothing with another count.
    ASSERT_EQ (kits.getNumItems(), 4);
    const char* kitNames[] = { "Live Studio", "Live Soft Beater", "Live Vintage", "Live Raw" };
    for (int i = 0; i < 4; ++i)
    {
        // Ids start at 1 because JUCE uses 0 for no selection. Item 0, "Live Studio", therefore
        // has id 1.
        EXPECT_EQ (kits.getItemId (i), i + 1);
        EXPECT_EQ (kits.getItemText (i), kitNames[i]);
    }

    for (auto* knob : { &e.getCaveFactorKnob(), &e.getGravelShineKnob() })
    {
        const auto rotary = knob->getRotaryParameters();
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        // 2.6179938 radians is 150 degrees, so the knob sweeps 300 degrees, evenly to both sides
        // of straight up.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, -2.6179938f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.6179938f);
        EXPECT_TRUE (rotary.stopAtEnd);
        // Pixels of drag for the full range: with 180, one unit of Cave Factor (0 to 10) takes 18
        // pixels.
        EXPECT_EQ (knob->getMouseDragSensitivity(), 180);
        EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
        EXPECT_EQ (knob->getDoubleClickReturnValue(), 0.0);
    }

    EXPECT_EQ (e.getCaveFactorKnob().getName(), "Cave Factor");
    EXPECT_EQ (e.getGravelShineKnob().getName(), "Gravel Shine");
    EXPECT_EQ (e.getCaveFactorKnob().getRange(), juce::Range<double> (0.0, 10.0));
    EXPECT_EQ (e.getGravelShineKnob().getRange(), juce::Range<double> (-5.0, 5.0));

    auto& trim = e.getBalanceTrimSlider();
    EXPECT_EQ (trim.getName(), "Balance Trim");
    EXPECT_EQ (trim.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (trim.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (trim.getTextBoxWidth(), 58);
    EXPECT_EQ (trim.getTextBoxHeight(), 22);
    EXPECT_TRUE (trim.isTextBoxEditable());
    EXPECT_EQ (trim.getTextValueSuffix(), " dB");
    // Checks only the ending, which leaves the number's format free.
    EXPECT_TRUE (trim.getTextFromValue (1.5).endsWith (" dB"));
    EXPECT_TRUE (trim.isDoubleClickReturnEnabled());
    EXPECT_EQ (trim.getDoubleClickReturnValue(), 0.0);

    // The trim's text box is built from the editor's colours, not the default look.
    int textBoxes = 0;
    for (auto* child : trim.getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colour (0x00000000));
            ++textBoxes;
        }
    }
    // Without this count the loop above would also pass if it met no label at all.
    EXPECT_EQ (textBoxes, 1);

    EXPECT_TRUE (e.getAutoKickBalanceButton().getClickingTogglesState());
    EXPECT_EQ (e.getAutoKickBalanceButton().getButtonText(), "Auto Kick Balance");
    EXPECT_EQ (e.getRelearnButton().getButtonText(), "Relearn");
    EXPECT_EQ (e.getLibraryButton().getButtonText(), "Library");
    EXPECT_EQ (e.getHelpButton().getButtonText(), "Help");
    EXPECT_EQ (e.getBuiltInDrumsToggle().getButtonText(), "Built-in drums");
    EXPECT_EQ (e.getBuiltInDrumsToggle().findColour (juce::ToggleButton::textColourId), juce::Colour (0xffe8e8e8));
    EXPECT_EQ (e.getBuiltInDrumsToggle().findColour (juce::ToggleButton::tickColourId), juce::Colour (0xff06bec2));

    for (auto* label : { &e.getStatusLabel(), &e.getCorrectionLabel(), &e.getDrumsModeLabel() })
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 12.0f);

    for (auto* label : { &e.getCaveValueLabel(), &e.getShineValueLabel() })
    {
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 17.0f);
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    }
}

// Controls and parameters follow each other both ways through the attachments.
TEST_F (Editor, ControlsAndParametersStayInStep)
{
    EditorRig r (library, false);
    auto& e = r.open();
    auto& tree = r.processor().getParameterTree();
    // Reads the value the audio side sees, in the parameter's own units rather than normalised to
    // 0..1: 7 on the knob reads as 7, not 0.7. The id must exist in the tree, as JUCE returns a
    // null pointer for an unknown one.
    const auto raw = [&tree] (const char* id) { return tree.getRawParameterValue (id)->load(); };

    // The synchronous notification runs the attachment before setValue returns, so the next line
    // can read the parameter at once.
    e.getCaveFactorKnob().setValue (7.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw (rbl::params::reverbAmount.id), 7.0f);
    e.getGravelShineKnob().setValue (-3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw (rbl::params::highShelfDb.id), -3.0f);
    e.getBalanceTrimSlider().setValue (4.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw (rbl::params::balanceTrimDb.id), 4.0f);

    // Double-click values return every control to 0, and the host sees it.
    for (auto* slider : { &e.getCaveFactorKnob(), &e.getGravelShineKnob(), &e.getBalanceTrimSlider() })
        slider->setValue (slider->getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_EQ (raw (rbl::params::reverbAmount.id), 0.0f);
    EXPECT_EQ (raw (rbl::params::highShelfDb.id), 0.0f);
    EXPECT_EQ (raw (rbl::params::balanceTrimDb.id), 0.0f);

    // The parameter counts kits from 0 and the selector's ids count from 1: id 4 gives 3, and in
    // the other direction parameter 1 selects id 2.
    e.getKitSelector().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (raw (rbl::params::kit.id), 3.0f);
    r.set (rbl::params::kit.id, 1.0f);
    EXPECT_EQ (e.getKitSelector().getSelectedId(), 2);

    e.getAutoKickBalanceButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (raw (rbl::params::autoKickBalance.id), 1.0f);
    r.set (rbl::params::internalDrums.id, 0.0f);
    EXPECT_FALSE (e.getBuiltInDrumsToggle().getToggleState());
    r.set (rbl::params::reverbAmount.id, 2.5f);
    // An exact comparison works because 2.5 has an exact float form; a value such as 2.6 would
    // differ once widened to double.
    EXPECT_EQ (e.getCaveFactorKnob().getValue(), 2.5);
}

// Help creates the panel once, then shows and hides the same panel, which keeps its page and
// scroll position; Library and Help stay above it.
TEST_F (Editor, HelpButtonShowsAndHidesOnePanelThatKeepsItsPlace)
{
    for (const bool fx : { false, true })
    {
        SCOPED_TRACE (fx ? "fx" : "instrument");
        EditorRig r (library, fx);
        auto& e = r.open();
        auto& help = e.getHelpButton();
        // The panel does not exist until the first click.
        EXPECT_EQ (e.getHelpPanel(), nullptr);

        // Calls the handler directly, so its effects are there on the next line. JUCE's
        // triggerClick would only post a message.
        help.onClick();
        auto* panel = e.getHelpPanel();
        ASSERT_NE (panel, nullptr);
        EXPECT_TRUE (panel->isVisible());
        EXPECT_EQ (help.getButtonText(), "Close");
        // The panel starts at y 74, well below Library and Help, which end at 12 + 21 = 33, so
        // Help stays reachable to close it.
        EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (12, 74, 576, 362));
        EXPECT_EQ (e.getChildren().getLast(), panel) << "topmost";
        EXPECT_FALSE (panel->getBounds().intersects (help.getBounds()));
        EXPECT_FALSE (panel->getBounds().intersects (e.getLibraryButton().getBounds()));

        auto* guide = panel->getTabs().getTabContentComponent (0);
        auto* guideText = dynamic_cast<juce::TextEditor*> (guide->getChildComponent (0));
        ASSERT_NE (guideText, nullptr);
        EXPECT_TRUE (guideText->getText().startsWith (fx ? "RUMBLET FX\n\n" : "RUMBLET\n\nPlays"));

        // Moves to another tab and scrolls down, so that a panel built anew on the second opening
        // would show up as a different tab or position.
        panel->getTabs().setCurrentTabIndex (2);
        auto* libraryText = dynamic_cast<juce::TextEditor*> (panel->getTabs().getTabContentComponent (2)->getChildComponent (0));
        ASSERT_NE (libraryText, nullptr);
        auto* viewport = dynamic_cast<juce::Viewport*> (libraryText->getChildComponent (0));
        ASSERT_NE (viewport, nullptr);
        // JUCE limits the position to the content's height, so the library text must run at least
        // 120 pixels past the visible part for the check at the end to hold.
        viewport->setViewPosition (0, 120);

        help.onClick();
        EXPECT_FALSE (panel->isVisible());
        EXPECT_EQ (help.getButtonText(), "Help");

        // The status line keeps running under the hidden or shown panel.
        r.set (rbl::params::reverbAmount.id, 4.0f);
        // Set while the panel is hidden, then read after one tick, which must refresh the label
        // regardless of the panel.
        EXPECT_EQ (r.tick().getCaveValueLabel().getText(), "4.0");

        help.onClick();
        EXPECT_EQ (e.getHelpPanel(), panel);
        EXPECT_TRUE (panel->isVisible());
        EXPECT_EQ (help.getButtonText(), "Close");
        EXPECT_EQ (panel->getTabs().getCurrentTabIndex(), 2);
        // Reads through the pointer taken before hiding, which is valid only because the panel is
        // kept and not rebuilt.
        EXPECT_EQ (viewport->getViewPositionY(), 120);
    }
}

// The window paints the backdrop, the panels, the divider and the learning progress, which
// follows the processor's published progress.
TEST_F (Editor, PaintsPanelsAndTheLearningProgress)
{
    EditorRig r (library, true);
    r.set (rbl::params::autoKickBalance.id, 1.0f);
    r.play (3.0, true, true);
    const float progress = r.processor().getPublishedProgress();
    // The limits keep both samples below inside the bar. It is 245 pixels wide from x 30, so above
    // 0.1 the fill is over 24 pixels long, and below 0.9 more than 24 pixels of groove remain.
    ASSERT_GT (progress, 0.1f);
    ASSERT_LT (progress, 0.9f);

    // No audio runs between reading the progress and this tick, so the editor draws the same value
    // the test computes with.
    const auto image = paintEditor (r.tick());

    EXPECT_EQ (image.getPixelAt (4, 4), juce::Colour (0xff081c25));
    // These points lie clear of the controls: x 30 is left of the first knob, which starts at 103,
    // and x 300 is between the knobs, which end at 209 and start at 391.
    EXPECT_EQ (image.getPixelAt (30, 200), juce::Colour (0xff15343e));
    EXPECT_EQ (image.getPixelAt (300, 230), juce::Colour (0xff35505a));

    // With progress 0.4 the fill ends at 30 + 98 = 128, and the samples are taken at x 124 and
    // 132. The 4 pixels each way keep them off the blended edge.
    const int fillEnd = 30 + juce::roundToInt (245.0f * progress);
    const auto filled = image.getPixelAt (fillEnd - 4, 416);
    const auto groove = image.getPixelAt (fillEnd + 4, 416);
    EXPECT_EQ (groove, juce::Colour (0xff081c25));
    // The fill is 70% opaque over the groove, so the expected colour is computed by the same
    // blend. The tolerance of 2 per channel allows for rounding.
    const auto expected = juce::Colour (0xff081c25).overlaidWith (juce::Colour (0xff06bec2).withAlpha (0.7f));
    EXPECT_NEAR (filled.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (filled.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (filled.getBlue(), expected.getBlue(), 2);
}

// The Library button's result goes to setLibraryFolder: the choice is remembered for this user
// and loading starts again from the new folder. The native dialog itself is not driven here.
TEST_F (Editor, ALibraryChoiceIsRememberedAndReloads)
{
    // Declared before the rig, so it is destroyed after it and the folder exists as long as the
    // loader that reads it.
    TestLibrary other;
    writePlayingKits (other);

    EditorRig r (library, false);
    r.open();
    const auto locationFile = rbl::ContentLoader::getLocationFile();
    // An ASSERT, so the test stops before setLibraryFolder can write a location outside the rig's
    // home.
    ASSERT_TRUE (locationFile.isAChildOf (r.home.get())) << "never the user's own file";

    auto& processor = r.processor();
    ASSERT_EQ (processor.getLoader().getContentFolder(), library.contentFolder());

    processor.setLibraryFolder (other.contentFolder());

    // The save completes on its own time, so the file may be read only after this wait.
    ASSERT_TRUE (processor.getLoader().waitForLocationSave (10000));
    EXPECT_EQ (locationFile.loadFileAsString().trim(), other.contentFolder().getFullPathName());
    EXPECT_EQ (processor.getLoader().getContentFolder(), other.contentFolder());
    EXPECT_TRUE (processor.getLoader().waitForKit (10000));
    EXPECT_EQ (processor.getLoader().getStatus(), rbl::ContentStatus::ready);

    // The editor shows the reload, then the demanded relearn once a block has run.
    r.set (rbl::params::autoKickBalance.id, 1.0f);
    r.play (0.05);
    EXPECT_EQ (r.tick().getStatusLabel().getText(), rbl::statusText (rbl::BalanceStatus::relearnNeeded));
}

namespace
{
// Searches depth first for a button with exactly this text, testing a child before its
// descendants. The parent itself is not tested; with no match the result is null.
juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton (*child, text))
            return found;
    }
    return nullptr;
}

// The library on a share that stopped answering ("Loading kit..." for ever). The user clicks
// Library to point elsewhere: the chooser opens away from the share, and the choice is checked
// off the message thread, so the host's window never waits on it.
TEST_F (Editor, LibraryNeverWaitsOnAStalledShare)
{
    rbltest::StallingMount share;
    if (! share.isMounted())
        GTEST_SKIP() << "skipped: " << share.whyNotMounted();
    // Copied through the backing folder and before the stall begins, so preparing the share cannot
    // block the test itself.
    ASSERT_TRUE (library.contentFolder().copyDirectoryTo (share.backing().getChildFile ("Content")));

    TestLibrary other;
    writePlayingKits (other);
    share.stall (true);

    EditorRig r (library, false, share.seen ("Content").getFullPathName());
    auto& editor = r.tick();
    EXPECT_EQ (editor.getStatusLabel().getText(), "Loading kit...");
    // Finds the button by the text the user sees and checks that it is the one the accessor
    // returns.
    ASSERT_EQ (findButton (editor, "Library"), &editor.getLibraryButton());

    auto& loader = r.processor().getLoader();
    // The time runs across the browse folder query and both acceptWhenFolder calls below, so a
    // wait in any of them counts against the 100 ms.
    auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (loader.getBrowseFolder(), r.home.get()) << "the chooser opens at home, not on the share";
    EXPECT_EQ (loader.getContentFolder(), share.seen ("Content"));

    // A folder on the share is not taken until the share has said it is one...
    editor.acceptWhenFolder (share.seen ("Content"));
    // Made while the first choice is still unanswered: the later choice must go through without
    // queuing behind the stuck one.
    editor.acceptWhenFolder (other.contentFolder());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 100.0) << "the message thread waited";

    // ... while a folder elsewhere is taken at the next timer tick that follows its check, and plays.
    for (int i = 0; i < 200 && loader.getContentFolder() != other.contentFolder(); ++i)
    {
        // Ticks as well as sleeps, because the checked folder is taken on a timer tick. 200 rounds
        // of 10 ms give it at least 2 seconds, and the loop ends early once the folder has
        // changed.
        juce::Thread::sleep (10);
        r.tick();
    }
    EXPECT_EQ (loader.getContentFolder(), other.contentFolder());
    EXPECT_TRUE (loader.waitForKit (10000)) << "the new library loads while the old share is stuck";
    EXPECT_TRUE (loader.waitForLocationSave (10000));

    // Lets the share answer again before the locals are destroyed, which happens in reverse order:
    // the rig with its loader first, the share last.
    share.stall (false);
}
} // namespace
