#pragma once

#include "library/DrumKit.h"
#include "library/SampleDecoding.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace rbl
{
// The kits the instances of a process share. Every loader holds the table, so it lives as long
// as one of them does (one left stuck on a share that stopped answering included).
class SharedKitTable;

// [any thread] The process's table, made when no loader holds one.
std::shared_ptr<SharedKitTable> sharedKitTable();

// [loader thread] readKit, with one decoded copy of a kit for every instance in the process:
// instances that ask for a kit whose files (manifest and samples: which files, their sizes, when
// written) are those of a kit another instance holds get a copy of its regions that shares its
// samples, without reading a sample file. An edited kit is read again. While one instance
// decodes a kit, the others asking for the same one wait for it (stop is asked meanwhile) rather
// than decode it too.
std::unique_ptr<DrumKit> readSharedKit (SharedKitTable& table, const juce::File& contentFolder, int kitIndex, const StopCheck& stop);

// How many kits the table holds decoded now, for tests and benchmarks.
int sharedKitsHeld (SharedKitTable& table);
} // namespace rbl
