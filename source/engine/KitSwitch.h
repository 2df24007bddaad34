#pragma once

#include "library/DrumKit.h"
#include "library/KitHandoff.h"

#include <array>

namespace rbl
{
// The engine's side of a kit change [audio side only]: the kit waiting for the playing one to
// fade out, and the kits the disposal slots could not take yet, offered to them again until they
// do. Nothing here is freed on the audio side; every kit leaves through the hand-off.
class KitSwitch
{
public:
    static constexpr int maxRefusedKits = 8;

    KitSwitch() = default;

    // [message thread, after the audio callback has stopped] Deletes the pending and the refused kits.
    ~KitSwitch();

    // Makes kit the pending one (true), or, when a kit is pending already, retires it (false); a
    // kit the disposal slots refuse joins the refused list.
    bool offer (DrumKit* kit, rbl::KitHandoff& handoff) noexcept;

    // Retires current and makes the pending kit current. False, with nothing changed, while every
    // disposal slot is occupied.
    bool complete (DrumKit*& current, rbl::KitHandoff& handoff) noexcept;

    // Offers the refused kits to the disposal slots again.
    void retryRefused (rbl::KitHandoff& handoff) noexcept;

    DrumKit* getPending() const noexcept { return pending; }
    int getRefusedCount() const noexcept { return numRefused; }

private:
    DrumKit* pending = nullptr;
    std::array<DrumKit*, maxRefusedKits> refused {};
    int numRefused = 0;

    KitSwitch (const KitSwitch&) = delete;
    KitSwitch& operator= (const KitSwitch&) = delete;
};
} // namespace rbl
