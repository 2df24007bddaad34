#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// What a VST3 host sees of a built bundle: loaded through JUCE's VST3 hosting, the same path a
// DAW takes, plus the module's factory read directly through its exported entry point.
namespace rblhost
{
struct ClassInfo
{
    juce::String category;
    juce::String name;
    juce::String subCategories;
    juce::String vendor;
    juce::String version;
    juce::String sdkVersion;
    juce::uint32 classFlags = 0;
    juce::int32 cardinality = 0;
    std::array<juce::uint32, 4> classId {};
};

struct FactoryInfo
{
    juce::String vendor;
    juce::String url;
    juce::String email;
    juce::int32 flags = 0;
    std::vector<ClassInfo> classes;
    juce::StringArray exports; // module entry points found
};

// The shared library inside a bundle (Contents/<arch>-linux/<name>.so, or the .vst3 file on Windows).
juce::File moduleBinaryOf (const juce::File& bundle);

// Opens the module, calls its entry function and reads every class of its factory.
std::optional<FactoryInfo> readFactory (const juce::File& bundle, juce::String& error);

// Loads the bundle's first plug-in the way a DAW does, prepared at the given rate and block size.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error);

// The bus, MIDI and parameter view of a loaded plug-in, as plain text.
juce::String describeInstance (juce::AudioPluginInstance& instance);
juce::String describeFactory (const FactoryInfo& factory);

// The plug-in's own state block inside the state that JUCE's VST3 hosting saves (which wraps the
// component and controller states in XML); an empty block when there is none.
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState);

// The raw tail the VST3 component reports, in samples, at the rate it was prepared with.
std::optional<juce::uint32> tailSamplesOf (juce::AudioPluginInstance& instance);
} // namespace rblhost
