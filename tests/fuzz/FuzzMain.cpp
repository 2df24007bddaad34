// One libFuzzer target; RBL_FUZZ_ENTRY names the Session entry it drives. A problem the entry
// reports aborts, so libFuzzer keeps the input as a crash like any other.
#include "fuzz/FuzzEntries.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
rblfuzz::Session* session = nullptr;

// libFuzzer ends with exit(), while kit loads an input started may still be running on the
// editions' loader threads: they stop here, before the statics they use are destroyed, and what
// they held is then checked for leaks like everything else.
void endSession()
{
    delete session;
    session = nullptr;
}

int runInput (const std::uint8_t* data, std::size_t size)
{
    const auto problem = session->RBL_FUZZ_ENTRY (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "rumblet fuzz failure: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: the process ends without running JUCE's shutdown in the wrong order.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    // One empty input first, so that the statics the entry uses exist before endSession is
    // registered: exit() then runs endSession before their destructors.
    static const std::uint8_t none = 0;
    session = new rblfuzz::Session();
    runInput (&none, 0);
    std::atexit (endSession);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return runInput (data, size);
}
