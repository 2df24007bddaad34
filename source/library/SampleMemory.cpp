#include "library/SampleMemory.h"

#if defined(__linux__)
 #include <sys/mman.h>
#endif

#include <cstdint>

namespace rbl
{
namespace
{
constexpr std::size_t hugePage = 2u << 20;
} // namespace

std::unique_ptr<SampleMemory> SampleMemory::allocate (std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < minimumBytes)
        return nullptr;

    // Reserve one huge page more, so the block can start on a huge-page boundary; the advice must
    // come before the pages are faulted in, so populating is a second step.
    const auto size = bytes + hugePage;
    auto* base = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

    if (base == MAP_FAILED)
        return nullptr;

    const auto start = (reinterpret_cast<std::uintptr_t> (base) + hugePage - 1) & ~(std::uintptr_t) (hugePage - 1);
    auto* aligned = reinterpret_cast<void*> (start);
    madvise (aligned, bytes, MADV_HUGEPAGE);

    bool populated = false;
 #if defined(MADV_POPULATE_WRITE)
    populated = madvise (aligned, bytes, MADV_POPULATE_WRITE) == 0;
 #endif

    // Kernels before 5.14: touch one byte per page; the kernel still fills whole huge pages.
    if (! populated)
        for (std::size_t offset = 0; offset < bytes; offset += 4096)
            static_cast<volatile char*> (aligned)[offset] = 0;

    return std::unique_ptr<SampleMemory> (new SampleMemory (base, size, static_cast<float*> (aligned)));
#else
    (void) bytes;
    return nullptr;
#endif
}

std::unique_ptr<SampleMemory> SampleMemory::reserve (std::size_t bytes)
{
#if defined(__linux__)
    auto* base = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

    if (base == MAP_FAILED)
        return nullptr;

    return std::unique_ptr<SampleMemory> (new SampleMemory (base, bytes, static_cast<float*> (base)));
#else
    (void) bytes;
    return nullptr;
#endif
}

void SampleMemory::populate (void* start, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    const auto from = reinterpret_cast<std::uintptr_t> (start) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t> (start) + bytes + page - 1) & ~(page - 1);
    // Present pages are left as they are; without the call (older kernels) pages come in on
    // first write.
    madvise (reinterpret_cast<void*> (from), to - from, MADV_POPULATE_WRITE);
#else
    (void) start;
    (void) bytes;
#endif
}

SampleMemory::~SampleMemory()
{
#if defined(__linux__)
    munmap (base, size);
#endif
}
} // namespace rbl
