/*
 * Stamps a parameter tree with the root attributes of a saved project and, on restore, decides
 * whether the measurement it carries still counts. For a save, the processor copies its tree, lets
 * writeAttributes mark it and turns it into XML. For a restore, it calls findKit and migrate,
 * fills in missing parameters, lets fitsWhenSaved refuse an oversized tree, and calls
 * readMeasurement only once the new state is in place, because the result depends on how the drum
 * switch reads by then. No state is kept here; everything travels in the tree.
 */
#include "processor/SavedState.h"

#include "core/ParameterTable.h"
#include "library/KitCatalog.h"
#include "library/LibraryConfig.h"

namespace rbl
{
namespace SavedState
{
namespace
{
namespace Attributes
{
const juce::Identifier kitId { "kitId" };
const juce::Identifier contentVersion { "contentVersion" };
const juce::Identifier effectsVersion { "effectsVersion" };
const juce::Identifier externalSource { "externalSource" };
const juce::Identifier externalAnalysisVersion { "externalAnalysisVersion" };
const juce::Identifier learnedDb { "learnedDb" };
const juce::Identifier learnedValid { "learnedValid" };
const juce::Identifier needsRelearn { "needsRelearn" };
} // namespace Attributes

const char* contentVersionFor (bool external) noexcept
{
    return external ? externalContentVersion : rbl::libraryContentVersion;
}
} // namespace

void writeAttributes (juce::ValueTree& tree, int kitIndex, bool external, const AnalysisSnapshot& measurement)
{
    using namespace Attributes;
    // Setting a property that is already present keeps its old position, so the removal below is
    // what makes the order hold. An attribute added to the calls further down belongs in this list
    // too.
    const juce::Identifier order[] = { kitId, contentVersion, Attributes::effectsVersion, externalSource,
                                       Attributes::externalAnalysisVersion, learnedDb, learnedValid, needsRelearn };

    // Restored attributes may sit in another order; saving always writes them in this one.
    for (const auto& attribute : order)
        tree.removeProperty (attribute, nullptr);

    tree.setProperty (kitId, KitCatalog::identity (kitIndex), nullptr);
    tree.setProperty (contentVersion, contentVersionFor (external), nullptr);
    // The key and the version number share one name, and the using-directive makes both visible:
    // without the qualifiers the name would be ambiguous.
    tree.setProperty (Attributes::effectsVersion, SavedState::effectsVersion, nullptr);
    tree.setProperty (externalSource, external, nullptr);
    tree.setProperty (Attributes::externalAnalysisVersion, SavedState::externalAnalysisVersion, nullptr);
    tree.setProperty (learnedDb, measurement.learnedValid ? (double) measurement.learnedDb : 0.0, nullptr);
    tree.setProperty (learnedValid, measurement.learnedValid, nullptr);
    tree.setProperty (needsRelearn, measurement.needsRelearn, nullptr);
}

std::optional<int> findKit (const juce::ValueTree& tree)
{
    return KitCatalog::findIdentity (tree.getProperty (Attributes::kitId).toString());
}

bool fitsWhenSaved (const juce::ValueTree& tree, size_t maxTextBytes)
{
    const auto xml = tree.createXml();

    if (xml == nullptr)
        return false;

    // As copyXmlToBinary writes it.
    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat().singleLine());
    // With a limit of 10000 bytes, text of up to 8976 passes. Adding on the left avoids the
    // unsigned wrap that a subtraction would give for a limit below 1024.
    return text.getDataSize() + growthAfterRestore <= maxTextBytes;
}

// A missing effectsVersion reads as 0 and so counts as old. The attribute itself is not raised
// here, so a second call on the same tree would halve the value again: 6 becomes 3, then 1.5.
void migrate (juce::ValueTree& tree)
{
    // Gravel Shine's range was doubled in effects version 2.
    if ((int) tree.getProperty (Attributes::effectsVersion) < SavedState::effectsVersion)
    {
        for (auto child : tree)
            if (child.getProperty ("id").toString() == rbl::params::highShelfDb.id)
                child.setProperty ("value", (double) ((float) child.getProperty ("value") * 0.5f), nullptr);
    }
}

AnalysisSnapshot readMeasurement (const juce::ValueTree& tree, std::optional<int> kit, bool externalNow, bool fxEdition)
{
    using namespace Attributes;

    const bool savedExternal = (bool) tree.getProperty (externalSource);
    const auto savedContent = tree.getProperty (contentVersion).toString();
    const bool compatible = kit.has_value()
                         && savedContent == contentVersionFor (externalNow)
                         && savedExternal == externalNow
                         && (! externalNow
                             || (fxEdition && (int) tree.getProperty (Attributes::externalAnalysisVersion) == SavedState::externalAnalysisVersion));

    AnalysisSnapshot snapshot;
    // The number is copied even when it no longer fits; learnedValid tells whether it may be used.
    snapshot.learnedDb = (float) tree.getProperty (learnedDb);
    snapshot.learnedValid = compatible && (bool) tree.getProperty (learnedValid);
    snapshot.needsRelearn = (bool) tree.getProperty (needsRelearn) || ! compatible;
    snapshot.kitIndex = kit.value_or (KitCatalog::defaultIndex);
    snapshot.external = externalNow;
    return snapshot;
}
} // namespace SavedState
} // namespace rbl
