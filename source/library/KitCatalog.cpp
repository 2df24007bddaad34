/*
 * Maps a kit index to its texts and back through one constant table, where a row's position is the
 * index, so reordering rows changes which kit an index selects.
 */
#include "library/KitCatalog.h"

namespace rbl
{
namespace
{
struct CatalogEntry
{
    const char* identity;
    const char* displayName;
};

// Too many rows fail to compile; too few leave null texts in the last ones.
constexpr CatalogEntry catalog[params::kit.numChoices] = {
    { "live.studio", "Live Studio" },
    { "live.virtuosity", "Live Soft Beater" },
    { "live.big-rusty", "Live Vintage" },
    { "live.unruly", "Live Raw" },
};
} // namespace

const char* KitCatalog::identity (int index) noexcept
{
    jassert (index >= 0 && index < params::kit.numChoices);
    // Where jassert is compiled out, the clamp keeps the read inside the table: -1 gives row 0.
    return catalog[juce::jlimit (0, params::kit.numChoices - 1, index)].identity;
}

const char* KitCatalog::displayName (int index) noexcept
{
    jassert (index >= 0 && index < params::kit.numChoices);
    return catalog[juce::jlimit (0, params::kit.numChoices - 1, index)].displayName;
}

juce::StringArray KitCatalog::displayNames()
{
    juce::StringArray names;
    for (const auto& entry : catalog)
        names.add (entry.displayName);
    return names;
}

std::optional<int> KitCatalog::findIdentity (const juce::String& identityText)
{
    // Display names are not searched, so "Live Studio" gives nullopt while "live.studio" gives 0.
    for (int i = 0; i < params::kit.numChoices; ++i)
        if (identityText == catalog[i].identity)
            return i;
    return std::nullopt;
}
} // namespace rbl
