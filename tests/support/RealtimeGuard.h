#pragma once

#include <cstdint>

// Counts heap allocations, frees and mutex locks made on the calling thread while a guard is
// alive. The test binary replaces operator new/delete and interposes pthread_mutex_lock, so
// anything the code under test does (including inside JUCE or the standard library) is seen.
namespace rbltest
{
struct RealtimeCounts
{
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    std::int64_t locks = 0;

    bool clean() const noexcept { return allocations == 0 && frees == 0 && locks == 0; }
};

// In sanitizer builds the guard works through the sanitizer instead of replacing the allocator:
// AddressSanitizer and ThreadSanitizer builds count allocations through the sanitizer's hooks
// (and locks under AddressSanitizer); a RealtimeSanitizer build makes the guarded scope a
// realtime context, where the sanitizer itself stops at any allocation, lock or system call.
struct GuardCoverage
{
    bool allocations = true;
    bool locks = true;
};

GuardCoverage guardCoverage() noexcept;

class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard() noexcept;

    RealtimeCounts counts() const noexcept;

private:
    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;
};
} // namespace rbltest
