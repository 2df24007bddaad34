#pragma once

#include "library/DrumKit.h"
#include "library/SampleDecoding.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace rbl
{
// [loader thread] readKit, with one decoded copy of a kit for every instance in the process:
// instances that ask for a kit whose files (manifest and samples: which files, their sizes, when
// written) are those of a kit another instance holds get a copy of its regions that shares its
// samples, without reading a sample file. An edited kit is read again. While one instance
// decodes a kit, the others asking for the same one wait for it (stop is asked meanwhile) rather
// than decode it too.
std::unique_ptr<DrumKit> readSharedKit (const juce::File& contentFolder, int kitIndex, const StopCheck& stop);

// How many kits the process holds decoded now, for tests and benchmarks.
int sharedKitsHeld();
} // namespace rbl
