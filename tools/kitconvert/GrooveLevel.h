#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kitconvert
{
// The demo groove played by catalog kit kitIndex of contentFolder as the instrument plays it with
// its effects at rest (the engine's kick and main pairs summed), followed by two seconds of tail.
// Throws std::runtime_error when the kit does not load.
juce::AudioBuffer<float> renderGroove (const juce::File& contentFolder, int kitIndex, double rate);
} // namespace kitconvert
