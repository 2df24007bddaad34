#pragma once

#include "processor/AnalysisSnapshot.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace rbl
{
// The saved state's schema: the root element and its attributes, the version marks, the rule that
// decides whether a saved measurement still fits, and the migration of older states. The block
// itself is JUCE's wrapping of the parameter tree's XML (copyXmlToBinary); the parameters are
// "PARAM" children with "id" and "value".
namespace SavedState
{
inline const juce::Identifier rootType { "RBL_STATE" };

// What the state records as the content of the measured drums: the library's content version
// for built-in drums, this one for external drums.
inline constexpr const char* externalContentVersion = "0.1.0-beta.1";
// Raised to 2 when Gravel Shine's range was doubled.
inline constexpr int effectsVersion = 2;
inline constexpr int externalAnalysisVersion = 2;

// Sets the root attributes, always in the same order, over any restored ones: the kit's catalog
// identity, the version marks and the measurement (already fitted to the kit and drum source by
// KickBalanceCoordinator::forSaving).
void writeAttributes (juce::ValueTree& tree, int kitIndex, bool external, const AnalysisSnapshot& measurement);

// The kit a restored state names: the catalog index of its kitId, or nullopt when the attribute
// is missing or names no catalog kit (the caller falls back to the default kit).
std::optional<int> findKit (const juce::ValueTree& tree);

// Room a saved state keeps below the reader's limit for what changes between a restore and the
// next save: the root attributes and the parameters' values written at full precision.
inline constexpr size_t growthAfterRestore = 1024;

// Whether tree, saved as it stands, stays within the reader's limit by growthAfterRestore: a
// state that would not is refused on restore, since the project it is saved into could not be
// opened again.
bool fitsWhenSaved (const juce::ValueTree& tree, size_t maxTextBytes);

// Brings a state written by an older version to today's parameter meanings.
void migrate (juce::ValueTree& tree);

// The measurement a restored state carries, for an instance whose Built-in drums switch now reads
// externalNow. It is valid only when the kit was found and the content version, the drum source
// and (for external drums, which only the FX edition measures) the analysis version all fit;
// otherwise it demands a relearn.
AnalysisSnapshot readMeasurement (const juce::ValueTree& tree, std::optional<int> kit, bool externalNow, bool fxEdition);
} // namespace SavedState
} // namespace rbl
