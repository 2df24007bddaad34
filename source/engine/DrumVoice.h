#pragma once

#include "library/DrumKit.h"

namespace rbl
{
// One sounding sample. A slot is free while `sample` is null. Everything the render loop reads
// is copied or resolved here at note-on, so rendering never looks into the region again.
struct DrumVoice
{
    const DecodedSample* sample = nullptr; // non-owning; null = free slot
    const float* leftData = nullptr;       // the sample's channel 0
    const float* rightData = nullptr;      // channel 1, or channel 0 again for a mono sample
    double position = 0.0;                 // read position in sample frames
    double increment = 1.0;                // sample frames per output frame
    float gain = 1.0f;                     // velocity gain x region gain
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float level = 1.0f;    // fade envelope
    float fadeStep = 0.0f; // subtracted from level per frame; 0 until choked
    juce::int32 note = 0;
    juce::int32 chokeGroup = 0;
    bool isKick = false; // rendered to the kick pair

    bool isSounding() const noexcept { return sample != nullptr; }
};
} // namespace rbl
