#pragma once

#include "editor/RumbletEditor.h"
#include "support/ProcessorTestRig.h"

#include <cmath>
#include <memory>

// A processor of either edition with its editor, driven headless: blocks run through the real
// processor and the editor's timer callback is called by hand.
namespace rbltest
{
// Writes a learned correction into the processor's own saved state and restores it, as
// reopening a project does.
inline void restoreMeasurement (rbl::RumbletProcessor& processor, float learnedDb)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("learnedDb", learnedDb);
    xml->setAttribute ("learnedValid", true);
    xml->setAttribute ("needsRelearn", false);

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    processor.setStateInformation (changed.getData(), (int) changed.getSize());
}

struct EditorRig
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 480;

    // contentPath empty: the test library; otherwise that folder (e.g. a missing one).
    EditorRig (const TestLibrary& library, bool fx, const juce::String& contentPath = {})
        : scopedHome ("HOME", home.get().getFullPathName()),
          rig (library, fx, contentPath)
    {
        rig.prepare (rate, blockSize);
    }

    ~EditorRig()
    {
        editor.reset();                                         // the editor never outlives its processor
        rig.processor->getLoader().waitForLocationSave (10000); // into this rig's home, before it goes
    }

    rbl::RumbletProcessor& processor() { return *rig.processor; }

    void set (const char* id, float value) { setParameter (*rig.processor, id, value); }

    // Runs whole blocks: a 55 Hz bass on the sidechain when asked, and kicks every half second
    // (note 36 for the built-in drums, a decaying 60 Hz burst on the FX edition's drum input).
    void play (double seconds, bool bass = false, bool kicks = false)
    {
        const bool fx = rig.processor->isFxEdition();
        const int bassChannel = fx ? 2 : 0;
        const auto pi = juce::MathConstants<double>::pi;
        juce::AudioBuffer<float> block (rig.bufferChannels(), blockSize);

        for (int b = 0; b < (int) (seconds * rate / blockSize); ++b)
        {
            block.clear();
            juce::MidiBuffer midi;

            for (int i = 0; i < blockSize; ++i)
            {
                const int frame = playedFrames + i;

                if (bass)
                    for (int c = bassChannel; c < bassChannel + 2; ++c)
                        block.setSample (c, i, 0.3f * (float) std::sin (2.0 * pi * 55.0 * frame / rate));

                if (kicks && fx)
                {
                    const int since = frame % (int) (rate / 2);
                    const auto kick = 0.8f * (float) std::exp (-since / 4000.0) * (float) std::sin (2.0 * pi * 60.0 * since / rate);
                    block.setSample (0, i, kick);
                    block.setSample (1, i, kick);
                }
            }

            if (kicks && ! fx && playedFrames % (int) (rate / 2) < blockSize)
                midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 110), 0);

            rig.process (block, midi);
            playedFrames += blockSize;
        }
    }

    // A block of no frames still takes over controls and publishes the analysis.
    void publish()
    {
        juce::AudioBuffer<float> empty (rig.bufferChannels(), 0);
        juce::MidiBuffer midi;
        rig.process (empty, midi);
    }

    rbl::RumbletEditor& open()
    {
        if (editor == nullptr)
            editor = std::make_unique<rbl::RumbletEditor> (*rig.processor);

        return *editor;
    }

    // One timer tick, as the editor's 15 Hz timer would run it.
    rbl::RumbletEditor& tick()
    {
        open().timerCallback();
        return *editor;
    }

    TemporaryFolder home;
    ScopedEnvironmentVariable scopedHome;
    ProcessorRig rig;
    std::unique_ptr<rbl::RumbletEditor> editor;
    int playedFrames = 0;
};
} // namespace rbltest
