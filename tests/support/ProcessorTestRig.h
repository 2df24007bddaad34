#pragma once

#include "processor/RumbletProcessor.h"
#include "support/LibraryTestKits.h"

#include <cmath>
#include <memory>
#include <vector>

// A processor of either edition playing a small library that the test writes itself.
namespace rbltest
{
// Every kit: a 60 Hz kick on 35/36, a snare on 38, hats on 42/46 in choke group 1, a crash on
// 49 and a ride on 51 in choke group 2; kit k plays its kick at (k + 1) x 0.1 so kits differ.
// A divisor shortens every sample, for callers that load kits thousands of times.
inline void writePlayingKits (const TestLibrary& library, int lengthDivisor = 1)
{
    constexpr double rate = 48000.0;
    const auto pi = juce::MathConstants<double>::pi;

    for (int kit = 0; kit < 4; ++kit)
    {
        const auto folder = library.kitFolder (kit);
        const float kickLevel = 0.1f * (float) (kit + 1);

        writeAudioFile (folder.getChildFile ("Audio/kick.flac"), 2, 24000 / lengthDivisor, rate, 24,
                        [kickLevel, pi] (int, int i) { return kickLevel * (float) std::sin (2.0 * pi * 60.0 * i / 48000.0); });
        writeAudioFile (folder.getChildFile ("Audio/snare.flac"), 2, 9600 / lengthDivisor, rate, 24,
                        [pi] (int, int i) { return 0.3f * (float) std::exp (-i / 2000.0) * (float) std::sin (2.0 * pi * 900.0 * i / 48000.0); });
        writeAudioFile (folder.getChildFile ("Audio/ring.flac"), 1, 48000 / lengthDivisor, rate, 24,
                        [pi] (int, int i) { return 0.2f * (float) std::sin (2.0 * pi * 3000.0 * i / 48000.0); });

        auto manifest = TestLibrary::manifest (kit);
        auto& regions = *manifest.getProperty ("regions", {}).getArray();

        auto add = [&regions] (const char* file, int note, int choke) {
            auto r = TestLibrary::region (file, note);
            r.getDynamicObject()->setProperty ("choke", choke);
            regions.add (r);
        };

        add ("Audio/kick.flac", 35, 0);
        add ("Audio/kick.flac", 36, 0);
        add ("Audio/snare.flac", 38, 0);
        add ("Audio/ring.flac", 42, 1);
        add ("Audio/ring.flac", 46, 1);
        add ("Audio/ring.flac", 49, 0);
        add ("Audio/ring.flac", 51, 2);
        library.writeManifest (kit, manifest);
    }
}

inline void setParameter (rbl::RumbletProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The processor with its library: the environment points the loader at the test library for
// the processor's whole life.
struct ProcessorRig
{
    ProcessorRig (const TestLibrary& library, bool fx, const juce::String& contentPath = {})
        : content ("RBL_CONTENT_PATH", contentPath.isNotEmpty() ? contentPath : library.contentFolder().getFullPathName()),
          processor (std::make_unique<rbl::RumbletProcessor> (fx))
    {
    }

    void prepare (double rate, int blockSize = 512)
    {
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    int bufferChannels() const
    {
        return juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    }

    // Runs one block; inputs (when given) are copied into the buffer's input channels first.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        processor->processBlock (buffer, midi);
    }

    // Renders numFrames in blocks of blockSize with the given MIDI (positions in the whole
    // render); returns the two output channels.
    juce::AudioBuffer<float> render (int numFrames, int blockSize, const juce::MidiBuffer& allMidi = {})
    {
        juce::AudioBuffer<float> out (2, numFrames);
        juce::AudioBuffer<float> block (bufferChannels(), blockSize);

        for (int start = 0; start < numFrames; start += blockSize)
        {
            const int n = juce::jmin (blockSize, numFrames - start);
            block.setSize (bufferChannels(), n, false, false, true);
            block.clear();

            juce::MidiBuffer midi;
            midi.addEvents (allMidi, start, n, -start);
            process (block, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }

        return out;
    }

    ScopedEnvironmentVariable content;
    std::unique_ptr<rbl::RumbletProcessor> processor;
};
} // namespace rbltest
