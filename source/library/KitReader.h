#pragma once

#include <juce_core/juce_core.h>

#include "library/DrumKit.h"
#include "library/SampleDecoding.h"

#include <memory>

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
} // namespace rbl
