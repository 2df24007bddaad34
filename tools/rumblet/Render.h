#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

// An offline render through a built bundle, as a DAW's export runs it: the plug-in loaded through
// JUCE's VST3 hosting, a transport playing from the start, MIDI and recordings fed block by block
// and every block handed on at once, so memory stays the same however long the render. Blocks of
// notes alone skip JUCE's per-block parameter walk (rblhost::DirectBlocks), to the same bits.
namespace rumblet
{
enum class RenderLength
{
    untilQuiet, // the inputs, then until the output has been quiet for a while (capped)
    fixedTail,  // the inputs plus a fixed tail
    fixedTotal  // a fixed length
};

// Below this the output counts as quiet, and this long it must stay so before a render ends.
constexpr float quietLevelDb = -90.0f;
constexpr double quietSeconds = 0.1;
constexpr double defaultMaxTailSeconds = 60.0;

struct RenderJob
{
    juce::File plugin, midi, drums, bass, loadState;
    double sampleRate = 48000.0;
    int blockSize = 512;
    RenderLength length = RenderLength::untilQuiet;
    double seconds = 0.0; // the tail for fixedTail, the whole render for fixedTotal
    double maxTailSeconds = defaultMaxTailSeconds;
    std::vector<std::pair<juce::String, juce::String>> parameters; // plug-in IDs and values, applied in order

    // A parameter moved during the render, as a host's automation lane moves it between blocks:
    // set just before the block that holds its time.
    struct Change
    {
        double seconds;
        juce::String id, value;
    };
    std::vector<Change> changes; // applied in time order, and in this order at one time
    bool progress = false;
    bool allowMissingKit = false;                             // else a render with built-in drums fails when its kit does not load
    std::function<void (juce::AudioPluginInstance&)> onReady; // called once the parameters are set
};

// Receives the output, two channels, a block at a time.
struct RenderSink
{
    virtual ~RenderSink() = default;
    virtual void write (const juce::AudioBuffer<float>& block, int frames) = 0;
};

struct RenderResult
{
    juce::String pluginName;
    juce::int64 frames = 0;
    juce::int64 inputFrames = 0; // how far the MIDI and the recordings reach
    bool tailCapped = false;     // untilQuiet stopped at the cap, not in quiet
    std::array<float, 2> peak {};
    std::array<float, 2> rms {};
    juce::MemoryBlock state; // what the host saves after the render
    bool autoKickBalanceOn = false;
};

// Throws Failure when a file, the plug-in or a parameter is wrong. Needs JUCE initialised for GUI
// use (the hosted editor classes), as a ScopedJuceInitialiser_GUI does.
RenderResult render (const RenderJob& job, RenderSink& sink);

// Streams to a WAV file: 32-bit float or 16 / 24-bit integer.
class WavFileSink : public RenderSink
{
public:
    WavFileSink (const juce::File& file, double sampleRate, int bits);
    ~WavFileSink() override;

    void write (const juce::AudioBuffer<float>& block, int frames) override;
    void finish(); // closes the file; without it the file is removed

private:
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

// Keeps the whole render, for short renders that are measured afterwards.
class BufferSink : public RenderSink
{
public:
    void write (const juce::AudioBuffer<float>& block, int frames) override;
    juce::AudioBuffer<float> audio() const;

private:
    std::array<std::vector<float>, 2> channels;
};
} // namespace rumblet
