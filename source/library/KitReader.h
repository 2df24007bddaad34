#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "library/DrumKit.h"
#include "library/SampleDecoding.h"

#include <atomic>
#include <functional>
#include <memory>

namespace rbl
{
// [loader thread] Reads the folder of catalog kit kitIndex (0..3) inside contentFolder: checks
// its "kit.json" and decodes every sample file it names completely into memory (FLAC or WAV).
// Throws std::runtime_error with a message meant for the user when anything is wrong; a failed
// read frees everything it built. stop is asked between and within sample files; when it says
// so, the read throws LoadStopped.
std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const StopCheck& stop = {});

// Sample files are decoded on the calling thread and one helper thread at once; the kit, the
// messages and the limits are those of reading them one after another. Tests switch the helper
// off to compare the two.
extern std::atomic<bool> decodeOnTwoThreads;

// Test seam: the same, with extra formats tried after FLAC and WAV (e.g. one whose reads fail).
using AddSampleFormats = std::function<void (juce::AudioFormatManager&)>;
std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const AddSampleFormats& addFormats,
                                  const StopCheck& stop = {});
} // namespace rbl
