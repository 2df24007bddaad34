// Blocks handed straight to the module's audio processor (the render program's fast path) play
// exactly as the same blocks through JUCE's VST3 host: two instances of a built bundle, one fed
// through each, compared to the bit, with controllers and parameter changes in between.
#include "host/DirectBlocks.h"
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
juce::File bundle (bool fx) { return juce::File (juce::String::fromUTF8 (fx ? RUMBLET_FX_BUNDLE : RUMBLET_BUNDLE)); }

// Three short hits, mono and stereo, on notes 36..38.
struct SmallKit : rbltest::TestLibrary
{
    SmallKit()
    {
        auto manifest = TestLibrary::manifest (0);
        for (int h = 0; h < 3; ++h)
        {
            const auto name = "hit" + juce::String (h) + ".flac";
            // A sine that decays to about 2 % by the last frame (e to the -4). Its frequency rises
            // with h, and c shifts the phase by one radian, so left and right differ and swapped
            // channels would show in a comparison.
            rbltest::writeAudioFile (kitFolder (0).getChildFile (name), h == 1 ? 1 : 2, 6000, 48000.0, 24, [h] (int c, int i) {
                return (float) std::exp (-i / 1500.0) * (float) std::sin (0.02 * (h + 1) * i + c);
            });
            manifest.getProperty ("regions", {}).append (TestLibrary::region (name, 36 + h));
        }
        writeManifest (0, manifest);
    }
};

// One run of the comparison: block is the length in frames, blocks how many are played. The test
// moves parameters in blocks 23 and 41, so a shorter run would skip those steps.
struct Case
{
    const char* name;
    bool fx;
    double rate;
    int block, blocks;
};

class HostDirectBlocks : public ::testing::TestWithParam<Case>
{
};

// What block b carries: notes in most, a controller or a parameter move in a few.
juce::MidiBuffer eventsOf (int b, int block)
{
    // Depends on nothing but its arguments, so calling it once per instance gives both the same
    // events.
    juce::MidiBuffer midi;
    // Moves the position through the block and keeps it inside: with 64 frames, block 10 gives 70
    // % 64 = 6.
    const int at = (b * 7) % block;
    if (b % 3 == 0)
        midi.addEvent (juce::MidiMessage::noteOn (10, 36 + b % 3, (juce::uint8) (20 + (b * 13) % 100)), at);
    // Placed on the last frame, where an error in the block's length or offsets would show. The
    // channel varies too, so notes outside channel 10 are compared.
    if (b % 4 == 1)
        midi.addEvent (juce::MidiMessage::noteOn (1 + b % 16, 37, (juce::uint8) 127), block - 1);
    if (b % 5 == 2)
        midi.addEvent (juce::MidiMessage::noteOff (10, 36, (juce::uint8) 64), at);
    if (b % 6 == 3)
        midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 0), 0); // a note-off by another name
    // This event and the one for block 17 are controllers, which DirectBlocks::takes refuses, so
    // those blocks go through JUCE in both instances and the direct path must carry on correctly
    // after them.
    if (b == 11)
        midi.addEvent (juce::MidiMessage::controllerEvent (10, 4, 90), at); // hi-hat pedal
    if (b == 17)
        midi.addEvent (juce::MidiMessage::controllerEvent (10, 123, 0), at); // all notes off
    return midi;
}

// Instance 0 is the reference and always uses processBlock; instance 1 takes the direct path
// wherever it may. Both get the same input, events, transport and parameter moves, so any
// differing sample comes from the path.
TEST_P (HostDirectBlocks, PlayAsThroughJucesHost)
{
    const auto& c = GetParam();
    SmallKit library;
    // Set before the plug-ins load so that they find the small kit. It is declared ahead of the
    // instances and therefore outlives them.
    const rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", library.contentFolder().getFullPathName());
    juce::AudioPluginFormatManager formats;

    std::unique_ptr<juce::AudioPluginInstance> instances[2];
    struct Transport : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    } transports[2];

    for (int i = 0; i < 2; ++i)
    {
        juce::String error;
        instances[i] = rblhost::loadPlugin (formats, bundle (c.fx), c.rate, c.block, error);
        ASSERT_NE (instances[i], nullptr) << error;
        auto& instance = *instances[i];
        // The first letter of the id chooses the value: internalDrums becomes 0 and
        // autoKickBalance 1.
        if (c.fx) // the analysis on, so that the transport counts as well
            for (const auto* id : { "internalDrums", "autoKickBalance" })
                ASSERT_TRUE (rblhost::setParameterFromText (*rblhost::findParameter (instance, id), id[0] == 'i' ? "0" : "1"));
        // Comes before prepareToPlay, so the instance is prepared with its sidechain, and before
        // the channel counts are read for the buffers.
        instance.enableAllBuses();
        instance.setPlayHead (&transports[i]);
        instance.prepareToPlay (c.rate, c.block);
    }

    rblhost::DirectBlocks direct (*instances[1]);
    // Without this check an unusable direct path could not be told from a comparison that really
    // ran.
    ASSERT_TRUE (direct.usable());

    const int channels = juce::jmax (instances[0]->getTotalNumInputChannels(), instances[0]->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffers[2] = { { channels, c.block }, { channels, c.block } };
    int directBlocks = 0;
    float loudest = 0.0f;

    for (int b = 0; b < c.blocks; ++b)
    {
        // A parameter moved between blocks, as automation moves it: that block goes through JUCE.
        const bool moved = b == 0 || b == 23 || b == 41;
        // The transport stops for the last ten blocks, so the change from playing to stopped is
        // compared as well.
        const bool playing = b < c.blocks - 10;
        for (int i = 0; i < 2; ++i)
        {
            auto& buffer = buffers[i];
            // Processing overwrites the buffer, so the inputs are written afresh for each block
            // and each instance.
            buffer.clear();
            // The inputs: on the effect, thumps of 60 Hz twice a second as drums and a 45 Hz bass
            // in the sidechain, for the analysis to learn from while the transport plays.
            for (int ch = 0; ch < instances[i]->getTotalNumInputChannels(); ++ch)
                for (int f = 0; f < c.block; ++f)
                {
                    // Time counts from the start of the run, which keeps the tones continuous over
                    // block borders: at 48 kHz, block 1 of 4096 frames starts at about 0.085 s.
                    const auto t = (double) (b * c.block + f) / c.rate;
                    const auto phase = std::fmod (t, 0.5);
                    const auto x = ch < 2 ? 0.8 * std::exp (-phase * 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * phase)
                                          : 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 45.0 * t);
                    buffer.setSample (ch, f, (float) x);
                }

            if (b == 23)
                rblhost::setParameterFromText (*rblhost::findParameter (*instances[i], "highShelfDb"), "4");
            if (b == 41)
                rblhost::setParameterFromText (*rblhost::findParameter (*instances[i], "reverbAmount"), "3");

            // Each instance gets its own buffer, because processBlock may change the events it is
            // handed.
            auto midi = eventsOf (b, c.block);
            transports[i].info.setBpm (120.0);
            // The cast comes before the multiplication, so the product is computed in 64 bits.
            transports[i].info.setTimeInSamples ((juce::int64) b * c.block);
            transports[i].info.setIsPlaying (playing);
            // Block 0 counts as moved although the loop sets nothing there; the effect's two
            // parameters were set before the loop.
            if (i == 1 && ! moved && rblhost::DirectBlocks::takes (midi))
            {
                direct.process (buffer, midi);
                ++directBlocks;
            }
            else
                instances[i]->processBlock (buffer, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < c.block; ++f)
            {
                loudest = juce::jmax (loudest, std::abs (buffers[0].getSample (ch, f)));
                // Exact equality, with no tolerance. Only the first two channels are compared, and
                // the first mismatch ends the test.
                ASSERT_EQ (buffers[0].getSample (ch, f), buffers[1].getSample (ch, f)) << "block " << b << " channel " << ch << " frame " << f;
            }
    }

    // Two silent outputs would also be equal. Measuring instance 0 is enough, since the samples
    // were just found identical.
    EXPECT_GT (loudest, 0.01f) << "something played";
    // Guards against a run that quietly falls back to JUCE. Of 60 blocks, three are moved and two
    // hold controllers, which leaves 55 direct against a limit of 45.
    EXPECT_GT (directBlocks, c.blocks * 3 / 4) << "most blocks went straight to the module";

    juce::MemoryBlock states[2];
    for (int i = 0; i < 2; ++i)
    {
        instances[i]->getStateInformation (states[i]);
        instances[i]->releaseResources();
        // The transports are declared after the instances and so destroyed first; clearing the
        // pointer keeps an instance from holding a dead play head.
        instances[i]->setPlayHead (nullptr);
    }
    // Equal audio could still hide a parameter change that reached only one instance, so the saved
    // bytes must match too.
    EXPECT_EQ (states[0], states[1]);
}

// The second case runs at a rate other than the kit's 48 kHz, with a block size that is no power
// of two. The effect's 250 blocks of 4096 frames last about 21 s, which gives its analysis
// material. The lambda's names may contain only letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (Editions, HostDirectBlocks,
                          ::testing::Values (Case { "Instrument48kBlock64", false, 48000.0, 64, 60 },
                                             Case { "Instrument44kBlock100", false, 44100.0, 100, 60 },
                                             Case { "FxLearning", true, 48000.0, 4096, 250 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (HostDirectBlocks, TakeNotesOnly)
{
    struct Row
    {
        const char* what;
        juce::MidiMessage message;
        bool taken;
    };
    const std::vector<Row> rows {
        { "note-on", juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), true },
        { "note-off", juce::MidiMessage::noteOff (1, 40, (juce::uint8) 0), true },
        { "note-on at velocity 0", juce::MidiMessage::noteOn (10, 36, (juce::uint8) 0), true },
        { "controller", juce::MidiMessage::controllerEvent (10, 4, 64), false },
        { "pitch bend", juce::MidiMessage::pitchWheel (10, 9000), false },
        { "channel pressure", juce::MidiMessage::channelPressureChange (10, 50), false },
        { "poly pressure", juce::MidiMessage::aftertouchChange (10, 36, 50), false },
        { "program change", juce::MidiMessage::programChange (10, 3), false },
        { "system exclusive", juce::MidiMessage::createSysExMessage ("\x01\x02", 2), false },
    };

    for (const auto& row : rows)
    {
        juce::MidiBuffer midi;
        // An acceptable note goes first, so a check that looked only at the first event would
        // wrongly take the refused rows.
        midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 90), 0);
        midi.addEvent (row.message, 5);
        EXPECT_EQ (rblhost::DirectBlocks::takes (midi), row.taken) << row.what;
    }

    juce::MidiBuffer many;
    EXPECT_TRUE (rblhost::DirectBlocks::takes (many)) << "an empty block";
    // Fills the buffer to exactly 2048 events, the largest count accepted; the single note added
    // afterwards tests the other side of that limit.
    for (int i = 0; i < 2048; ++i)
        many.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 90), 0);
    EXPECT_TRUE (rblhost::DirectBlocks::takes (many)) << "as many notes as JUCE's host passes on";
    many.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 90), 0);
    EXPECT_FALSE (rblhost::DirectBlocks::takes (many)) << "more than JUCE's host passes on";
}
} // namespace
