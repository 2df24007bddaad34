#pragma once

#include <cstddef>
#include <memory>

namespace rbl
{
// Zeroed memory for one large decoded sample [loader thread]. On Linux the block is mapped with
// transparent huge pages requested and its pages faulted in at once: touching a fresh 4 KiB page
// at a time while decoding costs more than the decoding of a large kit. Elsewhere, and for small
// samples, allocate returns null and the caller uses the ordinary heap.
class SampleMemory
{
public:
    static constexpr std::size_t minimumBytes = 1 << 20;

    static std::unique_ptr<SampleMemory> allocate (std::size_t bytes);

    // A zeroed block whose pages come in only where populate asks (or where they are first
    // written): smaller samples share one. Null where allocate gives null.
    static std::unique_ptr<SampleMemory> reserve (std::size_t bytes);

    // Brings in the pages of a range of a reserved block at once, without writing to them: one
    // call instead of a fault per page. Other threads may be writing to the same pages meanwhile.
    static void populate (void* start, std::size_t bytes) noexcept;

    ~SampleMemory();

    float* data() const noexcept { return floats; }

private:
    SampleMemory (void* mapping, std::size_t bytes, float* frames) noexcept : base (mapping), size (bytes), floats (frames) {}

    void* const base;
    const std::size_t size;
    float* const floats;

    SampleMemory (const SampleMemory&) = delete;
    SampleMemory& operator= (const SampleMemory&) = delete;
};
} // namespace rbl
