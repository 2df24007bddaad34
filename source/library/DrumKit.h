#pragma once

#include "core/AudioChunk.h"
#include "library/LibraryConfig.h"
#include "library/SampleMemory.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace rbl
{
// A kit is built completely on the loader thread, then handed to the audio thread and never
// changed again. Deleting it deletes its regions, and its samples unless another kit shares them.

// One decoded sample file: its frames followed by two zero frames, so the voice engine can
// interpolate past the last real frame without a bounds test.
struct DecodedSample
{
    std::shared_ptr<rbl::SampleMemory> memory; // holds the frames (a smaller sample shares a block); else the buffer does
    juce::AudioBuffer<float> buffer;           // 1 or 2 channels, file length + 2 frames
    double sampleRate = defaultSampleRate;     // the file's own rate; nothing is resampled at load

    int getNumChannels() const noexcept { return buffer.getNumChannels(); }
    int getNumFrames() const noexcept { return buffer.getNumSamples(); } // includes the 2 zero frames
};

struct KitRegion
{
    const DecodedSample* sample = nullptr; // owned by the same kit's samples
    juce::int32 velocityLow = minVelocity;
    juce::int32 velocityHigh = maxVelocity;
    juce::int32 sequence = 1;   // alternation position 1..64
    juce::int32 chokeGroup = 0; // 0 = none; its voices are faded by strokes that choke this group
    // The group a stroke of this region fades, when it differs from its own: a closed hi-hat
    // closes the open one without being closed by it, nor by the pedal struck with it.
    // Unset: its own group.
    std::optional<juce::int32> chokesGroup;
    juce::int32 startOffset = 0; // first frame to play
    float gain = 1.0f;           // region gain x kit headroom gain
    float panLeft = 1.0f;
    float panRight = 1.0f;
    double pitchRatio = 1.0;         // 0.25..4
    bool normalizedVelocity = false; // the kit's velocityMode is "normalized"
};

struct DrumKit
{
    juce::int32 kitIndex = 0;
    std::vector<std::shared_ptr<DecodedSample>> samples;        // in order of first use
    std::array<std::vector<KitRegion>, numNotes> regionsByNote; // manifest order per note
    juce::int64 decodedBytes = 0;                               // (frames incl. the 2 zero frames) x channels x 4, per file once

    // The kit this one copies, when another instance of the process read the same files: the
    // samples are the same objects, and the last kit to let go of them frees them (on a loader
    // thread, as every kit is deleted).
    std::shared_ptr<const DrumKit> sharedFrom;
};
} // namespace rbl
