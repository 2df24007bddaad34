#include "support/RealtimeGuard.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local rbltest::RealtimeCounts threadCounts;

inline void countAllocation() noexcept
{
    if (counting)
        ++threadCounts.allocations;
}

inline void countFree (const void* p) noexcept
{
    if (counting && p != nullptr)
        ++threadCounts.frees;
}
} // namespace

namespace rbltest
{
RealtimeGuard::RealtimeGuard() noexcept
{
    threadCounts = {};
    counting = true;
}

RealtimeGuard::~RealtimeGuard() noexcept
{
    counting = false;
}

RealtimeCounts RealtimeGuard::counts() const noexcept
{
    return threadCounts;
}
} // namespace rbltest

#if defined(__GLIBC__)
// The C allocator itself is interposed, so operator new (which calls malloc), JUCE's HeapBlock
// and plain malloc are all seen.
 #include <dlfcn.h>
 #include <pthread.h>

extern "C"
{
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
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

// Every std::mutex, juce::CriticalSection and juce::WaitableEvent lock goes through here.
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFn = int (*) (pthread_mutex_t*);
    static const auto realLock = reinterpret_cast<LockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (counting)
        ++threadCounts.locks;

    return realLock (mutex);
}
}
#else
void* operator new (std::size_t size)
{
    countAllocation();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { countFree (p); std::free (p); }
void operator delete[] (void* p) noexcept { countFree (p); std::free (p); }
void operator delete (void* p, std::size_t) noexcept { countFree (p); std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { countFree (p); std::free (p); }
#endif
