/*
 * Passes kit ownership between threads through atomic pointer swaps, so whichever side swaps a
 * pointer out becomes its sole owner.
 */
#include "library/KitHandoff.h"

namespace rbl
{
KitHandoff::~KitHandoff()
{
    clearReady();
    disposeRetired();
}

void KitHandoff::publish (std::unique_ptr<DrumKit> kit) noexcept
{
    delete ready.exchange (kit.release());
}

void KitHandoff::clearReady() noexcept
{
    delete ready.exchange (nullptr);
}

void KitHandoff::disposeRetired() noexcept
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr);
}

DrumKit* KitHandoff::takeReady() noexcept
{
    return ready.exchange (nullptr);
}

bool KitHandoff::retire (DrumKit* kit) noexcept
{
    if (kit == nullptr)
        return true;

    for (auto& slot : retired)
    {
        // Reset per slot: a failed exchange stores the occupant here, and the next empty slot
        // would no longer match.
        DrumKit* expected = nullptr;

        if (slot.compare_exchange_strong (expected, kit))
            return true;
    }

    return false;
}
} // namespace rbl
