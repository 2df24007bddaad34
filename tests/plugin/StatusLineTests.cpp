/*
 * Checks what the plugin editor shows for a given processor state: the two status lines, their
 * colour, and which controls are visible or enabled. Tests build an EditorRig on the fixture's
 * library, move parameters and play audio through it, then call tick to refresh the editor and
 * read the labels back. Parameter changes, audio blocks and ticks are separate steps, and several
 * cases depend on leaving one out, so their order is part of what is tested. The main test is a
 * table of states compared through one snapshot struct; the others cover loading, knob readouts
 * and the Relearn button.
 */
#include "support/EditorTestRig.h"

#include "dsp/KickBalanceAnalyzer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rbltest;

namespace
{
const juce::Colour accentText (0xff06bec2);
const juce::Colour plainText (0xffe8e8e8);

class StatusLine : public ::testing::Test
{
protected:
    // The library member is constructed before this body runs, so the kits are in place before a
    // test creates its rig. GoogleTest makes a new fixture for each test, so no test sees
    // another's library.
    StatusLine() { writePlayingKits (library); }

    // A path below the content folder that the fixture does not create itself. Rows that need an
    // unavailable library hand it to the rig in place of the empty string.
    juce::String missingLibrary() const { return library.contentFolder().getChildFile ("gone/Content").getFullPathName(); }

    TestLibrary library;
};

// Everything the tick decides, read back from the controls.
struct Shown
{
    juce::String status, correction;
    // accent is true for the accent colour and false for the plain one. knobsEnabled stands for
    // both knobs, and relearnEnabled and trimEnabled are kept apart because some rows expect them
    // to differ.
    bool accent, kitShown, kitEnabled, knobsEnabled, relearnEnabled, trimEnabled;

    // Takes the snapshot after a tick. Its own checks use EXPECT, so a mismatch fails the test but
    // still returns a value to compare.
    static Shown of (rbl::RumbletEditor& e)
    {
        // The colour is reduced to a bool below, so a third colour would pass as plain text if it
        // were not rejected here.
        const auto colour = e.getStatusLabel().findColour (juce::Label::textColourId);
        EXPECT_TRUE (colour == accentText || colour == plainText) << colour.toDisplayString (true);
        // Only the first knob is stored in the snapshot; this equality is what lets it speak for
        // the second.
        EXPECT_EQ (e.getCaveFactorKnob().isEnabled(), e.getGravelShineKnob().isEnabled());

        // Aggregate initialisation goes by position, so these values must follow the declaration
        // order of the fields. The expected values in the case table rely on the same order, and
        // swapping two bools would still compile.
        return { e.getStatusLabel().getText(), e.getCorrectionLabel().getText(), colour == accentText,
                 e.getKitSelector().isVisible(), e.getKitSelector().isEnabled(), e.getCaveFactorKnob().isEnabled(),
                 e.getRelearnButton().isEnabled(), e.getBalanceTrimSlider().isEnabled() };
    }
};

// Each field has its own EXPECT, so one run reports every difference in a row, and the name tells
// which row it was.
void expectShown (const Shown& actual, const Shown& expected, const char* name)
{
    EXPECT_EQ (actual.status, expected.status) << name;
    EXPECT_EQ (actual.correction, expected.correction) << name;
    EXPECT_EQ (actual.accent, expected.accent) << name;
    EXPECT_EQ (actual.kitShown, expected.kitShown) << name;
    EXPECT_EQ (actual.kitEnabled, expected.kitEnabled) << name;
    EXPECT_EQ (actual.knobsEnabled, expected.knobsEnabled) << name;
    EXPECT_EQ (actual.relearnEnabled, expected.relearnEnabled) << name;
    EXPECT_EQ (actual.trimEnabled, expected.trimEnabled) << name;
}

// Switches built-in drums on and waits until the kit is installed and published.
void drumsOnAndLoaded (EditorRig& r)
{
    r.set (rbl::params::internalDrums.id, 1.0f);
    r.publish();
    // A timeout here returns from this helper only; the calling row still goes on to its tick and
    // comparison.
    ASSERT_TRUE (r.processor().getLoader().waitForKit (10000));
    r.play (0.02);
}
} // namespace

// One row per way the status lines can read, each reached through the processor's real state.
TEST_F (StatusLine, FollowsThePrecedenceOfDrumsLibraryAutoAndAnalysis)
{
    // Analysis texts come from statusText, so those rows test which status is chosen rather than
    // its wording. The drums, library and "Play kick and bass" lines are spelled out and do pin
    // the wording.
    const juce::String waitingForBass = rbl::statusText (rbl::BalanceStatus::waitingForBass);
    const juce::String ready = rbl::statusText (rbl::BalanceStatus::ready);
    const juce::String autoOffText = rbl::statusText (rbl::BalanceStatus::autoOff);

    struct Case
    {
        const char* name;
        bool fx;
        bool missingLibrary;
        // Runs after the rig is built and before the single tick that the row is judged by.
        std::function<void (EditorRig&)> drive;
        Shown expected;
    };

    // Sets the parameter without playing a block. Rows therefore differ by order: calling this
    // after play gives "Play kick and bass to measure", calling it before play gives the
    // waiting-for-bass text.
    const auto autoOn = [] (EditorRig& r) { r.set (rbl::params::autoKickBalance.id, 1.0f); };

    // The rows fix this precedence: built-in drums off on an instrument, then a missing library
    // while built-in drums are in use, then Auto off, then the analysis status. The trim is
    // enabled exactly when Auto is on, while Relearn also needs usable drums, so "drums off, Auto
    // on" expects false for Relearn and true for the trim. The correction is shown to one decimal:
    // -2.34 reads -2.3 and 5.04 reads 5.0.
    const Case cases[] = {
        // clang-format off
        // status, correction, accent, kit shown, kit enabled, knobs, relearn, trim
        { "instrument, Auto off", false, false,
          [] (EditorRig& r) { r.play (0.05); },
          { autoOffText, "Auto: 0.0 dB (bypassed)", false, true, true, true, false, false } },
        { "Auto just switched on, no block since", false, false,
          [autoOn] (EditorRig& r) { r.play (0.05); autoOn (r); },
          { "Play kick and bass to measure", "Auto: 0.0 dB", false, true, true, true, true, true } },
        { "no bass on the sidechain", false, false,
          [autoOn] (EditorRig& r) { autoOn (r); r.play (0.05); },
          { waitingForBass, "Auto: 0.0 dB", false, true, true, true, true, true } },
        { "bass but no kick yet", false, false,
          [autoOn] (EditorRig& r) { autoOn (r); r.play (0.6, true); },
          { rbl::statusText (rbl::BalanceStatus::waitingForKick), "Auto: 0.0 dB", false, true, true, true, true, true } },
        { "kick and bass playing", false, false,
          [autoOn] (EditorRig& r) { autoOn (r); r.play (1.6, true, true); },
          { rbl::statusText (rbl::BalanceStatus::learning), "Auto: 0.0 dB", false, true, true, true, true, true } },
        { "ready with a held correction", false, false,
          [autoOn] (EditorRig& r) { autoOn (r); restoreMeasurement (r.processor(), -2.34f); r.play (0.05); },
          { ready, "Auto: -2.3 dB", true, true, true, true, true, true } },
        { "held correction with Auto switched off", false, false,
          [autoOn] (EditorRig& r)
          {
              autoOn (r);
              restoreMeasurement (r.processor(), -2.34f);
              r.play (0.05);
              // The second play lets the processor run with Auto off. The restored value must
              // survive that, so the line still reads -2.3 dB, now marked as bypassed.
              r.set (rbl::params::autoKickBalance.id, 0.0f);
              r.play (0.05);
          },
          { autoOffText, "Auto: -2.3 dB (bypassed)", false, true, true, true, false, false } },
        { "kit changed after a measurement", false, false,
          [autoOn] (EditorRig& r)
          {
              autoOn (r);
              restoreMeasurement (r.processor(), -2.34f);
              r.play (0.05);
              // Changing the kit drops the restored -2.34 dB, which is why this row expects 0.0
              // dB, unlike the row above where Auto is only switched off.
              r.set (rbl::params::kit.id, 2.0f);
              r.publish();
              ASSERT_TRUE (r.processor().getLoader().waitForKit (10000));
              r.play (0.02);
          },
          { rbl::statusText (rbl::BalanceStatus::relearnNeeded), "Auto: 0.0 dB", false, true, true, true, true, true } },
        { "instrument with built-in drums off, Auto on", false, false,
          [autoOn] (EditorRig& r) { autoOn (r); r.set (rbl::params::internalDrums.id, 0.0f); r.play (0.05); },
          { "Drums off - use FX for external audio", "Auto: 0.0 dB (inactive)", false, false, false, false, false, true } },
        { "instrument with built-in drums off, Auto off", false, false,
          [] (EditorRig& r) { r.set (rbl::params::internalDrums.id, 0.0f); r.play (0.05); },
          { "Drums off - use FX for external audio", "Auto: 0.0 dB (inactive)", false, false, false, false, false, false } },
        { "instrument, library never found, Auto on", false, true,
          [autoOn] (EditorRig& r) { autoOn (r); r.play (0.05); },
          { "Library unavailable - click Library", "Auto: 0.0 dB", false, true, true, true, false, true } },
        { "instrument, library never found, Auto off", false, true,
          [] (EditorRig& r) { r.play (0.05); },
          { "Library unavailable - click Library", "Auto: 0.0 dB (bypassed)", false, true, true, true, false, false } },
        { "FX, external drums, no bass", true, false,
          [autoOn] (EditorRig& r) { autoOn (r); r.play (0.05); },
          { waitingForBass, "Auto: 0.0 dB", false, false, false, true, true, true } },
        { "FX, external drums, ready", true, false,
          [autoOn] (EditorRig& r) { autoOn (r); restoreMeasurement (r.processor(), 5.04f); r.play (0.05); },
          { ready, "Auto: 5.0 dB", true, false, false, true, true, true } },
        { "FX, external drums, Auto off", true, false,
          [] (EditorRig& r) { r.play (0.05); },
          { autoOffText, "Auto: 0.0 dB (bypassed)", false, false, false, true, false, false } },
        { "FX, external drums ignore a missing library", true, true,
          [autoOn] (EditorRig& r) { autoOn (r); r.play (0.05); },
          { waitingForBass, "Auto: 0.0 dB", false, false, false, true, true, true } },
        { "FX, built-in drums with a missing library", true, true,
          [autoOn] (EditorRig& r) { autoOn (r); r.set (rbl::params::internalDrums.id, 1.0f); r.publish(); r.processor().getLoader().waitForKit (10000); r.play (0.05); },
          { "Library unavailable - click Library", "Auto: 0.0 dB", false, true, true, true, false, true } },
        { "FX, built-in drums playing", true, false,
          [autoOn] (EditorRig& r) { autoOn (r); drumsOnAndLoaded (r); },
          { rbl::statusText (rbl::BalanceStatus::relearnNeeded), "Auto: 0.0 dB", false, true, true, true, true, true } },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        // Each row gets its own rig, so no parameter or measurement carries over from the row
        // before.
        EditorRig r (library, c.fx, c.missingLibrary ? missingLibrary() : juce::String());
        c.drive (r);

        expectShown (Shown::of (r.tick()), c.expected, c.name);

        auto& drumsMode = r.editor->getDrumsModeLabel();
        // The drums mode label takes the kit selector's place, so exactly one of the two is
        // visible. Its text depends only on the FX flag and is checked even while the label is
        // hidden.
        EXPECT_EQ (drumsMode.isVisible(), ! c.expected.kitShown) << c.name;
        EXPECT_EQ (drumsMode.getText(), c.fx ? "External drums\nKick estimated on this track"
                                             : "Built-in drums off\nUse FX after an external drum plugin")
            << c.name;
    }
}

// A library choice restarts loading at once, before any block runs: the loading line wins over
// the Ready that the last block published, and is never shown in the accent colour.
TEST_F (StatusLine, LoadingKitOutranksAPublishedReady)
{
    for (const bool autoOn : { true, false })
    {
        EditorRig r (library, false);
        // Auto must be on while the block plays, or the published status would be autoOff instead
        // of ready. Line order matters again below: the final Auto value is set without another
        // block, so Ready stays published in both passes.
        r.set (rbl::params::autoKickBalance.id, 1.0f);
        restoreMeasurement (r.processor(), -2.34f);
        r.play (0.05);
        ASSERT_EQ (r.processor().getPublishedStatus(), (int) rbl::BalanceStatus::ready);
        r.set (rbl::params::autoKickBalance.id, autoOn ? 1.0f : 0.0f);

        // The loader may finish before the tick reads its status; a tick taken while the status
        // stayed loading from before to after it must have seen it.
        bool seenLoading = false;
        // Each attempt restarts the load and ticks once. If the load finishes before the status is
        // read, the attempt proves nothing and is repeated, up to 50 times.
        for (int attempt = 0; attempt < 50 && ! seenLoading; ++attempt)
        {
            r.processor().setLibraryFolder (library.contentFolder());
            r.tick();
            seenLoading = r.processor().getLoader().getStatus() == rbl::ContentStatus::loading;
            // Waiting also after a successful attempt leaves the loader finished for the last tick
            // of the test. No tick follows inside the loop, so the labels keep the text of the
            // loading tick.
            r.processor().getLoader().waitForKit (10000);
        }

        // Stops here if no attempt caught the load, since the label checks below would then
        // describe some other state.
        ASSERT_TRUE (seenLoading);
        auto& e = *r.editor;
        EXPECT_EQ (e.getStatusLabel().getText(), "Loading kit...");
        // Reloading does not clear the held correction; only the suffix follows the Auto
        // parameter.
        EXPECT_EQ (e.getCorrectionLabel().getText(), autoOn ? "Auto: -2.3 dB" : "Auto: -2.3 dB (bypassed)");
        EXPECT_EQ (e.getStatusLabel().findColour (juce::Label::textColourId), plainText);

        // Once loaded, the status shows again.
        r.tick();
        EXPECT_NE (e.getStatusLabel().getText(), "Loading kit...");
    }
}

TEST_F (StatusLine, KnobReadoutsShowOneDecimal)
{
    struct Case
    {
        float cave, shine;
        const char* caveText;
        const char* shineText;
    };

    const Case cases[] = {
        { 5.0f, -2.5f, "5.0", "-2.5" },
        { 10.0f, 5.0f, "10.0", "5.0" },
        { 0.0f, 0.0f, "0.0", "0.0" },
    };

    // One rig serves all rows, so each must replace the previous readout. The last row goes from
    // 10.0 and 5.0 back to 0.0. No block is played, because a tick alone must update the readouts.
    EditorRig r (library, false);

    for (const auto& c : cases)
    {
        r.set (rbl::params::reverbAmount.id, c.cave);
        r.set (rbl::params::highShelfDb.id, c.shine);
        auto& e = r.tick();

        EXPECT_EQ (e.getCaveValueLabel().getText(), c.caveText);
        EXPECT_EQ (e.getShineValueLabel().getText(), c.shineText);
    }
}

// The Relearn button reaches the audio thread: the next block starts a new measurement.
TEST_F (StatusLine, RelearnClickStartsANewMeasurementAtTheNextBlock)
{
    EditorRig r (library, false);
    r.set (rbl::params::autoKickBalance.id, 1.0f);
    r.play (0.05);
    r.set (rbl::params::kit.id, 1.0f);
    r.publish();
    ASSERT_TRUE (r.processor().getLoader().waitForKit (10000));
    r.play (0.02);
    // Establishes the starting point: a kit change with Auto on asks for a relearn. Without it,
    // the checks after the click could pass for another reason.
    ASSERT_EQ (r.tick().getStatusLabel().getText(), rbl::statusText (rbl::BalanceStatus::relearnNeeded));

    // Calls the handler directly, so it has run by the time the next line ticks and no mouse event
    // is needed.
    r.editor->getRelearnButton().onClick();
    EXPECT_EQ (r.tick().getStatusLabel().getText(), rbl::statusText (rbl::BalanceStatus::relearnNeeded)) << "nothing changes before a block";

    r.play (0.02);
    // This play feeds no bass, so a restarted measurement shows up as waiting for bass.
    EXPECT_EQ (r.tick().getStatusLabel().getText(), rbl::statusText (rbl::BalanceStatus::waitingForBass));
}
