#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "library/DrumKit.h"

#include <functional>
#include <memory>

namespace rbl
{
// [loader thread] Reads the folder of catalog kit kitIndex (0..3) inside contentFolder: checks
// its "kit.json" and decodes every sample file it names completely into memory (FLAC or WAV).
// Throws std::runtime_error with a message meant for the user when anything is wrong; a failed
// read frees everything it built.
std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex);

// Test seam: the same, with extra formats registered after FLAC and WAV (e.g. one whose reads fail).
using AddSampleFormats = std::function<void (juce::AudioFormatManager&)>;
std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const AddSampleFormats& addFormats);
} // namespace rbl
