#pragma once

#include "library/DrumKit.h"
#include "support/LibraryTestKits.h"

#include <memory>
#include <vector>

// Kits built in memory for the engine's tests and benchmarks, shaped as the kit reader hands them
// over: every sample is followed by its two zero frames.
namespace rbltest
{
class MemoryKit
{
public:
    explicit MemoryKit (int kitIndex = 0);

    // Frame i of channel c is sample (c, i), asked for channel by channel, frame by frame, once
    // each: a seeded generator fills the same sample on every run.
    const rbl::DecodedSample* addSample (int numChannels, int numFrames, double rate, const SampleFunction& sample);

    // Mono, or stereo when right is given (zero past its end).
    const rbl::DecodedSample* addSample (const std::vector<float>& left, const std::vector<float>& right = {},
                                         double rate = 48000.0);

    const rbl::DecodedSample* addConstant (int frames, float value, double rate = 48000.0);

    // Frame i holds the value i, so the output reads back the position.
    const rbl::DecodedSample* addRamp (int frames, double rate);

    // In manifest order per note.
    void add (int note, const rbl::KitRegion& region);

    // The kit, for an engine or a hand-off to own; the builder is spent afterwards.
    rbl::DrumKit* release() noexcept { return kit.release(); }
    std::unique_ptr<rbl::DrumKit> take() noexcept { return std::move (kit); }

private:
    std::unique_ptr<rbl::DrumKit> kit = std::make_unique<rbl::DrumKit>();
};

// A region on sample for velocities low..high at alternation position sequence, everything else
// at the reader's defaults.
rbl::KitRegion region (const rbl::DecodedSample* sample, int low = 1, int high = 127, int sequence = 1);
rbl::KitRegion panned (rbl::KitRegion r, float left, float right);
rbl::KitRegion choked (rbl::KitRegion r, int group);
} // namespace rbltest
