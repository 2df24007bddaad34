#include "support/RealtimeGuard.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace
{
// Keeps the optimiser from eliding a new/delete or malloc/free pair.
void* volatile escape = nullptr;
} // namespace

// The audio-path tests rely on this guard; make sure it really sees what it must catch.
TEST (RealtimeGuard, SeesAllocationsFreesAndLocks)
{
    const auto coverage = rbltest::guardCoverage();

    if (! coverage.allocations)
        GTEST_SKIP() << "the sanitizer itself stops at allocations and locks in guarded scopes";

    {
        rbltest::RealtimeGuard guard;
        EXPECT_TRUE (guard.counts().clean());
    }

    {
        rbltest::RealtimeGuard guard;
        auto p = std::make_unique<int> (3);
        escape = p.get();
        p.reset();
        const auto counts = guard.counts();
        EXPECT_EQ (counts.allocations, 1);
        EXPECT_EQ (counts.frees, 1);
    }

    {
        rbltest::RealtimeGuard guard;
        juce::HeapBlock<float> block (64); // JUCE allocates with malloc, not operator new
        escape = block.get();
        EXPECT_GE (guard.counts().allocations, 1);
    }

    if (coverage.locks)
    {
        std::mutex mutex;
        juce::CriticalSection section;
        rbltest::RealtimeGuard guard;
        {
            std::lock_guard<std::mutex> l (mutex);
        }
        {
            const juce::ScopedLock l (section);
        }
        const auto counts = guard.counts();
        EXPECT_EQ (counts.locks, 2);
    }
}

#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
// In the RealtimeSanitizer build the guard makes its scope a realtime context: the sanitizer
// itself must stop the process at an allocation there.
TEST (RealtimeGuard, RealtimeSanitizerStopsAtAnAllocation)
{
    EXPECT_DEATH ({ rbltest::RealtimeGuard guard; escape = std::malloc (16); }, "RealtimeSanitizer");
}
 #endif
#endif
