#include "dsp/KickBalanceAnalyzer.h"
#include "support/RealtimeGuard.h"
#include "support/DspTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace
{
using Frame = std::int64_t;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A steady 60 Hz bass and a 60 Hz kick (a whole number of frames per period at 48000, 44100 and,
// nearly, 8000 Hz), with a kick onset every quarter second. Kick and bass run through identical
// band filters, so their band powers compare as their levels do.
struct Song
{
    Song (double rate, double kickDb, double bassAmplitude = 0.3)
        : sampleRate (rate),
          kick (rate, 60.0, bassAmplitude * std::pow (10.0, kickDb / 20.0)),
          bass (rate, 60.0, bassAmplitude),
          onsetPeriod ((Frame) (0.25 * rate))
    {
    }

    double sampleRate;
    dsptest::SineTable kick;
    dsptest::SineTable bass;
    Frame onsetPeriod;
    Frame kickLength = -1; // frames the kick sounds after each onset; -1: all the time
    Frame kickPreRoll = 0; // frames it already sounds before each onset
    // Level of the kick from kickPreRoll frames before an onset on, by window number.
    std::function<float (Frame)> windowGain;
    bool bassOn = true;
    bool kickOn = true;

    bool onsetAt (Frame n) const noexcept { return kickOn && n % onsetPeriod == 0; }

    void feed (rbl::KickBalanceAnalyzer& analyzer, Frame n, bool active = true) const noexcept
    {
        const bool sounding = kickOn && (kickLength < 0 || (n + kickPreRoll) % onsetPeriod < kickPreRoll + kickLength);
        auto k = sounding ? kick (n) : 0.0f;
        if (windowGain)
            k *= windowGain ((n + kickPreRoll) / onsetPeriod);
        const auto b = bassOn ? bass (n) : 0.0f;
        analyzer.processFrame (k, k, b, b, onsetAt (n), active);
    }

    // Plays frames [from, to); returns the frame at which a result appeared, or -1.
    Frame play (rbl::KickBalanceAnalyzer& analyzer, Frame from, Frame to, bool active = true) const noexcept
    {
        for (Frame n = from; n < to; ++n)
        {
            const bool wasMeasuring = analyzer.isMeasuring();
            feed (analyzer, n, active);
            if (wasMeasuring && ! analyzer.isMeasuring())
                return n;
        }
        return -1;
    }
};

rbl::KickBalanceAnalyzer enabledAnalyzer (double rate)
{
    rbl::KickBalanceAnalyzer analyzer;
    analyzer.prepare (rate);
    analyzer.setEnabled (true);
    return analyzer;
}

//==============================================================================
TEST (DspKickBalance, StatusTexts)
{
    const std::pair<int, std::string> cases[] = {
        { 0, "Auto off" },
        { 1, "Waiting for bass - check sidechain" },
        { 2, "Waiting for kick - play drums" },
        { 3, "Learning - keep playing" },
        { 4, "Ready - adjust Trim if needed" },
        { 5, "Relearn needed - click Relearn" },
        { -1, "Off" },
        { 6, "Off" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (rbl::statusText (value), text) << value;

    EXPECT_EQ (std::string (rbl::statusText (rbl::BalanceStatus::learning)), "Learning - keep playing");
}

// The learned correction puts the kick's band 3 dB under the bass's, limited to +-6 dB. The
// attack (first 50 ms of a window) weighs 0.65 and the body 0.35.
TEST (DspKickBalance, LearnsTheCorrectionFromBandLevels)
{
    struct Case
    {
        const char* name;
        double kickDb;
        Frame onsetPeriod;
        Frame preRoll;
        Frame length;
        float low;
        float high;
    };
    const Case cases[] = {
        { "equal", 0.0, 12000, 0, -1, -3.05f, -2.95f },
        { "kick 5 dB weaker", -5.0, 12000, 0, -1, 1.95f, 2.05f },
        { "kick 2 dB louder", 2.0, 12000, 0, -1, -5.05f, -4.95f },
        { "kick 10 dB weaker, limited", -10.0, 12000, 0, -1, 6.0f, 6.0f },
        { "kick 5 dB louder, limited", 5.0, 12000, 0, -1, -6.0f, -6.0f },
        // Only the 50 ms attack sounds (already ringing when the window opens, silent in the
        // body): level 0.65 of the bass's, 10 log10 (1 / 0.65) - 3 = -1.13 dB.
        { "attack only", 0.0, 14400, 1200, 2400, -1.23f, -1.03f },
        // Onsets 40 ms apart: windows without a body count their attack alone.
        { "no body", 0.0, 1920, 0, -1, -3.05f, -2.95f },
    };

    for (const auto& c : cases)
    {
        auto analyzer = enabledAnalyzer (48000.0);
        Song song (48000.0, c.kickDb);
        song.onsetPeriod = c.onsetPeriod;
        song.kickPreRoll = c.preRoll;
        song.kickLength = c.length;

        EXPECT_EQ (song.play (analyzer, 0, 480000), 384000 - 1) << c.name;
        EXPECT_GE (analyzer.getLearnedDb(), c.low) << c.name;
        EXPECT_LE (analyzer.getLearnedDb(), c.high) << c.name;
        EXPECT_TRUE (analyzer.isLearnedValid()) << c.name;
        EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::ready) << c.name;
        EXPECT_EQ (analyzer.getProgress(), 1.0f) << c.name;
    }
}

// The kick history's median, over an even count: the mean of the two middle entries. The
// windows' levels are 10 x -10 dB, 9 x 0 dB and one +30 dB outlier, so the median is
// (0.1 + 1) / 2 of the bass's power and the correction 10 log10 (1 / 0.55) - 3 = -0.40 dB; a
// mean, or either middle entry alone, would give -6, +6 or -3 dB.
TEST (DspKickBalance, UsesTheMedianOfTheKickHistory)
{
    auto analyzer = enabledAnalyzer (48000.0);
    Song song (48000.0, 0.0);
    song.onsetPeriod = 19200; // levels change 100 ms before each window, time to settle
    song.kickPreRoll = 4800;
    song.windowGain = [] (Frame window) {
        // The first window, still ringing up from silence, is a low one: it stays off the middle.
        return window == 5 ? 31.623f : window % 2 == 0 ? 0.31623f
                                                       : 1.0f;
    };

    EXPECT_EQ (song.play (analyzer, 0, 480000), 384000 - 1); // 20 windows by then
    EXPECT_NEAR (analyzer.getLearnedDb(), -0.40f, 0.05f);
}

struct CheckCase
{
    double prepareRate;
    double signalRate;
    Frame firstCheck;
};

std::ostream& operator<< (std::ostream& os, const CheckCase& c)
{
    return os << "prepared at " << c.prepareRate;
}

class DspKickBalanceRates : public ::testing::TestWithParam<CheckCase>
{};

// The result is checked every 512 frames once 8 s have been measured; the rate never goes below
// 8000 Hz.
TEST_P (DspKickBalanceRates, FirstResultCheck)
{
    const auto& c = GetParam();
    rbl::KickBalanceAnalyzer analyzer;
    analyzer.prepare (c.prepareRate);
    analyzer.setEnabled (true);
    Song song (c.signalRate, 0.0);

    // Frames are counted from 1: the result comes on frame firstCheck, index firstCheck - 1.
    EXPECT_EQ (song.play (analyzer, 0, c.firstCheck - 1), -1);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::learning);
    EXPECT_EQ (song.play (analyzer, c.firstCheck - 1, c.firstCheck), c.firstCheck - 1);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::ready);
    EXPECT_NEAR (analyzer.getLearnedDb(), -3.0f, 0.05f);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Rates, DspKickBalanceRates, ::testing::Values (
    CheckCase { 48000.0, 48000.0, 384000 },
    CheckCase { 44100.0, 44100.0, 353280 },   // 8 s = 352800 frames, not a multiple of 512
    CheckCase { 2000.0, 8000.0, 64000 },
    CheckCase { (double) nan, 8000.0, 64000 }));
// clang-format on

// A kick counts only when at least 25 ms of its attack were heard before the next onset.
TEST (DspKickBalance, ShortAttackWindowsAreDropped)
{
    struct Case
    {
        double rate;
        Frame gap;
        bool stored;
    };
    const Case cases[] = {
        { 48000.0, 960, false }, // 20 ms
        { 48000.0, 1199, false },
        { 48000.0, 1200, true },
        { 48000.0, 1440, true },
        { 44100.0, 1101, false },
        { 44100.0, 1102, true },
    };

    for (const auto& c : cases)
    {
        auto analyzer = enabledAnalyzer (c.rate);
        Song song (c.rate, 0.0);
        song.kickOn = false; // bass alone until a bass block is stored
        song.play (analyzer, 0, 6000);
        ASSERT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick);

        const dsptest::SineTable kick (c.rate, 60.0, 0.3);
        for (Frame n = 6000; n <= 6000 + c.gap; ++n)
        {
            const bool onset = n == 6000 || n == 6000 + c.gap;
            analyzer.processFrame (kick (n), kick (n), song.bass (n), song.bass (n), onset, true);
        }

        // The second onset closed the first window: stored or dropped.
        EXPECT_EQ (analyzer.getStatus(), c.stored ? rbl::BalanceStatus::learning : rbl::BalanceStatus::waitingForKick)
            << c.rate << " Hz, " << c.gap << " frames";
    }
}

// The status tells what was stored lately: a kick within 2 s, a bass block within 1.5 s.
TEST (DspKickBalance, StatusFollowsWhatWasHeardLately)
{
    // Quiet enough that the band filters' ring-down after the bass stops is no bass block.
    auto analyzer = enabledAnalyzer (48000.0);
    Song song (48000.0, 0.0, 0.002);

    song.play (analyzer, 0, 24000); // the second window is stored on frame 23999
    song.kickOn = false;
    song.play (analyzer, 24000, 120000);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::learning);

    song.bassOn = false; // the last bass block was stored on frame 119999
    song.play (analyzer, 120000, 120001);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick);

    song.play (analyzer, 120001, 192000);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick);
    song.play (analyzer, 192000, 192001);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForBass);
}

TEST (DspKickBalance, KickWithoutBassIsNeverStored)
{
    auto analyzer = enabledAnalyzer (48000.0);
    Song song (48000.0, 0.0);
    song.bassOn = false;

    song.play (analyzer, 0, 480000);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForBass);
    EXPECT_EQ (analyzer.getProgress(), 0.0f);

    // Bass alone now: once a bass block is in, the status shows that no kick was ever stored.
    song.bassOn = true;
    song.kickOn = false;
    song.play (analyzer, 480000, 480000 + 7200);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick);
}

TEST (DspKickBalance, InactiveFramesFreezeTheMeasurement)
{
    auto analyzer = enabledAnalyzer (48000.0);
    const Song song (48000.0, 0.0);
    Song loud (48000.0, 20.0); // would pull the result to -6 dB if it were measured
    loud.onsetPeriod = 1000;

    // Sixteen half-second stretches of playing, each followed by a stop of the transport.
    const Frame stretch = 24000;
    Frame active = 0;

    for (int i = 0; i < 16; ++i)
    {
        const auto result = song.play (analyzer, 0, i < 15 ? stretch : stretch - 1);
        active += i < 15 ? stretch : stretch - 1;
        ASSERT_EQ (result, -1) << "stretch " << i;

        if (i == 15)
            break;

        const auto status = analyzer.getStatus();
        const auto progress = analyzer.getProgress();
        const Frame pause = i == 5 ? 144000 : 14400; // one pause longer than the 1.5 s and 2 s limits
        EXPECT_EQ (loud.play (analyzer, 0, pause, false), -1);
        EXPECT_EQ (analyzer.getStatus(), status) << "stretch " << i;
        EXPECT_EQ (analyzer.getProgress(), progress) << "stretch " << i;
    }

    // The result check comes on the 384000th active frame, counting none of the stopped ones.
    EXPECT_EQ (active, 384000 - 1);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::learning);
    EXPECT_EQ (song.play (analyzer, stretch - 1, stretch), stretch - 1);
    EXPECT_NEAR (analyzer.getLearnedDb(), -3.0f, 0.05f);
}

// What was half collected when the transport stopped is thrown away, not continued.
TEST (DspKickBalance, StoppingTheTransportDropsTheUnfinishedBlockAndWindow)
{
    const double rate = 48000.0;
    const dsptest::SineTable tone (rate, 60.0, 0.3);
    auto frame = [&] (rbl::KickBalanceAnalyzer& a, Frame n, bool kick, bool bass, bool onset, bool active) {
        const auto k = kick ? tone (n) : 0.0f, b = bass ? tone (n) : 0.0f;
        a.processFrame (k, k, b, b, onset, active);
    };

    // 4000 frames of a 4800-frame bass block, a stop, then the last 800: no block is complete.
    {
        auto analyzer = enabledAnalyzer (rate);
        for (Frame n = 0; n < 4000; ++n)
            frame (analyzer, n, false, true, false, true);
        frame (analyzer, 4000, false, true, false, false);
        for (Frame n = 4000; n < 4800; ++n)
            frame (analyzer, n, false, true, false, true);
        EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForBass);

        for (Frame n = 4800; n < 8800; ++n)
            frame (analyzer, n, false, true, false, true);
        EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick); // a fresh block was stored
    }

    // A kick window with 100 ms heard, a stop, then the rest of the window: nothing is stored.
    {
        auto analyzer = enabledAnalyzer (rate);
        for (Frame n = 0; n < 6000; ++n)
            frame (analyzer, n, false, true, false, true);
        ASSERT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick);

        for (Frame n = 6000; n < 10800; ++n)
            frame (analyzer, n, true, true, n == 6000, true);
        frame (analyzer, 10800, true, true, false, false);
        for (Frame n = 10800; n < 6000 + 24000; ++n)
            frame (analyzer, n, true, true, false, true);
        EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForKick);
    }
}

TEST (DspKickBalance, RelearnKeepsTheHeldResultUntilReplaced)
{
    auto analyzer = enabledAnalyzer (48000.0);
    const Song equal (48000.0, 0.0);
    const Song weakKick (48000.0, -10.0);

    ASSERT_GE (equal.play (analyzer, 0, 400000), 0);
    const auto first = analyzer.getLearnedDb();
    EXPECT_NEAR (first, -3.0f, 0.05f);

    // Ready: nothing is measured any more.
    EXPECT_EQ (weakKick.play (analyzer, 0, 480000), -1);
    EXPECT_EQ (analyzer.getLearnedDb(), first);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::ready);

    analyzer.relearn();
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForBass);
    EXPECT_EQ (analyzer.getProgress(), 0.0f);
    EXPECT_EQ (weakKick.play (analyzer, 0, 192000), -1);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::learning);
    EXPECT_NEAR (analyzer.getProgress(), 0.5f, 1e-6f);
    EXPECT_EQ (analyzer.getLearnedDb(), first);
    EXPECT_TRUE (analyzer.isLearnedValid());

    EXPECT_EQ (weakKick.play (analyzer, 192000, 480000), 384000 - 1);
    EXPECT_EQ (analyzer.getLearnedDb(), 6.0f);
}

TEST (DspKickBalance, PrepareRestartsARunningMeasurement)
{
    auto analyzer = enabledAnalyzer (48000.0);
    analyzer.restore (-2.0f, true, false);
    analyzer.relearn();
    const Song song (48000.0, 0.0);

    song.play (analyzer, 0, 96000);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::learning);
    EXPECT_GT (analyzer.getProgress(), 0.0f);

    analyzer.prepare (44100.0);
    EXPECT_EQ (analyzer.getStatus(), rbl::BalanceStatus::waitingForBass);
    EXPECT_EQ (analyzer.getProgress(), 0.0f);
    EXPECT_TRUE (analyzer.isMeasuring());
    EXPECT_TRUE (analyzer.isLearnedValid());
    EXPECT_EQ (analyzer.getLearnedDb(), -2.0f);
}

//==============================================================================
struct Expectation
{
    rbl::BalanceStatus status;
    bool enabled;
    bool valid;
    bool needs;
    float db;
    float progress;
};

struct TransitionCase
{
    const char* name;
    std::function<void (rbl::KickBalanceAnalyzer&)> steps;
    Expectation expected;
};

TEST (DspKickBalance, SwitchesAndTheirStatuses)
{
    using S = rbl::BalanceStatus;
    auto on = [] (rbl::KickBalanceAnalyzer& a) { a.setEnabled (true); };

    const TransitionCase cases[] = {
        { "fresh", [] (rbl::KickBalanceAnalyzer&) {}, { S::autoOff, false, false, false, 0.0f, 0.0f } },
        { "switched on", on, { S::waitingForBass, true, false, false, 0.0f, 0.0f } },
        // clang-format off
        { "restored out of range while on", [&] (auto& a) { on (a); a.restore (7.5f, true, false); },
          { S::waitingForBass, true, false, false, 0.0f, 0.0f } },
        { "restored needing relearn", [&] (auto& a) { on (a); a.restore (-2.0f, true, true); },
          { S::relearnNeeded, true, true, true, -2.0f, 1.0f } },
        { "restored valid while on", [&] (auto& a) { on (a); a.restore (-2.0f, true, false); },
          { S::ready, true, true, false, -2.0f, 1.0f } },
        { "restored valid, then on", [&] (auto& a) { a.restore (-2.0f, true, false); on (a); },
          { S::ready, true, true, false, -2.0f, 1.0f } },
        { "restored not valid while on", [&] (auto& a) { on (a); a.restore (3.0f, false, false); },
          { S::waitingForBass, true, false, false, 0.0f, 0.0f } },
        { "restored not valid while off", [] (auto& a) { a.restore (3.0f, false, false); },
          { S::autoOff, false, false, false, 0.0f, 0.0f } },
        { "relearn while off is lost", [&] (auto& a) { a.restore (-2.0f, true, false); a.relearn(); on (a); },
          { S::ready, true, true, false, -2.0f, 1.0f } },
        { "relearn keeps the held result", [&] (auto& a) { on (a); a.restore (-2.0f, true, false); a.relearn(); },
          { S::waitingForBass, true, true, false, -2.0f, 0.0f } },
        { "invalidated", [&] (auto& a) { on (a); a.restore (-2.0f, true, false); a.invalidate(); },
          { S::relearnNeeded, true, false, true, 0.0f, 0.0f } },
        { "relearn after invalidate", [&] (auto& a) { on (a); a.invalidate(); a.relearn(); },
          { S::waitingForBass, true, false, false, 0.0f, 0.0f } },
        { "invalidated while off, then on", [&] (auto& a) { a.invalidate(); on (a); },
          { S::relearnNeeded, true, false, true, 0.0f, 0.0f } },
        { "switched off with a held result", [&] (auto& a) { on (a); a.restore (-2.0f, true, false); a.setEnabled (false); },
          { S::autoOff, false, true, false, -2.0f, 1.0f } },
        { "off and on again", [&] (auto& a) { on (a); a.restore (-2.0f, true, false); a.setEnabled (false); on (a); },
          { S::ready, true, true, false, -2.0f, 1.0f } },
        { "off and on while relearn is demanded", [&] (auto& a) { on (a); a.invalidate(); a.setEnabled (false); on (a); },
          { S::relearnNeeded, true, false, true, 0.0f, 0.0f } },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        rbl::KickBalanceAnalyzer analyzer;
        analyzer.prepare (48000.0);
        c.steps (analyzer);
        const auto& e = c.expected;

        EXPECT_EQ (analyzer.getStatus(), e.status) << c.name;
        EXPECT_EQ (analyzer.isEnabled(), e.enabled) << c.name;
        EXPECT_EQ (analyzer.isLearnedValid(), e.valid) << c.name;
        EXPECT_EQ (analyzer.getNeedsRelearn(), e.needs) << c.name;
        EXPECT_EQ (analyzer.getLearnedDb(), e.db) << c.name;
        EXPECT_EQ (analyzer.getProgress(), e.progress) << c.name;
    }
}

TEST (DspKickBalance, RestoreAcceptsOnlyFiniteValuesWithinSixDb)
{
    struct Case
    {
        float db;
        bool valid;
        bool accepted;
    };
    const Case cases[] = {
        { -2.0f, true, true },
        { 6.0f, true, true },
        { -6.0f, true, true },
        { 0.0f, true, true },
        { 6.01f, true, false },
        { -7.5f, true, false },
        { nan, true, false },
        { inf, true, false },
        { 3.0f, false, false },
    };

    for (const auto& c : cases)
    {
        rbl::KickBalanceAnalyzer analyzer;
        EXPECT_EQ (analyzer.restore (c.db, c.valid, false), c.accepted) << c.db;
        EXPECT_EQ (analyzer.getLearnedDb(), c.accepted ? c.db : 0.0f) << c.db;
    }
}

TEST (DspKickBalance, NonFiniteSamplesEnterAsZero)
{
    auto poisoned = enabledAnalyzer (48000.0);
    auto clean = enabledAnalyzer (48000.0);
    const Song song (48000.0, -4.0);
    Frame poisonedResult = -1, cleanResult = -1;

    for (Frame n = 0; n < 400000; ++n)
    {
        const bool garbage = n % 48000 >= 100 && n % 48000 < 300;
        const auto k = song.kick (n), b = song.bass (n);
        const auto onset = song.onsetAt (n);

        if (garbage)
        {
            poisoned.processFrame (nan, inf, -inf, nan, onset, true);
            clean.processFrame (0.0f, 0.0f, 0.0f, 0.0f, onset, true);
        }
        else
        {
            poisoned.processFrame (k, k, b, b, onset, true);
            clean.processFrame (k, k, b, b, onset, true);
        }

        if (poisonedResult < 0 && ! poisoned.isMeasuring())
            poisonedResult = n;
        if (cleanResult < 0 && ! clean.isMeasuring())
            cleanResult = n;
    }

    EXPECT_EQ (poisonedResult, 384000 - 1);
    EXPECT_EQ (poisonedResult, cleanResult);
    EXPECT_TRUE (std::isfinite (poisoned.getLearnedDb()));
    EXPECT_EQ (poisoned.getLearnedDb(), clean.getLearnedDb());
}

TEST (DspKickBalance, AudioPathDoesNotAllocateOrLock)
{
    rbl::KickBalanceAnalyzer analyzer;
    analyzer.prepare (48000.0);
    const Song song (48000.0, -1.0);
    Frame result = -1;
    int statusSum = 0;
    float progressSum = 0.0f;
    rbltest::RealtimeCounts counts;

    {
        rbltest::RealtimeGuard guard;

        // What the processor does before blocks, then a whole measurement up to its result.
        analyzer.setEnabled (true);
        analyzer.restore (1.0f, true, false);
        analyzer.invalidate();
        analyzer.relearn();

        for (Frame n = 0; n < 400000; n += 128)
        {
            const auto found = song.play (analyzer, n, n + 128);
            if (found >= 0)
                result = found;
            statusSum += (int) analyzer.getStatus();
            progressSum += analyzer.getProgress();
        }

        counts = guard.counts();
    }

    EXPECT_TRUE (counts.clean());
    EXPECT_EQ (result, 384000 - 1);
    EXPECT_GT (statusSum, 0);
    EXPECT_GT (progressSum, 0.0f);
}
} // namespace
