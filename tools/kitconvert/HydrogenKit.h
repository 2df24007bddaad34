#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace kitconvert
{
// One velocity layer of a Hydrogen instrument. Velocities are Hydrogen's 0..1 scale.
struct SourceLayer
{
    juce::String fileName; // relative to the kit folder
    double minVelocity = 0.0;
    double maxVelocity = 1.0;
    double gain = 1.0;
    double pitchSemitones = 0.0;
};

struct SourceInstrument
{
    juce::String name;
    double volume = 1.0;
    double gain = 1.0;        // instrument gain times the gain of the component it plays
    double panLeftGain = 1.0; // Hydrogen's channel gains, 0..1
    double panRightGain = 1.0;
    double pitchSemitones = 0.0;
    bool muted = false;
    std::vector<SourceLayer> layers; // in file order: Hydrogen plays the first layer that matches
};

// What a drumkit.xml says, in both the old layout (layers directly in the instrument, pan_L/pan_R)
// and the newer one (instrumentComponent, pan -1..1).
struct SourceKit
{
    juce::File folder;
    juce::String name;
    juce::String author;
    juce::String licence;
    std::vector<SourceInstrument> instruments;
    // Files the converter made of the source (a SoundFont's samples): what each holds.
    std::map<juce::String, juce::String> madeFrom;

    const SourceInstrument* findInstrument (const juce::String& instrumentName) const;
};

// Throws std::runtime_error when the file is missing or is not a Hydrogen drum kit.
SourceKit readHydrogenKit (const juce::File& kitFolder);
} // namespace kitconvert
