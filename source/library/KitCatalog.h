#pragma once

#include "core/ParameterTable.h"

#include <juce_core/juce_core.h>
#include <optional>

namespace rbl
{
// The four supplied kits. The index is the kit parameter's choice and a kit's kitIndex; the
// identity is the kit's folder name, its manifest "id" and the saved kitId.
struct KitCatalog
{
    static constexpr int defaultIndex = 0;

    // index must be 0..params::kit.numChoices - 1
    static const char* identity (int index) noexcept;
    static const char* displayName (int index) noexcept;

    static juce::StringArray displayNames();

    // Exact, case-sensitive; nullopt when nothing matches (the caller picks the fallback).
    static std::optional<int> findIdentity (const juce::String& identity);
};
} // namespace rbl
