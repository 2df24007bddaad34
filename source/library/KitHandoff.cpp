#include "library/KitHandoff.h"

#include <juce_core/juce_core.h>

namespace rbl
{
KitHandoff::~KitHandoff()
{
    clearReady();
    disposeRetired();
    delete pending;

    for (int i = 0; i < numRefused; ++i)
        delete refused[(size_t) i];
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
        DrumKit* expected = nullptr;

        if (slot.compare_exchange_strong (expected, kit))
            return true;
    }

    return false;
}

bool KitHandoff::offer (DrumKit* kit) noexcept
{
    if (pending == nullptr)
    {
        pending = kit;
        return true;
    }

    if (! retire (kit))
    {
        if (numRefused < maxRefusedKits)
            refused[(size_t) numRefused++] = kit;
        else
            jassertfalse;  // the loader has stopped emptying its slots for many installs in a row;
                           // freeing here would break the audio-side rule, so the kit is leaked
    }

    return false;
}

bool KitHandoff::completeSwap (DrumKit*& current) noexcept
{
    if (! retire (current))
        return false;

    current = pending;
    pending = nullptr;
    return true;
}

void KitHandoff::retryRefused() noexcept
{
    int kept = 0;

    for (int i = 0; i < numRefused; ++i)
    {
        auto* kit = refused[(size_t) i];

        if (! retire (kit))
            refused[(size_t) kept++] = kit;
    }

    for (int i = kept; i < numRefused; ++i)
        refused[(size_t) i] = nullptr;

    numRefused = kept;
}
} // namespace rbl
