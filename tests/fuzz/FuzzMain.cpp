// One libFuzzer target; RBL_FUZZ_ENTRY names the Session entry it drives. A problem the entry
// reports aborts, so libFuzzer keeps the input as a crash like any other.
#include "fuzz/FuzzEntries.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the process ends without running JUCE's shutdown in the wrong order.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* session = new rblfuzz::Session();
    juce::ignoreUnused (juceInitialiser);

    const auto problem = session->RBL_FUZZ_ENTRY (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "rumblet fuzz failure: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
