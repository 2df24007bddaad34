// The one rule for whether a measurement fits, and the two places that apply it differently:
// saving demands a relearn for any misfit, the hand-over to the analyser only when it drops a
// valid measurement for another kit.
#include "processor/KickBalanceCoordinator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
AnalysisSnapshot measurement (bool valid, bool needs, int kit, bool external, float db = -2.5f)
{
    return AnalysisSnapshot { db, valid, needs, kit, external };
}

TEST (KickBalanceCoordinator, FitAndItsTwoUses)
{
    struct Case
    {
        const char* what;
        AnalysisSnapshot saved;
        int kit;
        bool external;
        bool fits, savedValid, savedNeeds, handedValid, handedNeeds;
    };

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
        EXPECT_EQ (KickBalanceCoordinator::fits (c.saved, c.kit, c.external), c.fits);

        const auto saved = KickBalanceCoordinator::forSaving (c.saved, c.kit, c.external);
        EXPECT_EQ (saved.learnedValid, c.savedValid);
        EXPECT_EQ (saved.needsRelearn, c.savedNeeds);

        const auto handed = KickBalanceCoordinator::forHandOver (c.saved, c.kit, c.external);
        EXPECT_EQ (handed.learnedValid, c.handedValid);
        EXPECT_EQ (handed.needsRelearn, c.handedNeeds);
        EXPECT_EQ (handed.learnedDb, c.saved.learnedDb) << "the analyser judges the value itself";
    }
}

TEST (KickBalanceCoordinator, SavingNeverWritesANumberThatIsNotOne)
{
    const auto saved = KickBalanceCoordinator::forSaving (measurement (true, false, 0, false, std::numeric_limits<float>::quiet_NaN()), 0, false);
    EXPECT_FALSE (saved.learnedValid);
}
} // namespace
