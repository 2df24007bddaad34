/*
 * Turns a kit folder's drumkit.xml into a SourceKit that can be used without knowing which layout
 * it was written in. Instruments and layers are read top down, an absent number falling back to a
 * neutral value, and both pan notations end as a left and a right gain. A kit that can't be used
 * is reported by an exception, so a returned kit has at least one instrument.
 */
#include "kitconvert/HydrogenKit.h"

#include <stdexcept>

namespace kitconvert
{
namespace
{
juce::String childText (const juce::XmlElement& parent, const char* tag)
{
    if (auto* child = parent.getChildByName (tag))
        return child->getAllSubText().trim();
    return {};
}

// The fallback stands in for a missing or empty tag only; text that isn't a number reads as 0.
double childNumber (const juce::XmlElement& parent, const char* tag, double fallback)
{
    const auto text = childText (parent, tag);
    return text.isEmpty() ? fallback : text.getDoubleValue();
}

SourceLayer readLayer (const juce::XmlElement& xml)
{
    SourceLayer layer;
    layer.fileName = childText (xml, "filename");
    layer.minVelocity = childNumber (xml, "min", 0.0);
    layer.maxVelocity = childNumber (xml, "max", 1.0);
    layer.gain = childNumber (xml, "gain", 1.0);
    layer.pitchSemitones = childNumber (xml, "pitch", 0.0);
    return layer;
}

SourceInstrument readInstrument (const juce::XmlElement& xml)
{
    SourceInstrument instrument;
    instrument.name = childText (xml, "name");
    instrument.volume = childNumber (xml, "volume", 1.0);
    instrument.gain = childNumber (xml, "gain", 1.0);
    instrument.pitchSemitones = childNumber (xml, "pitchOffset", 0.0);
    instrument.muted = childText (xml, "isMuted") == "true";

    // One of the two tags is enough to choose this notation; the other then counts as 1, full
    // level.
    if (xml.getChildByName ("pan_L") != nullptr || xml.getChildByName ("pan_R") != nullptr)
    {
        instrument.panLeftGain = juce::jlimit (0.0, 1.0, childNumber (xml, "pan_L", 1.0));
        instrument.panRightGain = juce::jlimit (0.0, 1.0, childNumber (xml, "pan_R", 1.0));
    }
    else
    {
        // Hydrogen's default pan law for -1..1: the far side drops linearly, the near side stays.
        const auto pan = juce::jlimit (-1.0, 1.0, childNumber (xml, "pan", 0.0));
        // A pan of 0.5 gives left 0.5 and right 1; a pan of 0 leaves both at 1.
        instrument.panLeftGain = pan > 0.0 ? 1.0 - pan : 1.0;
        instrument.panRightGain = pan < 0.0 ? 1.0 + pan : 1.0;
    }

    // Newer kits keep the layers in components; these kits use the first ("Main") component only.
    if (auto* component = xml.getChildByName ("instrumentComponent"))
    {
        // Folded into one figure: an instrument gain of 1.5 with a component gain of 0.8 is stored
        // as 1.2.
        instrument.gain *= childNumber (*component, "gain", 1.0);
        for (auto* layer : component->getChildWithTagNameIterator ("layer"))
            instrument.layers.push_back (readLayer (*layer));
    }
    else
    {
        for (auto* layer : xml.getChildWithTagNameIterator ("layer"))
            instrument.layers.push_back (readLayer (*layer));
    }

    return instrument;
}
} // namespace

// Names must match exactly, and the first of two equal names wins. The pointer refers into
// instruments, so it lasts only while that vector is unchanged.
const SourceInstrument* SourceKit::findInstrument (const juce::String& instrumentName) const
{
    for (const auto& instrument : instruments)
        if (instrument.name == instrumentName)
            return &instrument;
    return nullptr;
}

SourceKit readHydrogenKit (const juce::File& kitFolder)
{
    const auto file = kitFolder.getChildFile ("drumkit.xml");
    if (! file.existsAsFile())
        throw std::runtime_error (("No Hydrogen drum kit at " + kitFolder.getFullPathName()).toStdString());

    auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr || ! xml->hasTagName ("drumkit_info"))
        throw std::runtime_error (("Not a Hydrogen drum kit: " + file.getFullPathName()).toStdString());

    SourceKit kit;
    kit.folder = kitFolder;
    kit.name = childText (*xml, "name");
    kit.author = childText (*xml, "author");
    kit.licence = childText (*xml, "license");
    // Either spelling of the tag is accepted.
    if (kit.licence.isEmpty())
        kit.licence = childText (*xml, "licence");

    if (auto* list = xml->getChildByName ("instrumentList"))
        for (auto* instrument : list->getChildWithTagNameIterator ("instrument"))
            kit.instruments.push_back (readInstrument (*instrument));

    if (kit.instruments.empty())
        throw std::runtime_error (("Hydrogen drum kit without instruments: " + file.getFullPathName()).toStdString());

    return kit;
}
} // namespace kitconvert
