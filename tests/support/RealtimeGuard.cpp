/*
 * Counts memory and lock activity by catching the calls themselves, with the mechanism picked at
 * compile time: sanitizer hooks, interposed C functions, or replaced operator new and delete. Each
 * catching function looks at a thread-local flag and adds to thread-local counters while the flag
 * is set. RealtimeGuard resets the counters, sets the flag for its lifetime and hands out a copy
 * of the counts. Under RealtimeSanitizer nothing is counted and the guard marks a realtime context
 * instead.
 */
#include "support/RealtimeGuard.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define RBL_GUARD_REALTIME_SANITIZER 1
 #elif __has_feature(address_sanitizer)
  #define RBL_GUARD_HOOKS 1
  #define RBL_GUARD_LOCKS 1
 #elif __has_feature(thread_sanitizer)
  #define RBL_GUARD_HOOKS 1 // ThreadSanitizer intercepts locks itself: they stay uncounted
 #endif
#endif

#if ! (RBL_GUARD_HOOKS || RBL_GUARD_REALTIME_SANITIZER) && defined(__GLIBC__)
 // __GLIBC__ is defined by the C library's own headers, so this test has to come after the
 // includes above.
 #define RBL_GUARD_INTERPOSE 1
 #define RBL_GUARD_LOCKS 1
#endif

#if RBL_GUARD_HOOKS
 #include <sanitizer/allocator_interface.h>
#endif

#if RBL_GUARD_LOCKS
constexpr bool countsLocks = true;
#else
constexpr bool countsLocks = false;
#endif

#if RBL_GUARD_REALTIME_SANITIZER
// The runtime's own entry points, which it calls around every [[clang::nonblocking]] function.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace
{
// Per thread, so work on other threads is not charged to the guarded code, and the counters need
// no atomics or locks of their own.
thread_local bool counting = false;
thread_local rbltest::RealtimeCounts threadCounts;

inline void countAllocation() noexcept
{
    if (counting)
        ++threadCounts.allocations;
}

inline void countFree (const void* p) noexcept
{
    // Freeing null does nothing, so it is not counted.
    if (counting && p != nullptr)
        ++threadCounts.frees;
}
} // namespace

#if RBL_GUARD_HOOKS
namespace
{
void mallocHook (const volatile void*, size_t) { countAllocation(); }
void freeHook (const volatile void* p) { countFree (const_cast<const void*> (p)); }

// Before main, while there is only one thread.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
} // namespace
#endif

namespace rbltest
{
// Lets a test see which counts mean something in this build: where a field is false, a zero count
// proves nothing. The hook installer returns 0 when it fails.
GuardCoverage guardCoverage() noexcept
{
#if RBL_GUARD_REALTIME_SANITIZER
    return { false, false };
#elif RBL_GUARD_HOOKS
    return { hooksInstalled > 0, countsLocks };
#else
    return { true, countsLocks };
#endif
}

RealtimeGuard::RealtimeGuard() noexcept
{
    // Reset before counting starts, so each guard begins at zero. Guards on one thread must not
    // nest: an inner one would clear the outer one's counts and stop its counting when it ends.
    threadCounts = {};
    counting = true;
#if RBL_GUARD_REALTIME_SANITIZER
    __rtsan_realtime_enter();
#endif
}

RealtimeGuard::~RealtimeGuard() noexcept
{
#if RBL_GUARD_REALTIME_SANITIZER
    __rtsan_realtime_exit();
#endif
    counting = false;
}

RealtimeCounts RealtimeGuard::counts() const noexcept
{
    return threadCounts;
}
} // namespace rbltest

#if RBL_GUARD_INTERPOSE
// The C allocator itself is interposed, so operator new (which calls malloc), JUCE's HeapBlock
// and plain malloc are all seen.
extern "C"
{
    // glibc's own entry points to its allocator. Calling malloc from the replacement below would
    // call the replacement again without end.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    // Counts as one allocation and no free, even when the block moves or stays where it is.
    void* realloc (void* p, size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        // posix_memalign reports failure through its return value instead of errno.
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* p)
    {
        countFree (p);
        __libc_free (p);
    }
}
#elif ! (RBL_GUARD_HOOKS || RBL_GUARD_REALTIME_SANITIZER)
// malloc may return null for size 0, while operator new must return a distinct pointer, so 0
// becomes 1.
void* operator new (std::size_t size)
{
    countAllocation();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// The allocation is counted once, inside the operator it forwards to.
void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept
{
    countFree (p);
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    countFree (p);
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    countFree (p);
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    countFree (p);
    std::free (p);
}
#endif

#if RBL_GUARD_LOCKS
 #include <dlfcn.h>
 #include <pthread.h>

// Every std::mutex, juce::CriticalSection and juce::WaitableEvent lock goes through here.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFn = int (*) (pthread_mutex_t*);
    // RTLD_NEXT finds the next definition after this one, the real function. It is looked up on
    // the first call and kept, so later calls go straight to it.
    static const auto realLock = reinterpret_cast<LockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    // Counted before the lock is taken, so an uncontended lock counts like one that waits.
    if (counting)
        ++threadCounts.locks;

    return realLock (mutex);
}
#endif
