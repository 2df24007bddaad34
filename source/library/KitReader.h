#pragma once

#include <juce_core/juce_core.h>

#include "library/DrumKit.h"
#include "library/SampleDecoding.h"

#include <memory>
#include <optional>
#include <string>

namespace rbl
{
// [loader thread] Reads the folder of catalog kit kitIndex (0..3) inside contentFolder: checks
// its "kit.json" and decodes every sample file it names completely into memory (FLAC or WAV).
// Throws std::runtime_error with a message meant for the user when anything is wrong; a failed
// read frees everything it built. stop is asked between and within sample files; when it says
// so, the read throws LoadStopped. With two decoding threads a helper decodes files ahead of the
// calling thread; the kit, the messages and the limits are those of reading them one after
// another.
std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const StopCheck& stop = {},
                                  int decodingThreads = 2);

// [loader thread] What a read of that kit would read, as text: the manifest's and every sample
// file's stamp (which file, its size, when written). Equal texts read equal kits. nullopt when
// the read would fail, or a file is not a regular one.
std::optional<std::string> kitStamp (const juce::File& contentFolder, int kitIndex);
} // namespace rbl
