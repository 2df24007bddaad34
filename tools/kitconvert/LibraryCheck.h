#pragma once

#include "kitconvert/SampleConversion.h"

#include <juce_core/juce_core.h>

namespace kitconvert
{
struct KitCheck
{
    bool ok = true;
    juce::StringArray problems;
    int regions = 0;
    int notes = 0;
    int files = 0;
    juce::int64 decodedBytes = 0; // as the plug-in counts it: (frames + 2) x channels x 4
    juce::int64 fileBytes = 0;
    double longestSeconds = 0.0;
    juce::String perNote; // "36:5 38:5 ..." regions per note
};

// Reads a written kit back on its own terms: manifest constants, velocity coverage 1..127 per
// note, the hi-hat choke group, and every FLAC file decoded in full within the plug-in's limits,
// reaching the onset threshold right after the pre-roll and ending on silence.
KitCheck checkKit (const juce::File& contentFolder, int catalogIndex, const CutSettings& cut);

// Loads the kit with the plug-in's own reader when the shared code has it, and compares its
// regions and decoded size with what checkKit found. Returns a one-line summary or the reader's
// error message; empty when the reader is not built in.
juce::String loadWithPluginReader (const juce::File& contentFolder, int catalogIndex, const KitCheck& expected, bool& ok);
} // namespace kitconvert
