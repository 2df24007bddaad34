#include "engine/KitSwitch.h"

#include <juce_core/juce_core.h>

namespace rbl
{
KitSwitch::~KitSwitch()
{
    delete pending;

    for (int i = 0; i < numRefused; ++i)
        delete refused[(size_t) i];
}

bool KitSwitch::offer (DrumKit* kit, rbl::KitHandoff& handoff) noexcept
{
    if (pending == nullptr)
    {
        pending = kit;
        return true;
    }

    if (! handoff.retire (kit))
    {
        if (numRefused < maxRefusedKits)
            refused[(size_t) numRefused++] = kit;
        else
            jassertfalse; // the loader has stopped emptying its slots for many installs in a row;
                          // freeing here would break the audio-side rule, so the kit is leaked
    }

    return false;
}

bool KitSwitch::complete (DrumKit*& current, rbl::KitHandoff& handoff) noexcept
{
    if (! handoff.retire (current))
        return false;

    current = pending;
    pending = nullptr;
    return true;
}

void KitSwitch::retryRefused (rbl::KitHandoff& handoff) noexcept
{
    int kept = 0;

    for (int i = 0; i < numRefused; ++i)
    {
        auto* kit = refused[(size_t) i];

        if (! handoff.retire (kit))
            refused[(size_t) kept++] = kit;
    }

    for (int i = kept; i < numRefused; ++i)
        refused[(size_t) i] = nullptr;

    numRefused = kept;
}
} // namespace rbl
