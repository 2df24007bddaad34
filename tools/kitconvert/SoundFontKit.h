#pragma once

#include "kitconvert/HydrogenKit.h"

namespace kitconvert
{
// A preset of a SoundFont 2 drum font as a source kit: one instrument per key, named "key N",
// whose layers are the key's zones. The zones' samples are written as WAV files into
// extractFolder, which becomes the kit's folder. Throws std::runtime_error (the reader's refusals
// included) when the font or the preset cannot be used.
SourceKit readSoundFontKit (const juce::File& font, int bank, int program, const juce::File& extractFolder);
} // namespace kitconvert
