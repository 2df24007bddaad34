// Audio on a thread of its own while the message thread changes everything it may change. Run
// under ThreadSanitizer (scripts/sanitize.sh thread) this is the race check of the cross-thread
// hand-offs; in the normal run it still shows that nothing crashes, hangs or goes non-finite.
#include "support/EditorTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rbltest;

TEST (Stress, AudioRunsWhileTheMessageThreadChangesEverything)
{
    TestLibrary library, otherLibrary;
    writePlayingKits (library);
    writePlayingKits (otherLibrary);

    EditorRig editorRig (library, false);
    auto& processor = editorRig.processor();
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (editorRig.rig.bufferChannels(), 256);
        juce::MidiBuffer midi;
        midi.ensureSize (64);

        while (! stop.load())
        {
            buffer.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (10, 36 + (blocks.load() % 16), (juce::uint8) 100), 0);
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                if (! std::isfinite (buffer.getMagnitude (c, 0, 256)))
                    ++nonFinite;

            ++blocks;
        }
    });

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    for (int cycle = 0; cycle < 1000; ++cycle)
    {
        editorRig.set (rbl::params::kit.id, (float) (cycle % 4));

        if (cycle % 100 == 50)
            processor.setLibraryFolder ((cycle / 100) % 2 == 0 ? otherLibrary.contentFolder() : library.contentFolder());

        if (cycle % 10 == 3)
            processor.setStateInformation (state.getData(), (int) state.getSize());

        if (cycle % 10 == 7)
            processor.getStateInformation (state);

        if (cycle % 7 == 0)
            processor.requestRelearn();

        if (cycle % 20 == 0)
            editorRig.editor.reset();

        editorRig.tick();

        if (cycle % 3 == 0)
            std::this_thread::yield();
    }

    stop = true;
    audio.join();
    editorRig.editor.reset();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
}
