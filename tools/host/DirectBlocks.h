#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Blocks sent straight to the audio processor of a module loaded through JUCE's VST3 hosting.
//
// JUCE's host walks the flags of every parameter the module exposes on every block (2,087 for
// the instrument, most of them its wrapper's MIDI-controller parameters), which in small blocks
// costs about as much as the plug-in's own work. A block that carries no parameter change and
// only note events needs none of that: it is handed over here exactly as JUCE's host hands it
// (the same buses, channel pointers, notes and transport), so what the plug-in computes is the
// same to the bit. Every other block still goes through the JUCE instance.
namespace rblhost
{
class DirectBlocks
{
public:
    // Usable when the instance is a VST3 one with every bus enabled; see usable().
    explicit DirectBlocks (juce::AudioPluginInstance& instance);
    ~DirectBlocks();

    DirectBlocks (const DirectBlocks&) = delete;
    DirectBlocks& operator= (const DirectBlocks&) = delete;

    bool usable() const noexcept;

    // True when the block's events are all note-ons and note-offs that JUCE's host would pass on
    // as they are (no controller, which it turns into a parameter change, and not too many).
    static bool takes (const juce::MidiBuffer& midi) noexcept;

    // Processes one prepared block as JUCE's VST3 host does, the MIDI it returns cleared. Call
    // only when usable(), takes (midi) and no parameter change is waiting for the module.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

private:
    struct Module;
    juce::AudioPluginInstance& instance;
    std::unique_ptr<Module> module;
};
} // namespace rblhost
