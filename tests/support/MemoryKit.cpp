/*
 * Builds drum kits in memory, without files. The other sample builders all end in the addSample()
 * that takes a function, which fills a buffer and returns a pointer for region() to refer to;
 * add() then files the region under its note. The kit owns the samples, so those pointers last
 * only as long as it does.
 */
#include "support/MemoryKit.h"

namespace rbltest
{
MemoryKit::MemoryKit (int kitIndex)
{
    kit->kitIndex = kitIndex;
}

const rbl::DecodedSample* MemoryKit::addSample (int numChannels, int numFrames, double rate, const SampleFunction& sample)
{
    auto decoded = std::make_unique<rbl::DecodedSample>();
    decoded->sampleRate = rate;
    decoded->buffer.setSize (numChannels, numFrames + 2);
    // setSize() leaves the memory unset, so this is what makes the two extra frames zero.
    decoded->buffer.clear();

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numFrames; ++i)
            decoded->buffer.setSample (c, i, sample (c, i));

    kit->samples.push_back (std::move (decoded));
    return kit->samples.back().get();
}

const rbl::DecodedSample* MemoryKit::addSample (const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    // The length is that of left, so a longer right is cut off.
    return addSample (right.empty() ? 1 : 2, (int) left.size(), rate, [&] (int channel, int frame) {
        const auto& values = channel == 0 ? left : right;
        return (size_t) frame < values.size() ? values[(size_t) frame] : 0.0f;
    });
}

const rbl::DecodedSample* MemoryKit::addConstant (int frames, float value, double rate)
{
    return addSample (1, frames, rate, [value] (int, int) { return value; });
}

const rbl::DecodedSample* MemoryKit::addRamp (int frames, double rate)
{
    return addSample (1, frames, rate, [] (int, int frame) { return (float) frame; });
}

void MemoryKit::add (int note, const rbl::KitRegion& region)
{
    kit->regionsByNote[(size_t) note].push_back (region);
}

rbl::KitRegion region (const rbl::DecodedSample* sample, int low, int high, int sequence)
{
    rbl::KitRegion r;
    r.sample = sample;
    r.velocityLow = low;
    r.velocityHigh = high;
    r.sequence = sequence;
    return r;
}

rbl::KitRegion panned (rbl::KitRegion r, float left, float right)
{
    r.panLeft = left;
    r.panRight = right;
    return r;
}

rbl::KitRegion choked (rbl::KitRegion r, int group)
{
    r.chokeGroup = group;
    return r;
}
} // namespace rbltest
