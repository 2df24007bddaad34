// The one rule for whether a measurement fits, and the two places that apply it differently:
// saving demands a relearn for any misfit, the hand-over to the analyser only when it drops a
// valid measurement for another kit. And the run of frames gives exactly what single frames give.
#include "processor/KickBalanceCoordinator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// The level comes last here so that table rows can leave it at -2.5, while the snapshot itself
// takes it first. The braces fill the snapshot by position, so this line depends on the order of
// its fields; valid and needs are both bool, and swapping them would still compile.
rbl::AnalysisSnapshot measurement (bool valid, bool needs, int kit, bool external, float db = -2.5f)
{
    return rbl::AnalysisSnapshot { db, valid, needs, kit, external };
}

// Each row feeds one saved snapshot to the fit rule and to both of its uses, so a change to the
// rule shows at once where it alters what is saved and what is handed over.
TEST (KickBalanceCoordinator, FitAndItsTwoUses)
{
    struct Case
    {
        const char* what;
        rbl::AnalysisSnapshot saved;
        int kit;
        bool external;
        // The pairs are the validity and relearn flags expected first from saving, then from the
        // hand-over.
        bool fits, savedValid, savedNeeds, handedValid, handedNeeds;
    };

    // A row fits when the drum source is the same and, for built-in drums, the kit is too: a
    // measurement for kit 1 does not fit kit 2, but an external one taken with kit 1 fits kit 3.
    // The two uses part on misfits without a valid measurement. Another kit alone then asks for no
    // relearn on hand-over, whereas a change from built-in to external drums still does.
    const Case cases[] = {
        { "same kit, built-in", measurement (true, false, 2, false), 2, false, true, true, false, true, false },
        { "other kit, built-in", measurement (true, false, 1, false), 2, false, false, false, true, false, true },
        { "other kit, nothing learned", measurement (false, false, 1, false), 2, false, false, false, true, false, false },
        { "external drums fit any kit", measurement (true, false, 1, true), 3, true, true, true, false, true, false },
        { "external measurement, built-in now", measurement (true, false, 2, true), 2, false, false, false, true, false, true },
        { "built-in measurement, external now", measurement (false, false, 2, false), 2, true, false, false, true, false, true },
        { "relearn demanded stays demanded", measurement (false, true, 2, false), 2, false, true, false, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (rbl::KickBalanceCoordinator::fits (c.saved, c.kit, c.external), c.fits);

        // In these rows saving keeps validity only where the measurement fits, and demands a
        // relearn on a misfit or where one was demanded already.
        const auto saved = rbl::KickBalanceCoordinator::forSaving (c.saved, c.kit, c.external);
        EXPECT_EQ (saved.learnedValid, c.savedValid);
        EXPECT_EQ (saved.needsRelearn, c.savedNeeds);

        // The hand-over may clear the validity flag, but it must pass the level through unchanged
        // even then.
        const auto handed = rbl::KickBalanceCoordinator::forHandOver (c.saved, c.kit, c.external);
        EXPECT_EQ (handed.learnedValid, c.handedValid);
        EXPECT_EQ (handed.needsRelearn, c.handedNeeds);
        EXPECT_EQ (handed.learnedDb, c.saved.learnedDb) << "the analyser judges the value itself";
    }
}

TEST (KickBalanceCoordinator, SavingNeverWritesANumberThatIsNotOne)
{
    // Kit 0 and built-in drums match on both sides, so a misfit cannot be what clears the flag
    // here; only the level that is not a number can.
    const auto saved = rbl::KickBalanceCoordinator::forSaving (measurement (true, false, 0, false, std::numeric_limits<float>::quiet_NaN()), 0, false);
    EXPECT_FALSE (saved.learnedValid);
}

// One coordinator fed frame by frame, one in runs of uneven length, through learning, a ramp of
// the correction, trim changes (one not a number) and external drums: every output the same bits.
TEST (KickBalanceCoordinator, RunsGiveWhatFramesGive)
{
    struct Case
    {
        const char* what;
        bool fx, builtIn, autoOn;
        rbl::AnalysisSnapshot restored;
        // The snapshot above is used only when this is set; rows without it leave the snapshot
        // empty.
        bool restore;
    };

    const Case cases[] = {
        { "instrument learning", false, true, true, {}, false },
        { "instrument, measurement restored", false, true, true, measurement (true, false, 1, false, -4.0f), true },
        { "instrument, auto off", false, true, false, {}, false },
        { "FX on external drums", true, false, true, {}, false },
        { "FX playing its kits", true, true, true, measurement (true, false, 1, false, 3.0f), true },
    };

    constexpr double rate = 8000.0;
    constexpr int blockFrames = 512, blocks = 200; // 12.8 s: long enough to learn
    // Each trim holds for 40 blocks, or 2.56 s, so the one that is not a number covers blocks 120
    // to 159 and a normal value follows it. That also shows whether both paths recover alike.
    const float trims[] = { 0.0f, 0.0f, 2.5f, std::numeric_limits<float>::quiet_NaN(), -1.0f };
    // The lengths add up to 305, less than a block, so the list wraps within each block. Block 0
    // runs through it once, then takes 1, 7, 128, 3 and 64 to reach frame 508, and the next 100 is
    // cut to 4.
    const int runs[] = { 1, 7, 128, 3, 64, 100, 2 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        rbl::KickBalanceCoordinator byFrame (c.fx), byRun (c.fx);
        int differences = 0;

        for (auto* coordinator : { &byFrame, &byRun })
        {
            coordinator->prepare (rate);
            if (c.restore)
                coordinator->restore (c.restored);
        }

        std::vector<float> signal[8], outFrame[2], outRun[2];
        for (auto& s : signal)
            s.resize (blockFrames);
        for (auto& o : outFrame)
            o.resize (blockFrames);
        for (auto& o : outRun)
            o.resize (blockFrames);
        bool onsets[blockFrames] {};
        int kits[blockFrames];
        // Kit 1 is also the kit of the restored measurements, so they are not dropped for
        // belonging to another kit.
        std::fill_n (kits, blockFrames, 1);

        for (int b = 0; b < blocks; ++b)
        {
            const float trim = trims[(b / 40) % 5];

            for (auto* coordinator : { &byFrame, &byRun })
                coordinator->beginBlock (1, c.builtIn, c.autoOn, 1);

            for (int i = 0; i < blockFrames; ++i)
            {
                // Time comes from the running frame number, so the signals continue smoothly
                // across blocks. A beat lasts 0.5 s, which is 4000 frames and not a whole number
                // of blocks, so onsets fall at changing places within a block.
                const auto t = (double) (b * blockFrames + i) / rate;
                const auto beat = std::fmod (t, 0.5);
                const auto kick = (float) (0.8 * std::exp (-beat * 20.0) * std::sin (2.0 * 3.14159 * 60.0 * beat));
                signal[0][(size_t) i] = kick; // kick pair
                // The right side is quieter so that swapped channels would change the result.
                signal[1][(size_t) i] = 0.9f * kick;
                signal[2][(size_t) i] = (float) (0.1 * std::sin (t * 5000.0)); // main pair
                signal[3][(size_t) i] = (float) (0.1 * std::cos (t * 4000.0));
                signal[4][(size_t) i] = kick + signal[2][(size_t) i]; // drum input
                signal[5][(size_t) i] = 0.9f * kick + signal[3][(size_t) i];
                signal[6][(size_t) i] = (float) (0.3 * std::sin (2.0 * 3.14159 * 55.0 * t)); // bass
                signal[7][(size_t) i] = signal[6][(size_t) i];
                onsets[i] = beat < 1.0 / rate;
            }

            for (int i = 0; i < blockFrames; ++i)
                byFrame.processFrame (signal[0][(size_t) i], signal[1][(size_t) i], signal[2][(size_t) i], signal[3][(size_t) i],
                                      signal[4][(size_t) i], signal[5][(size_t) i], signal[6][(size_t) i], signal[7][(size_t) i],
                                      onsets[i], kits[i], trim, outFrame[0][(size_t) i], outFrame[1][(size_t) i]);

            // Starting the list at the block number moves the run boundaries from block to block;
            // start advances in the body by the length really used.
            for (int start = 0, r = b; start < blockFrames; ++r)
            {
                // Without the limit the last run would read and write past the 512 frames of the
                // buffers.
                const int n = std::min (runs[r % 7], blockFrames - start);
                const rbl::KickBalanceCoordinator::Chunk chunk { { signal[0].data() + start, signal[1].data() + start },
                                                                 { signal[2].data() + start, signal[3].data() + start },
                                                                 { signal[4].data() + start, signal[5].data() + start },
                                                                 { signal[6].data() + start, signal[7].data() + start },
                                                                 onsets + start,
                                                                 kits + start };
                byRun.processChunk (chunk, trim, outRun[0].data() + start, outRun[1].data() + start, n);
                start += n;
            }

            // Comparing bytes also matches equal NaN patterns and tells 0 from -0, which a float
            // comparison would not. The count rises by at most one per channel and block, so it is
            // not a number of samples.
            for (int ch = 0; ch < 2; ++ch)
                differences += std::memcmp (outFrame[(size_t) ch].data(), outRun[(size_t) ch].data(), blockFrames * sizeof (float)) != 0;

            byFrame.publish (1);
            byRun.publish (1);
        }

        EXPECT_EQ (differences, 0);
        EXPECT_EQ (byFrame.getPublishedSnapshot(), byRun.getPublishedSnapshot());
        EXPECT_EQ (byFrame.getCurrentGain(), byRun.getCurrentGain());
        // Only the first case meets this condition. Without the check, two coordinators that never
        // learned anything would agree just as well and the comparison would prove little.
        if (c.builtIn && c.autoOn && ! c.restore)
            EXPECT_TRUE (byFrame.getAnalyser().isLearnedValid()) << "the case should reach the state after learning";
    }
}
} // namespace
