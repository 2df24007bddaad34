#pragma once

#include "library/DrumKit.h"

#include <array>
#include <atomic>
#include <memory>

namespace rbl
{
// The mailbox kits cross threads by, wait-free on both sides, so that the audio side never
// frees memory or waits:
//
//   loader thread --publish--> ready slot (one kit) --takeReady--> audio side
//   audio side --retire--> eight disposal slots --disposeRetired--> loader thread deletes
class KitHandoff
{
public:
    static constexpr int numDisposalSlots = 8;

    KitHandoff() = default;

    // [after the loader thread and the audio callback have stopped] Deletes every kit still in a slot.
    ~KitHandoff();

    //==============================================================================
    // [loader thread] Puts a finished kit into the ready slot; a kit nobody took is deleted.
    void publish (std::unique_ptr<DrumKit> kit) noexcept;
    // [loader thread] Empties the ready slot (no kit is wanted any more).
    void clearReady() noexcept;
    // [loader thread] Deletes the kits that the audio side has retired.
    void disposeRetired() noexcept;

    //==============================================================================
    // [audio side] The kit in the ready slot, or null; ownership moves to the caller.
    DrumKit* takeReady() noexcept;

    // [audio side] Hands a kit back for deletion on the loader thread. Null is accepted at once;
    // false when every disposal slot is occupied (the caller still owns the kit).
    bool retire (DrumKit* kit) noexcept;

private:
    std::atomic<DrumKit*> ready { nullptr };
    std::array<std::atomic<DrumKit*>, numDisposalSlots> retired {};

    KitHandoff (const KitHandoff&) = delete;
    KitHandoff& operator= (const KitHandoff&) = delete;
};
} // namespace rbl
