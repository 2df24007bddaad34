// The hand-off between the loader thread and the audio side, driven directly from one thread:
// the loader's side (publish, disposeRetired) stands in for the loader thread.
#include "library/KitHandoff.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using rbl::KitHandoff;

DrumKit* newKit (int index)
{
    auto kit = std::make_unique<DrumKit>();
    kit->kitIndex = index;
    return kit.release();
}

// Occupies every free disposal slot, as when the loader thread is busy.
void fillDisposalSlots (KitHandoff& handoff)
{
    auto spare = std::make_unique<DrumKit>();

    while (handoff.retire (spare.get()))
        spare.release(), spare = std::make_unique<DrumKit>();
}

TEST (KitHandoff, ReadySlotHoldsTheNewestKitOnly)
{
    KitHandoff handoff;
    EXPECT_EQ (handoff.takeReady(), nullptr);

    handoff.publish (std::unique_ptr<DrumKit> (newKit (0)));
    handoff.publish (std::unique_ptr<DrumKit> (newKit (1)));  // kit 0 was never taken: deleted

    std::unique_ptr<DrumKit> taken (handoff.takeReady());
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken->kitIndex, 1);
    EXPECT_EQ (handoff.takeReady(), nullptr);

    handoff.publish (std::unique_ptr<DrumKit> (newKit (2)));
    handoff.clearReady();
    EXPECT_EQ (handoff.takeReady(), nullptr);
}

TEST (KitHandoff, PendingKitReplacesTheCurrentOneWhenASlotIsFree)
{
    KitHandoff handoff;
    DrumKit* current = nullptr;

    ASSERT_TRUE (handoff.offer (newKit (0)));
    ASSERT_TRUE (handoff.completeSwap (current));  // nothing playing: null retires at once
    EXPECT_EQ (current->kitIndex, 0);
    EXPECT_EQ (handoff.getPending(), nullptr);

    ASSERT_TRUE (handoff.offer (newKit (1)));
    EXPECT_FALSE (handoff.offer (newKit (2))) << "a kit offered while one is pending goes back";
    EXPECT_EQ (handoff.getPending()->kitIndex, 1);

    fillDisposalSlots (handoff);
    auto* const before = current;
    EXPECT_FALSE (handoff.completeSwap (current));
    EXPECT_EQ (current, before) << "no free slot: nothing changes";

    handoff.disposeRetired();
    ASSERT_TRUE (handoff.completeSwap (current));
    EXPECT_EQ (current->kitIndex, 1);
    delete current;
}

TEST (KitHandoff, RefusedKitsAreKeptAndRetriedUntilASlotFrees)
{
    KitHandoff handoff;
    ASSERT_TRUE (handoff.offer (newKit (0)));
    fillDisposalSlots (handoff);

    EXPECT_FALSE (handoff.offer (newKit (1)));
    EXPECT_FALSE (handoff.offer (newKit (2)));
    EXPECT_EQ (handoff.getRefusedCount(), 2) << "never freed on the audio side";

    handoff.retryRefused();
    EXPECT_EQ (handoff.getRefusedCount(), 2);

    handoff.disposeRetired();
    handoff.retryRefused();
    EXPECT_EQ (handoff.getRefusedCount(), 0);
    EXPECT_EQ (handoff.getPending()->kitIndex, 0);
}

TEST (KitHandoff, DestructionFreesEveryKitItHolds)
{
    // The leak checker of the sanitizer suite sees any kit left behind.
    KitHandoff handoff;
    handoff.publish (std::unique_ptr<DrumKit> (newKit (0)));
    ASSERT_TRUE (handoff.offer (newKit (1)));
    fillDisposalSlots (handoff);
    EXPECT_FALSE (handoff.offer (newKit (2)));
    EXPECT_EQ (handoff.getRefusedCount(), 1);
}
} // namespace
