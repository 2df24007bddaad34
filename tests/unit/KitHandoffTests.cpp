// The hand-off between the loader thread and the audio side, and the engine's side of a kit
// change, driven directly from one thread: the loader's side (publish, disposeRetired) stands in
// for the loader thread.
#include "engine/KitSwitch.h"
#include "library/KitHandoff.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using rbl::KitHandoff;

rbl::DrumKit* newKit (int index)
{
    auto kit = std::make_unique<rbl::DrumKit>();
    kit->kitIndex = index;
    return kit.release();
}

// Occupies every free disposal slot, as when the loader thread is busy.
void fillDisposalSlots (KitHandoff& handoff)
{
    auto spare = std::make_unique<rbl::DrumKit>();

    while (handoff.retire (spare.get()))
        spare.release(), spare = std::make_unique<rbl::DrumKit>();
}

TEST (KitHandoff, ReadySlotHoldsTheNewestKitOnly)
{
    KitHandoff handoff;
    EXPECT_EQ (handoff.takeReady(), nullptr);

    handoff.publish (std::unique_ptr<rbl::DrumKit> (newKit (0)));
    handoff.publish (std::unique_ptr<rbl::DrumKit> (newKit (1))); // kit 0 was never taken: deleted

    std::unique_ptr<rbl::DrumKit> taken (handoff.takeReady());
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken->kitIndex, 1);
    EXPECT_EQ (handoff.takeReady(), nullptr);

    handoff.publish (std::unique_ptr<rbl::DrumKit> (newKit (2)));
    handoff.clearReady();
    EXPECT_EQ (handoff.takeReady(), nullptr);
}

TEST (KitSwitch, PendingKitReplacesTheCurrentOneWhenASlotIsFree)
{
    KitHandoff handoff;
    rbl::KitSwitch kits;
    rbl::DrumKit* current = nullptr;

    ASSERT_TRUE (kits.offer (newKit (0), handoff));
    ASSERT_TRUE (kits.complete (current, handoff)); // nothing playing: null retires at once
    EXPECT_EQ (current->kitIndex, 0);
    EXPECT_EQ (kits.getPending(), nullptr);

    ASSERT_TRUE (kits.offer (newKit (1), handoff));
    EXPECT_FALSE (kits.offer (newKit (2), handoff)) << "a kit offered while one is pending goes back";
    EXPECT_EQ (kits.getPending()->kitIndex, 1);

    fillDisposalSlots (handoff);
    auto* const before = current;
    EXPECT_FALSE (kits.complete (current, handoff));
    EXPECT_EQ (current, before) << "no free slot: nothing changes";

    handoff.disposeRetired();
    ASSERT_TRUE (kits.complete (current, handoff));
    EXPECT_EQ (current->kitIndex, 1);
    delete current;
}

TEST (KitSwitch, RefusedKitsAreKeptAndRetriedUntilASlotFrees)
{
    KitHandoff handoff;
    rbl::KitSwitch kits;
    ASSERT_TRUE (kits.offer (newKit (0), handoff));
    fillDisposalSlots (handoff);

    EXPECT_FALSE (kits.offer (newKit (1), handoff));
    EXPECT_FALSE (kits.offer (newKit (2), handoff));
    EXPECT_EQ (kits.getRefusedCount(), 2) << "never freed on the audio side";

    kits.retryRefused (handoff);
    EXPECT_EQ (kits.getRefusedCount(), 2);

    handoff.disposeRetired();
    kits.retryRefused (handoff);
    EXPECT_EQ (kits.getRefusedCount(), 0);
    EXPECT_EQ (kits.getPending()->kitIndex, 0);
}

TEST (KitHandoff, DestructionFreesEveryKitItAndTheSwitchHold)
{
    // The leak checker of the sanitizer suite sees any kit left behind.
    KitHandoff handoff;
    rbl::KitSwitch kits;
    handoff.publish (std::unique_ptr<rbl::DrumKit> (newKit (0)));
    ASSERT_TRUE (kits.offer (newKit (1), handoff));
    fillDisposalSlots (handoff);
    EXPECT_FALSE (kits.offer (newKit (2), handoff));
    EXPECT_EQ (kits.getRefusedCount(), 1);
}
} // namespace
