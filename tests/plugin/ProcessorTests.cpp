/*
 * Drives whole processors, as instrument and as effect, through audio blocks and checks sound,
 * voices, balance status, loading and real-time behaviour. A test normally sets parameters or
 * buses, calls prepare, then sends buffers and MIDI through process or render. The buffer is
 * worked on in place, input going in and output coming back, so loops clear or refill it before
 * the next block. A kit change needs a block to request it, a wait on the loader, and another
 * block to take it over. The ceiling test stands apart and calls limitTo on plain vectors.
 */
#include "support/ProcessorTestRig.h"

#include "dsp/Ceiling.h"
#include "dsp/KickBalanceAnalyzer.h"
#include "processor/ProcessorConfig.h"
#include "support/RealtimeGuard.h"
#include "support/VectorPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

using namespace rbltest;

namespace
{
// The largest absolute sample over all channels in the frames from start up to, but not including,
// start + length. The range must lie inside the buffer.
float peak (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    float result = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        result = juce::jmax (result, buffer.getMagnitude (c, start, length));
    return result;
}

// Builds note-ons for channel 10 at frame positions. MidiBuffer keeps events sorted by position,
// so the pairs may be listed in any order.
juce::MidiBuffer notes (std::initializer_list<std::pair<int, int>> positionAndNote, int velocity = 127)
{
    juce::MidiBuffer midi;
    for (const auto& [position, note] : positionAndNote)
        midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) velocity), position);
    return midi;
}

class ProcessorCycle : public ::testing::Test
{
protected:
    ProcessorCycle() { writePlayingKits (library); }
    TestLibrary library;
};

TEST_F (ProcessorCycle, NotesSoundAtTheirFrameAndNeverAfterTheBlock)
{
    ProcessorRig rig (library, false);
    rig.prepare (48000.0, 300);
    // prepare has already brought kit 0 in, so the note can sound in the very first block without
    // waiting for the loader.
    ASSERT_EQ (rig.processor->getPublishedKitIndex(), 0);

    juce::AudioBuffer<float> block (2, 300);
    block.clear();
    juce::MidiBuffer midi;
    // The block holds frames 0 to 299, so 200 lies inside it, while 300 is the first position past
    // its end.
    midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 127), 200);
    midi.addEvent (juce::MidiMessage::noteOn (10, 49, (juce::uint8) 127), 300); // after the block
    midi.addEvent (juce::MidiMessage::noteOn (10, 49, (juce::uint8) 127), 512);
    rig.process (block, midi);

    EXPECT_EQ (peak (block, 0, 200), 0.0f);
    EXPECT_EQ (block.getSample (0, 200), 0.0f); // the snare starts at a zero crossing
    EXPECT_GT (peak (block, 201, 99), 0.0f);
    // The events past the end are dropped with the rest: process leaves the buffer empty, so
    // nothing carries over to the next call.
    EXPECT_TRUE (midi.isEmpty());

    // Only the snare rings: the crash (3 kHz) never started.
    EXPECT_EQ (rig.processor->getEngine().getActiveVoiceCount(), 1);
}

TEST_F (ProcessorCycle, BlockSizeChangesNothingFrameByFrame)
{
    // Positions are chosen around block borders: 299 and 300 are the last and first frames of
    // neighbouring 300-frame blocks, and 2047 is the last frame of the 32nd block of 64.
    const auto groove = notes ({ { 0, 36 }, { 150, 42 }, { 299, 38 }, { 300, 46 }, { 555, 36 }, { 1000, 49 }, { 1201, 42 }, { 2047, 38 } }, 100);

    juce::AudioBuffer<float> renders[3];
    const int blockSizes[] = { 300, 64, 1 };

    for (int i = 0; i < 3; ++i)
    {
        // A new processor for each size, with equal settings made before prepare, so the block
        // size is the only difference between the renders.
        ProcessorRig rig (library, false);
        setParameter (*rig.processor, rbl::params::reverbAmount.id, 6.0f);
        setParameter (*rig.processor, rbl::params::highShelfDb.id, -2.0f);
        rig.prepare (44100.0, blockSizes[i]);
        renders[i] = rig.render (6000, blockSizes[i], groove);
    }

    for (int i = 1; i < 3; ++i)
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 6000; ++f)
                ASSERT_EQ (renders[0].getSample (c, f), renders[i].getSample (c, f)) << "block " << blockSizes[i] << " frame " << f;

    // Three silent renders would agree as well, so this makes sure there was something to compare.
    EXPECT_GT (peak (renders[0], 0, 6000), 0.01f);
}

TEST_F (ProcessorCycle, ZeroFrameBlocksTakeOverAReadyKitAndPublish)
{
    ProcessorRig rig (library, true);
    rig.prepare (48000.0);
    // The effect starts with its built-in drums off, so prepare brings in no kit and the index
    // stays -1.
    EXPECT_EQ (rig.processor->getPublishedKitIndex(), -1);

    setParameter (*rig.processor, rbl::params::internalDrums.id, 1.0f);
    setParameter (*rig.processor, rbl::params::kit.id, 2.0f);

    // Four channels, the effect's two stereo inputs, but no frames: kit handling must not depend
    // on there being audio to fill.
    juce::AudioBuffer<float> empty (4, 0);
    juce::MidiBuffer midi;
    rig.process (empty, midi); // requests kit 2
    ASSERT_TRUE (rig.processor->getLoader().waitForKit (10000));
    rig.process (empty, midi); // takes it over: no kit sounded before, so no fade

    EXPECT_EQ (rig.processor->getPublishedKitIndex(), 2);
}

struct MidiCase
{
    const char* name;
    // The raw message as a host would send it. It is added without a MidiMessage helper, so the
    // status byte and its channel are exactly those in the table.
    std::vector<juce::uint8> bytes;
    std::vector<int> fadingNotes; // of the ringing 42 (group 1), 49 (none), 51 (group 2)
    // True when the event adds a fourth voice to the three that already ring.
    bool startsVoice;
};

class MidiDispatch : public ProcessorCycle, public ::testing::WithParamInterface<MidiCase>
{};

TEST_P (MidiDispatch, FollowsTheEventTable)
{
    const auto& c = GetParam();
    ProcessorRig rig (library, false);
    rig.prepare (48000.0, 64);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    // One voice from group 1, one from no group and one from group 2, so an event that fades a
    // single group can be told from one that fades everything. The event itself comes in the next
    // block, when all three are ringing.
    auto ringing = notes ({ { 0, 42 }, { 0, 49 }, { 0, 51 } });
    rig.process (block, ringing);
    ASSERT_EQ (rig.processor->getEngine().getActiveVoiceCount(), 3);

    juce::MidiBuffer midi;
    midi.addEvent (c.bytes.data(), (int) c.bytes.size(), 10);
    block.clear();
    rig.process (block, midi);
    EXPECT_TRUE (midi.isEmpty());

    const auto& engine = rig.processor->getEngine();
    int sounding = 0;
    for (int slot = 0; slot < engine.getActiveVoiceCount(); ++slot)
    {
        const auto& voice = engine.getVoice (slot);
        // A slot may hold no sample; it is skipped and does not count as sounding.
        if (voice.sample == nullptr)
            continue;

        ++sounding;
        // Checked in both directions: a listed note must be fading, and one that is not listed
        // must not be. Fading voices still count as sounding here, since the event falls just
        // before the end of a 64-frame block.
        const bool shouldFade = std::find (c.fadingNotes.begin(), c.fadingNotes.end(), voice.note) != c.fadingNotes.end();
        EXPECT_EQ (voice.fadeStep > 0.0f, shouldFade) << c.name << ": note " << voice.note;
    }

    EXPECT_EQ (sounding, c.startsVoice ? 4 : 3) << c.name;
}

// The status byte's low digit is the channel counted from 0, so 0x99 is a note-on for channel 10
// and 0x90 one for channel 1; both are obeyed. Controller 4 fades the group 1 note above 100 but
// not at 100, pressure fades its own note from 1 upwards, and controllers 120 and 123 fade all
// three. A note-off fades nothing, and a note-on with velocity 0 starts nothing.
INSTANTIATE_TEST_SUITE_P (
    Events, MidiDispatch,
    ::testing::Values (
        MidiCase { "note_on_velocity_0", { 0x99, 38, 0 }, {}, false },
        MidiCase { "note_on_velocity_1", { 0x99, 38, 1 }, {}, true },
        MidiCase { "note_off", { 0x89, 42, 64 }, {}, false },
        MidiCase { "note_on_other_channel", { 0x90, 38, 90 }, {}, true },
        MidiCase { "pedal_100", { 0xb9, 4, 100 }, {}, false },
        MidiCase { "pedal_101", { 0xb9, 4, 101 }, { 42 }, false },
        MidiCase { "pedal_0", { 0xb9, 4, 0 }, {}, false },
        MidiCase { "pedal_127_other_channel", { 0xb0, 4, 127 }, { 42 }, false },
        MidiCase { "poly_pressure_0", { 0xa9, 49, 0 }, {}, false },
        MidiCase { "poly_pressure_1", { 0xa9, 49, 1 }, { 49 }, false },
        MidiCase { "poly_pressure_127_group_1", { 0xa9, 42, 127 }, { 42 }, false },
        MidiCase { "all_notes_off", { 0xb9, 123, 0 }, { 42, 49, 51 }, false },
        MidiCase { "all_sound_off", { 0xb0, 120, 0 }, { 42, 49, 51 }, false },
        MidiCase { "other_controller", { 0xb9, 7, 127 }, {}, false },
        MidiCase { "pitch_bend", { 0xe9, 0, 127 }, {}, false },
        MidiCase { "program_change", { 0xc9, 3 }, {}, false },
        MidiCase { "sysex_skipped", { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }, {}, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Layer borders by the velocity byte, as a host sends it: note 38 has a soft layer 1..63 and a
// loud one 64..127, told apart by their lengths. Kit 0 plays the normalised law (v / 127), kit 1
// the layer law (the square root of v over the top of its layer).
TEST (MidiVelocity, PicksTheLayerAtItsBordersAndFollowsTheKitsLaw)
{
    // The two lengths must differ, because the frame count is what later shows which file a voice
    // plays.
    constexpr int softFrames = 300, loudFrames = 400;
    TestLibrary library;

    for (int kit = 0; kit < 2; ++kit)
    {
        const auto folder = library.kitFolder (kit);
        writeAudioFile (folder.getChildFile ("Audio/soft.flac"), 1, softFrames, 48000.0, 24, [] (int, int) { return 0.25f; });
        writeAudioFile (folder.getChildFile ("Audio/loud.flac"), 1, loudFrames, 48000.0, 24, [] (int, int) { return 0.5f; });

        auto manifest = TestLibrary::manifest (kit);
        if (kit == 1)
            manifest.getDynamicObject()->setProperty ("velocityMode", "layers");

        // A juce::var shares its array by reference, so regions added here are part of the
        // manifest when it is written below.
        auto& regions = *manifest.getProperty ("regions", {}).getArray();
        regions.add (TestLibrary::region ("Audio/soft.flac", 38, 1, 63));
        regions.add (TestLibrary::region ("Audio/loud.flac", 38, 64, 127));
        library.writeManifest (kit, manifest);
    }

    // Velocities on both sides of the border between 63 and 64, and both ends of the range.
    const struct
    {
        int velocity;
        bool loud;
    } cases[] = { { 1, false }, { 62, false }, { 63, false }, { 64, true }, { 65, true }, { 127, true } };

    for (int kit = 0; kit < 2; ++kit)
    {
        ProcessorRig rig (library, false);
        // Chosen before prepare, so this kit is current from the start and no changeover between
        // kits takes part.
        setParameter (*rig.processor, rbl::params::kit.id, (float) kit);
        rig.prepare (48000.0, 64);
        const auto& engine = rig.processor->getEngine();
        ASSERT_EQ (engine.getCurrentKitIndex(), kit);

        juce::AudioBuffer<float> block (2, 64);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "kit " << kit << ", velocity " << c.velocity);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) c.velocity), 0);
            block.clear();
            rig.process (block, midi);

            ASSERT_EQ (engine.getActiveVoiceCount(), 1);
            const auto& voice = engine.getVoice (0);
            // The loaded sample has two frames more than its file, so the soft layer shows as 302
            // and the loud one as 402.
            EXPECT_EQ (voice.sample->getNumFrames(), (c.loud ? loudFrames : softFrames) + 2);

            // Velocity 64 tells the laws apart: kit 0 gives 64 / 127, about 0.504, while kit 1
            // gives the square root of it, about 0.710. Velocity 63 is the top of the soft layer,
            // so kit 1 plays it at exactly 1.
            const auto top = c.loud ? 127.0f : 63.0f;
            EXPECT_FLOAT_EQ (voice.gain, kit == 0 ? (float) c.velocity / 127.0f : std::sqrt ((float) c.velocity / top));

            // Both samples end within the next blocks, so the next note starts in slot 0 again.
            for (int i = 0; i < 8 && engine.getActiveVoiceCount() > 0; ++i)
            {
                // The longer sample has 402 frames; the first block and up to eight more of 64
                // cover 576, which is enough to let it end.
                juce::MidiBuffer none;
                block.clear();
                rig.process (block, none);
            }
            ASSERT_EQ (engine.getActiveVoiceCount(), 0);
        }
    }
}

TEST_F (ProcessorCycle, FxPassesTheDrumInputThroughBitExactWhenNeutral)
{
    for (const bool monoDrums : { false, true })
    {
        ProcessorRig rig (library, true);
        auto layout = rig.processor->getBusesLayout();
        if (monoDrums)
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        // The layout has to be accepted before prepare, and bufferChannels is read after both so
        // that it fits the mono case too.
        ASSERT_TRUE (rig.processor->setBusesLayout (layout));
        rig.prepare (48000.0, 300);

        // A fixed seed gives the same noise on every run, so a mismatch can be repeated.
        juce::Random random (7);
        juce::AudioBuffer<float> block (rig.bufferChannels(), 300);
        juce::AudioBuffer<float> expected (2, 300);

        for (int b = 0; b < 20; ++b)
        {
            block.clear();
            const int drumChannels = monoDrums ? 1 : 2;
            for (int c = 0; c < drumChannels; ++c)
                for (int i = 0; i < 300; ++i)
                    block.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            // Taken before process overwrites the block. For a mono drum bus jmin (c, 0) is 0 for
            // both sides, so left and right are each expected to equal the single input channel.
            for (int c = 0; c < 2; ++c)
                expected.copyFrom (c, 0, block, juce::jmin (c, drumChannels - 1), 0, 300);

            juce::MidiBuffer midi;
            rig.process (block, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 300; ++i)
                    ASSERT_EQ (block.getSample (c, i), expected.getSample (c, i)) << "mono " << monoDrums << " block " << b;
        }
    }
}

TEST_F (ProcessorCycle, FxWithBuiltInDrumsOnIgnoresTheDrumInput)
{
    ProcessorRig rig (library, true);
    setParameter (*rig.processor, rbl::params::internalDrums.id, 1.0f);
    rig.prepare (48000.0, 256);
    ASSERT_EQ (rig.processor->getPublishedKitIndex(), 0);

    juce::AudioBuffer<float> block (4, 256);
    block.clear();
    // A loud constant level on the left drum input with no notes at all: any trace of the input
    // would show as a non-zero output.
    for (int i = 0; i < 256; ++i)
        block.setSample (0, i, 0.9f);

    juce::MidiBuffer midi;
    rig.process (block, midi);
    EXPECT_EQ (peak (block, 0, 256), 0.0f);
}

TEST_F (ProcessorCycle, InstrumentWithDrumsOffPlaysOnlyAReverbTail)
{
    ProcessorRig rig (library, false);
    setParameter (*rig.processor, rbl::params::reverbAmount.id, 10.0f);
    rig.prepare (48000.0, 512);

    auto ringing = rig.render (4800, 512, notes ({ { 0, 38 } }));
    EXPECT_GT (peak (ringing, 0, 4800), 0.01f);

    // Switched off while the reverb still rings, so the next render shows what becomes of a tail
    // that is already there.
    setParameter (*rig.processor, rbl::params::internalDrums.id, 0.0f);
    auto tail = rig.render (48000 * 4, 512, notes ({ { 100, 38 }, { 9000, 36 } }));

    // Notes no longer play, the tail decays away.
    EXPECT_GT (peak (tail, 0, 4800), 0.0f);
    // The last of the four seconds must stay under one hundredth of the peak in the first 0.1 s,
    // which a held or feeding-back reverb would fail.
    EXPECT_LT (peak (tail, 48000 * 3, 48000), 0.01f * peak (tail, 0, 4800));
    EXPECT_EQ (rig.processor->getEngine().getActiveVoiceCount(), 0);

    // A separate processor with the drums off from the start has no tail to play out, so here the
    // output must be exactly zero.
    ProcessorRig silent (library, false);
    setParameter (*silent.processor, rbl::params::internalDrums.id, 0.0f);
    silent.prepare (48000.0, 512);
    EXPECT_EQ (peak (silent.render (9600, 512, notes ({ { 0, 36 }, { 100, 38 } })), 0, 9600), 0.0f);
}

TEST_F (ProcessorCycle, SidechainMonoFeedsBothSidesAndDisabledReadsSilence)
{
    struct Case
    {
        juce::AudioChannelSet sidechain;
        rbl::BalanceStatus expected;
    };

    // The status tells whether the bass was heard: once it is, the analyser goes on to wait for a
    // kick, and without a sidechain it stays waiting for the bass.
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), rbl::BalanceStatus::waitingForKick },
        { juce::AudioChannelSet::mono(), rbl::BalanceStatus::waitingForKick },
        { juce::AudioChannelSet::disabled(), rbl::BalanceStatus::waitingForBass },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (library, false);
        auto layout = rig.processor->getBusesLayout();
        // In the instrument the sidechain is input bus 0, as there is no drum input before it.
        layout.inputBuses.getReference (0) = c.sidechain;
        ASSERT_TRUE (rig.processor->setBusesLayout (layout));
        setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
        rig.prepare (48000.0, 480);

        // A 60 Hz bass on the first sidechain channel only (the second stays silent): a mono bus
        // must feed it to both analyser sides, a stereo one passes it as it is.
        juce::AudioBuffer<float> block (rig.bufferChannels(), 480);
        const auto pi = juce::MathConstants<double>::pi;
        for (int b = 0; b < 20; ++b)
        {
            block.clear();
            // A disabled bus has no channels. Writing to channel 0 would then fill the output
            // buffer and not a sidechain, so the block stays silent. The phase is counted from the
            // first block, so the sine has no jumps at block borders.
            if (c.sidechain.size() > 0)
                for (int i = 0; i < 480; ++i)
                    block.setSample (0, i, 0.5f * (float) std::sin (2.0 * pi * 60.0 * (b * 480 + i) / 48000.0));

            juce::MidiBuffer midi;
            rig.process (block, midi);
        }

        EXPECT_EQ (rig.processor->getPublishedStatus(), (int) c.expected) << c.sidechain.getDescription();
    }
}

TEST_F (ProcessorCycle, KickGainRampsToTheCorrectionAndStaysExactWhenOff)
{
    struct Case
    {
        const char* name;
        bool autoOn;
        float trimDb;
        float expectedGain;
    };

    // A trim in dB becomes a factor of 10 to the power of dB / 20. With Auto on but nothing
    // learned yet the trim alone sets the gain; with Auto off it stays at 1.
    const Case cases[] = {
        { "auto off ignores trim", false, 6.0f, 1.0f },
        { "trim -6 without a result", true, -6.0f, std::pow (10.0f, -6.0f * 0.05f) }, // about 0.501
        { "trim +6 without a result", true, 6.0f, std::pow (10.0f, 6.0f * 0.05f) },   // about 1.995
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (library, false);
        setParameter (*rig.processor, rbl::params::autoKickBalance.id, c.autoOn ? 1.0f : 0.0f);
        setParameter (*rig.processor, rbl::params::balanceTrimDb.id, c.trimDb);
        rig.prepare (48000.0, 100);

        juce::AudioBuffer<float> block (2, 100);
        juce::MidiBuffer midi;
        // Reads the gain after every 100 frames. For -6 dB halfway, at 2400 frames, the expected
        // value is 1 + (0.501 - 1) x 0.5, about 0.751.
        for (int frames = 100; frames <= 4800; frames += 100)
        {
            block.clear();
            rig.process (block, midi);

            // Linear over floor(0.1 x rate) = 4800 frames.
            const float expected = 1.0f + (c.expectedGain - 1.0f) * (float) frames / 4800.0f;
            ASSERT_NEAR (rig.processor->getCurrentBalanceGain(), expected, 5.0e-4f) << c.name << " at " << frames;
        }

        // After 4800 frames the ramp must land on the target exactly, so equality replaces the
        // tolerance used on the way.
        EXPECT_EQ (rig.processor->getCurrentBalanceGain(), c.autoOn ? c.expectedGain : 1.0f) << c.name;
    }

    // With Auto off the output is exactly kick pair plus main pair.
    ProcessorRig off (library, false);
    ProcessorRig reference (library, false);
    // This trim is the only difference between the two processors, so equal samples show that it
    // has no influence while Auto is off.
    setParameter (*off.processor, rbl::params::balanceTrimDb.id, -6.0f);
    off.prepare (48000.0, 256);
    reference.prepare (48000.0, 256);
    const auto a = off.render (9600, 256, notes ({ { 0, 36 }, { 10, 38 } }));
    const auto b = reference.render (9600, 256, notes ({ { 0, 36 }, { 10, 38 } }));
    for (int i = 0; i < 9600; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
}

TEST_F (ProcessorCycle, SourceChangesDemandARelearn)
{
    struct Case
    {
        const char* name;
        std::function<void (rbl::RumbletProcessor&)> change;
        bool fx;
        bool demandsRelearn;
    };

    juce::File otherLibrary = library.contentFolder();

    // What counts is whether the drums being measured have changed. Another kit matters while the
    // built-in drums play, but not in the effect with them off, where the kit is not heard. The
    // trim is added after the measurement and so does not invalidate it.
    const Case cases[] = {
        { "kit change with drums on", [] (rbl::RumbletProcessor& p) { setParameter (p, rbl::params::kit.id, 1.0f); }, false, true },
        { "library change", [otherLibrary] (rbl::RumbletProcessor& p) { p.setLibraryFolder (otherLibrary); }, false, true },
        { "drums switched off", [] (rbl::RumbletProcessor& p) { setParameter (p, rbl::params::internalDrums.id, 0.0f); }, false, true },
        { "fx drums switched on", [] (rbl::RumbletProcessor& p) { setParameter (p, rbl::params::internalDrums.id, 1.0f); }, true, true },
        { "kit change with drums off", [] (rbl::RumbletProcessor& p) { setParameter (p, rbl::params::kit.id, 3.0f); }, true, false },
        { "trim change", [] (rbl::RumbletProcessor& p) { setParameter (p, rbl::params::balanceTrimDb.id, 2.0f); }, false, false },
    };

    for (const auto& c : cases)
    {
        // The location file must not be touched by the library change.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("rbl-home-", "");
        home.createDirectory();
        // Set before the rig is built, so the processor sees the temporary home from its
        // construction onwards.
        ScopedEnvironmentVariable scopedHome ("HOME", home.getFullPathName());

        ProcessorRig rig (library, c.fx);
        setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
        rig.prepare (48000.0, 128);

        juce::AudioBuffer<float> block (rig.bufferChannels(), 128);
        juce::MidiBuffer midi;
        rig.process (block, midi);
        // The first block also chooses a kit, from none to kit 0. That must not count as a change,
        // or every new instance would open asking for a relearn.
        ASSERT_NE (rig.processor->getPublishedStatus(), (int) rbl::BalanceStatus::relearnNeeded) << c.name << ": first kit choice";

        c.change (*rig.processor);
        block.clear();
        rig.process (block, midi);

        EXPECT_EQ (rig.processor->getPublishedStatus() == (int) rbl::BalanceStatus::relearnNeeded, c.demandsRelearn) << c.name;
        home.deleteRecursively();
    }
}

TEST_F (ProcessorCycle, ManyRelearnClicksBetweenBlocksStartOneMeasurement)
{
    ProcessorRig rig (library, false);
    setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
    // Starts on kit 1 and lets one block run, so the move to kit 0 below is a real change and not
    // the first choice.
    setParameter (*rig.processor, rbl::params::kit.id, 1.0f);
    rig.prepare (48000.0, 480);

    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    rig.process (block, midi);
    setParameter (*rig.processor, rbl::params::kit.id, 0.0f); // demands a relearn
    rig.process (block, midi);
    ASSERT_TRUE (rig.processor->getLoader().waitForKit (10000));
    ASSERT_EQ (rig.processor->getPublishedStatus(), (int) rbl::BalanceStatus::relearnNeeded);

    // All three requests arrive before the next block, so the audio side finds them together.
    for (int i = 0; i < 3; ++i)
        rig.processor->requestRelearn();

    // The bass keeps being measured block after block: no second relearn wipes it.
    const auto pi = juce::MathConstants<double>::pi;
    // 30 blocks of 480 frames are 0.3 s of bass. Both channels are rewritten each time, since
    // process has put its output there.
    for (int b = 0; b < 30; ++b)
    {
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, 0.5f * (float) std::sin (2.0 * pi * 60.0 * (b * 480 + i) / 48000.0));
        block.copyFrom (1, 0, block, 0, 0, 480);
        rig.process (block, midi);
    }

    // Waiting for the kick shows that the relearn did start and that the bass gathered since then
    // was kept.
    EXPECT_EQ (rig.processor->getPublishedStatus(), (int) rbl::BalanceStatus::waitingForKick);
}

// Kick notes against a bass sine on the sidechain, both at 60 Hz: the learned correction is the
// level ratio of the two in dB, minus 3.
TEST_F (ProcessorCycle, LearnsTheKickCorrectionEndToEnd)
{
    struct Case
    {
        float bassLevel;
        // Bass 0.1 against kick 0.1 is 0 dB, less 3 gives -3. Bass 0.2 is twice the kick, about
        // 6.02 dB, so 3.02 is expected.
        float expectedDb; // kit 0 kicks at 0.1
    };

    const Case cases[] = {
        { 0.1f, -3.0f },
        { 0.2f, 20.0f * std::log10 (2.0f) - 3.0f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (library, false);
        setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
        rig.prepare (48000.0, 480);

        juce::AudioBuffer<float> block (2, 480);
        const auto pi = juce::MathConstants<double>::pi;
        // Counts frames over all blocks: it keeps the sine's phase continuous and afterwards tells
        // how long the measurement took.
        int frame = 0;

        // 100 blocks of 480 frames make one second, so the loop gives up after 12 s if the status
        // does not become ready.
        for (int b = 0; b < 100 * 12 && rig.processor->getPublishedStatus() != (int) rbl::BalanceStatus::ready; ++b)
        {
            for (int i = 0; i < 480; ++i, ++frame)
                block.setSample (0, i, c.bassLevel * (float) std::sin (2.0 * pi * 60.0 * frame / 48000.0));
            block.copyFrom (1, 0, block, 0, 0, 480);

            juce::MidiBuffer midi;
            // 50 blocks are 24000 frames, which puts the kick on the first frame of every 50th
            // block.
            if (b % 50 == 0) // a kick every half second
                midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);

            rig.process (block, midi);
        }

        ASSERT_EQ (rig.processor->getPublishedStatus(), (int) rbl::BalanceStatus::ready) << c.bassLevel;
        EXPECT_NEAR (rig.processor->getLearnedDb(), c.expectedDb, 0.5f) << c.bassLevel;
        EXPECT_EQ (rig.processor->getPublishedProgress(), 1.0f);
        // 384000 frames are 8 s at 48 kHz: the result must not be published before that much audio
        // has been heard, however steady the levels are.
        EXPECT_GE (frame, 384000);
    }
}

TEST_F (ProcessorCycle, PrepareWithAMissingLibraryReturnsAtOnce)
{
    const auto missing = library.contentFolder().getChildFile ("nowhere");
    // The third argument replaces the library's path with a folder that was never created.
    ProcessorRig rig (library, false, missing.getFullPathName());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    rig.prepare (48000.0);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // A generous bound for slow machines. It is there to catch a prepare that waits for a kit
    // which cannot come.
    EXPECT_LT (elapsed, 5000.0);
    EXPECT_EQ (rig.processor->getLoader().getStatus(), rbl::ContentStatus::folderMissing);
    EXPECT_EQ (rig.processor->getPublishedKitIndex(), -1);

    // Notes without a kit play nothing; the effects still run.
    EXPECT_EQ (peak (rig.render (4800, 480, notes ({ { 0, 36 } })), 0, 4800), 0.0f);
}

TEST_F (ProcessorCycle, DestructionWaitsForALoadInProgress)
{
    // A heavier kit 0 keeps the loader busy for a while after construction.
    TestLibrary heavy;
    writePlayingKits (heavy);
    auto manifest = TestLibrary::manifest (0);
    // 24 stereo files of 8 s each, 384000 frames per file, give the loader enough work to be
    // caught in the middle.
    for (int i = 0; i < 24; ++i)
    {
        const auto name = "Audio/long" + juce::String (i) + ".flac";
        writeAudioFile (heavy.kitFolder (0).getChildFile (name), 2, 48000 * 8, 48000.0, 16,
                        [i] (int, int f) { return (float) ((f * (i + 3)) % 200) / 400.0f; });
        manifest.getProperty ("regions", {}).append (TestLibrary::region (name, 36, 1, 127, i + 1));
    }
    heavy.writeManifest (0, manifest);

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ProcessorRig rig (heavy, false);
        // Proves that the case is the intended one: if loading had already ended, the destruction
        // below would test nothing.
        EXPECT_EQ (rig.processor->getLoader().getStatus(), rbl::ContentStatus::loading);
        // Destroys the processor while the rig and the library's files still exist, so the loader
        // is stopped in the middle of reading them.
        rig.processor.reset(); // must neither crash nor leak the kit being built
    }
}

TEST_F (ProcessorCycle, AudioPathNeverAllocatesOrLocks)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 0, 1, 7, 64, 128, 129, 300, 1024, 4096 };
    const juce::AudioChannelSet sidechains[] = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(),
                                                 juce::AudioChannelSet::disabled() };

    // Filled once, by the first configuration, and then used for all of them, so the effect also
    // restores a state saved by the instrument.
    juce::MemoryBlock savedState;

    for (const bool fx : { false, true })
    {
        for (const auto& sidechain : sidechains)
        {
            ProcessorRig rig (library, fx);
            auto layout = rig.processor->getBusesLayout();
            // The effect has its drum input on bus 0 and the sidechain on bus 1; the instrument
            // has only the sidechain.
            layout.inputBuses.getReference (fx ? 1 : 0) = sidechain;
            ASSERT_TRUE (rig.processor->setBusesLayout (layout));
            setParameter (*rig.processor, rbl::params::internalDrums.id, 1.0f);
            setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
            setParameter (*rig.processor, rbl::params::reverbAmount.id, 7.0f);
            if (savedState.isEmpty())
                rig.processor->getStateInformation (savedState);

            for (const auto rate : rates)
            {
                // Prepared once per rate for the largest size, so the sizes that follow, from 0 to
                // 4096, must run without anything being resized.
                rig.prepare (rate, 4096);

                for (const int size : blockSizes)
                {
                    juce::AudioBuffer<float> block (rig.bufferChannels(), size);
                    block.clear();
                    for (int i = 0; i < size; ++i)
                        for (int c = 0; c < rig.processor->getTotalNumInputChannels(); ++c)
                            block.setSample (c, i, 0.25f * (float) std::sin (0.01 * i));

                    juce::MidiBuffer midi;
                    // Reserves the space up front. Everything the test itself allocates has to
                    // happen before the guard, which would count it too.
                    midi.ensureSize (1024);
                    // Up to eight notes on successive frames: 35, 38, 41, 44, 47, 50, 53 and then
                    // 36, because 21 % 20 is 1. A block with no frames gets none.
                    for (int i = 0; i < juce::jmin (size, 8); ++i)
                        midi.addEvent (juce::MidiMessage::noteOn (10, 35 + (i * 3) % 20, (juce::uint8) 100), i);
                    midi.addEvent (juce::MidiMessage::controllerEvent (10, 4, 127), size / 2);

                    // A kit switch and a restore are taken over inside the guarded blocks.
                    setParameter (*rig.processor, rbl::params::kit.id, (float) ((size + (int) rate) % 4));
                    rig.processor->setStateInformation (savedState.getData(), (int) savedState.getSize());
                    // Set after the restore, which would otherwise overwrite it. The sign follows
                    // the size, so the shelf moves between +4 and -4 dB as even and odd sizes
                    // alternate.
                    setParameter (*rig.processor, rbl::params::highShelfDb.id, size % 2 == 0 ? 4.0f : -4.0f);

                    rbltest::RealtimeCounts counts, secondCounts;
                    {
                        // The guard lives only around process, and its counts are read before it
                        // ends, so the message built further down stays outside.
                        rbltest::RealtimeGuard guard;
                        rig.process (block, midi);
                        counts = guard.counts();
                    }

                    // Loading may allocate and lock, so the wait lies between the guards. The
                    // second block then meets a finished kit and has to take it over under the
                    // same rules.
                    rig.processor->getLoader().waitForKit (5000);

                    {
                        rbltest::RealtimeGuard guard;
                        rig.process (block, midi);
                        secondCounts = guard.counts();
                    }

                    counts.allocations += secondCounts.allocations;
                    counts.frees += secondCounts.frees;
                    counts.locks += secondCounts.locks;

                    ASSERT_TRUE (counts.clean()) << "fx " << fx << " rate " << rate << " block " << size
                                                 << " sidechain " << sidechain.getDescription()
                                                 << ": allocations " << counts.allocations << ", frees " << counts.frees
                                                 << ", locks " << counts.locks;
                }
            }
        }
    }
}

// The ceiling takes every value exactly as the plain rule does (isfinite, then jlimit), with
// denormals flushed as in processBlock and without, at every position of a run, on the wide path
// where the processor has it and on the portable one. Under flushing a denormal never reaches it
// (every sample that does is the result of arithmetic), and what the compiler makes of the rule
// for one then depends on the instructions it picks, so none is fed.
class ProcessorCeiling : public rbltest::EachVectorPath
{
};

INSTANTIATE_TEST_SUITE_P (Paths, ProcessorCeiling, ::testing::Values (true, false), rbltest::vectorPathName);

TEST_P (ProcessorCeiling, HoldsEveryValueAsThePlainRule)
{
    constexpr float c = rbl::processorConfig::kitOutputCeiling;
    // Includes both zeros, the ceiling itself, its nearest neighbours outside, overflow-sized
    // values, both infinities, NaN with either sign and two subnormals, so each branch of the rule
    // and its edges are met.
    const float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, c, -c, std::nextafter (c, 10.0f), std::nextafter (-c, -10.0f), 1.0e30f,
                             -1.0e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                             -1.0e-40f, 0.25f, -3.999f };
    const int count = (int) std::size (values);

    for (const bool flushed : { false, true })
    {
        // The optional keeps the flush mode on until the end of this pass, which a plain object
        // inside the if could not do.
        std::optional<juce::ScopedNoDenormals> noDenormals;
        if (flushed)
            noDenormals.emplace();

        // Takes the samples by value, because they are thinned out, then limited in place, while
        // the caller's list stays as it was.
        const auto check = [c, flushed] (std::vector<float> samples, const std::string& what) {
            std::vector<float> expected;
            for (auto it = samples.begin(); it != samples.end();)
            {
                std::uint32_t bits;
                std::memcpy (&bits, &*it, sizeof (bits));
                // Looks at the bits, since under flushing a float comparison could see a subnormal
                // as zero. Exponent bits all clear with some fraction bits set means subnormal:
                // 0x00000001 is removed, while -0, stored as 0x80000000, stays.
                if (flushed && (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0)
                {
                    it = samples.erase (it);
                    continue;
                }
                // Computed before limitTo changes the samples: anything not finite becomes 0 and
                // the rest is held between -c and c.
                expected.push_back (std::isfinite (*it) ? juce::jlimit (-c, c, *it) : 0.0f);
                ++it;
            }

            rbl::limitTo (c, samples.data(), (int) samples.size());
            // memcmp is stricter than comparing floats: it also tells -0 from 0. Empty runs are
            // let through first, because an empty vector's data pointer may be null.
            EXPECT_TRUE (samples.empty() || std::memcmp (samples.data(), expected.data(), sizeof (float) * samples.size()) == 0)
                << "flushed " << flushed << ", " << what;
        };

        // Every rotation of the values and every length, so each value meets the wide parts and
        // the rest at every lane.
        for (int shift = 0; shift < count; ++shift)
        {
            // Length 0 is included, so limitTo is also called with nothing to do. With 19 values
            // this makes 19 x 20 = 380 runs.
            for (int length = 0; length <= count; ++length)
            {
                std::vector<float> samples;
                for (int i = 0; i < length; ++i)
                    samples.push_back (values[(i + shift) % count]);
                check (samples, "shift " + std::to_string (shift) + " length " + std::to_string (length));
            }
        }

        // Each value alone among samples within the ceiling, which the check before a rewrite
        // passes, at every position of runs up to twice the wide registers' width and more.
        for (const auto x : values)
        {
            for (int length = 1; length <= 2 * count; ++length)
            {
                for (int at = 0; at < length; ++at)
                {
                    std::vector<float> samples;
                    // The filler repeats -0.8, -0.43, -0.06, 0.31 and 0.68, so neighbouring
                    // samples differ and one written to the wrong place would be noticed.
                    for (int i = 0; i < length; ++i)
                        samples.push_back (i == at ? x : 0.37f * (float) (i % 5) - 0.8f);
                    check (samples, "value " + std::to_string (x) + " at " + std::to_string (at) + " of " + std::to_string (length));
                }
            }
        }
    }
}

// A kit that asks for +300 dB of headroom and holds samples of 1e30 on every note, struck all at
// once with every control at its loudest: the output stays at its ceiling.
TEST_F (ProcessorCycle, NoKitCanPushTheOutputPastItsCeiling)
{
    TestLibrary hot;
    // Written with 32 bits so that 1e30 can be stored. The sign changes on every frame and is
    // opposite in the two channels.
    ASSERT_TRUE (writeAudioFile (hot.kitFolder (0).getChildFile ("hot.wav"), 2, 4800, 48000.0, 32, [] (int c, int i) { return (i + c) % 2 == 0 ? 1.0e30f : -1.0e30f; }));
    auto manifest = TestLibrary::manifest (0);
    // 300 dB is a factor of 10 to the power of 15. Applied in full to 1e30 it would pass the
    // largest float, about 3.4e38, so infinities as well as large numbers must be dealt with.
    manifest.getDynamicObject()->setProperty ("headroomDb", 300);

    // Every MIDI note gets its own region, added to those the manifest already has, with another
    // 12 dB, a factor of about 4.
    for (int note = 0; note < 128; ++note)
    {
        auto region = TestLibrary::region ("hot.wav", note);
        region.getDynamicObject()->setProperty ("gainDb", 12);
        manifest.getProperty ("regions", {}).append (region);
    }

    hot.writeManifest (0, manifest);

    ProcessorRig rig (hot, false);
    setParameter (*rig.processor, rbl::params::reverbAmount.id, 10.0f);
    setParameter (*rig.processor, rbl::params::highShelfDb.id, 5.0f);
    setParameter (*rig.processor, rbl::params::balanceTrimDb.id, 6.0f);
    rig.prepare (48000.0, 512);

    juce::MidiBuffer midi;
    for (int note = 0; note < 128; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 127), 0);

    const auto out = rig.render (48000, 512, midi);
    float loudest = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // Checked before the maximum is taken, because a comparison with NaN is false and
            // could leave it unnoticed in the peak.
            ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << i;
            loudest = juce::jmax (loudest, std::abs (out.getSample (c, i)));
        }

    // Two limits are at work: the kit's sound is held at kitOutputCeiling, and the final output,
    // with effects added, at outputCeiling. The peak must lie between the two.
    EXPECT_LE (loudest, rbl::processorConfig::outputCeiling);
    EXPECT_GE (loudest, rbl::processorConfig::kitOutputCeiling); // it did play
}

TEST_F (ProcessorCycle, OutputStaysFiniteAndNormalAfterNanAndAfterLongSilence)
{
    ProcessorRig rig (library, true);
    setParameter (*rig.processor, rbl::params::reverbAmount.id, 10.0f);
    setParameter (*rig.processor, rbl::params::highShelfDb.id, 3.0f);
    setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
    rig.prepare (48000.0, 512);

    // Four channels: the drum input on 0 and 1, which also carry the output, and the sidechain on
    // 2 and 3.
    juce::AudioBuffer<float> block (4, 512);
    juce::MidiBuffer midi;

    // A burst of NaN and infinity on both inputs, then an impulse, then 20 s of silence.
    block.clear();
    // Every third frame is hit: even ones such as 0 and 6 get NaN, odd ones such as 3 and 9 get
    // infinity, so both kinds reach every channel.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 512; i += 3)
            block.setSample (c, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    rig.process (block, midi);

    // The block now holds the output of the burst. It is cleared before the impulse is set, so
    // that only clean input follows and anything bad later on comes from memory inside the
    // effects.
    block.clear();
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 0, 1.0f);

    // 48000 x 20 / 512 is 1875 blocks. The first one carries the impulse, and the long decay after
    // it is where values would sink into the subnormal range.
    for (int b = 0; b < 48000 * 20 / 512; ++b)
    {
        rig.process (block, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const auto v = block.getSample (c, i);
                ASSERT_TRUE (std::isfinite (v)) << "block " << b;
                ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL) << "block " << b;
            }

        // Without this the output would be fed back as the next block's input and there would be
        // no silence.
        block.clear();
    }
}
} // namespace
