#pragma once

#include "library/DrumKit.h"

#include <array>
#include <atomic>
#include <memory>

namespace rbl
{
// How kits travel between the loader thread and the audio thread without the audio side ever
// freeing memory or waiting:
//
//   loader thread --publish--> ready slot (one kit) --takeReady--> audio side
//   audio side: one pending kit waits for the playing one to fade out (offer, completeSwap)
//   audio side --retire--> eight disposal slots --disposeRetired--> loader thread deletes
//
// A kit the disposal slots cannot take yet is kept in a short list and offered again every time
// the audio side calls retryRefused.
class KitHandoff
{
public:
    static constexpr int numDisposalSlots = 8;
    static constexpr int maxRefusedKits = 8;

    KitHandoff() = default;

    // [message thread, after the loader thread and the audio callback have stopped] Deletes every
    // kit still in a slot, the pending kit and the refused ones.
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

    // [audio side] Makes kit the pending one (true), or, when a kit is pending already, retires
    // it (false); a kit the disposal slots refuse joins the refused list.
    bool offer (DrumKit* kit) noexcept;

    // [audio side] Retires current and makes the pending kit current. False, with nothing
    // changed, while every disposal slot is occupied.
    bool completeSwap (DrumKit*& current) noexcept;

    // [audio side] Offers the refused kits to the disposal slots again.
    void retryRefused() noexcept;

    // [audio side]
    DrumKit* getPending() const noexcept { return pending; }
    int getRefusedCount() const noexcept { return numRefused; }

private:
    std::atomic<DrumKit*> ready { nullptr };
    std::array<std::atomic<DrumKit*>, numDisposalSlots> retired {};

    DrumKit* pending = nullptr;
    std::array<DrumKit*, maxRefusedKits> refused {};
    int numRefused = 0;

    KitHandoff (const KitHandoff&) = delete;
    KitHandoff& operator= (const KitHandoff&) = delete;
};
} // namespace rbl
