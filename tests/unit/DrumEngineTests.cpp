#include "engine/DrumEngine.h"
#include "library/ContentLoader.h"
#include "support/MemoryKit.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// The engine is driven directly, frame by frame, with small kits built in memory: a few samples
// of known constants or ramps.

namespace
{
struct Frame
{
    float kickLeft = 0.0f, kickRight = 0.0f, mainLeft = 0.0f, mainRight = 0.0f;
};

using rbltest::choked;
using rbltest::MemoryKit;
using rbltest::panned;
using rbltest::region;

// A stroke that fades `fades` whatever group its own voices are in.
rbl::KitRegion chokes (rbl::KitRegion r, int fades)
{
    r.chokesGroup = fades;
    return r;
}

Frame render (rbl::DrumEngine& engine)
{
    Frame f;
    engine.renderFrame (f.kickLeft, f.kickRight, f.mainLeft, f.mainRight);
    return f;
}

std::vector<Frame> render (rbl::DrumEngine& engine, int frames)
{
    std::vector<Frame> out;
    out.reserve ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        out.push_back (render (engine));

    return out;
}

int kitFadeFrames (double rate)
{
    return (int) std::floor (rate * rbl::engineConfig::kitFadeSeconds);
}

// Renders 16 frames per millisecond until done() holds (tested before every frame) or about two
// seconds pass; every frame rendered meanwhile is handed to eachFrame.
bool renderUntil (rbl::DrumEngine& engine, const std::function<bool()>& done,
                  const std::function<void (const Frame&)>& eachFrame)
{
    for (int i = 0; i < 2000; ++i)
    {
        for (int frame = 0; frame < 16; ++frame)
        {
            if (done())
                return true;

            eachFrame (render (engine));
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return done();
}

class DrumEngineTest : public ::testing::Test
{
protected:
    // No built-in drums wanted: the loader requests no kit and reads nothing from disk.
    rbl::ContentLoader loader { false };

    Frame render (rbl::DrumEngine& engine) { return ::render (engine); }
    std::vector<Frame> render (rbl::DrumEngine& engine, int frames) { return ::render (engine, frames); }

    std::unique_ptr<rbl::DrumEngine> makeEngine (rbl::DrumKit* kit, double rate = 48000.0)
    {
        auto engine = std::make_unique<rbl::DrumEngine> (loader.getKitHandoff());
        engine->prepare (rate);
        engine->installKit (kit, true);
        return engine;
    }

    // Strikes a note and reports which sample the new voice plays, then lets it end so the next
    // strike lands in slot 0 again. Expects short samples.
    const rbl::DecodedSample* strike (rbl::DrumEngine& engine, int note, float velocity)
    {
        engine.noteOn (note, velocity);

        if (engine.getActiveVoiceCount() == 0)
            return nullptr;

        const auto* sample = engine.getVoice (0).sample;

        while (engine.getActiveVoiceCount() > 0)
            render (engine);

        return sample;
    }
};
} // namespace

//==============================================================================
// Velocity quantisation, both velocity laws and layer choice, measured at the output.

TEST_F (DrumEngineTest, VelocityPicksLayerAndGain)
{
    struct Case
    {
        float velocity;
        int note;
        float expectedSoft; // left output: the soft layer (1..64), or the normalised note
        float expectedLoud; // right output: the loud layer (65..127)
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 1.0f, 38, 0.0f, 1.0f },                        // 127: top of the loud layer
        { 0.8f, 38, 0.0f, std::sqrt (102.0f / 127.0f) }, // 0.8 quantises to 102
        { 65.0f / 127.0f, 38, 0.0f, std::sqrt (65.0f / 127.0f) },
        { 64.0f / 127.0f, 38, 1.0f, 0.0f },                    // top of the soft layer plays at full gain
        { 1.0f / 127.0f, 38, std::sqrt (1.0f / 64.0f), 0.0f }, // 1/127 gives 1
        { 0.001f, 38, std::sqrt (1.0f / 64.0f), 0.0f },        // rounds to 0, limited to 1
        { 1.5f, 38, 0.0f, 1.0f },                              // limited to 127
        { 0.0f, 38, 0.0f, 0.0f },
        { -0.3f, 38, 0.0f, 0.0f },
        { nan, 38, 0.0f, 0.0f },
        { 0.8f, 40, 102.0f / 127.0f, 0.0f }, // normalised law: v / 127
        { 1.0f / 127.0f, 40, 1.0f / 127.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " velocity " << c.velocity);

        MemoryKit kit;
        const auto* one = kit.addConstant (8, 1.0f);
        kit.add (38, panned (region (one, 1, 64), 1.0f, 0.0f));
        kit.add (38, panned (region (one, 65, 127), 0.0f, 1.0f));
        auto normalised = panned (region (one), 1.0f, 0.0f);
        normalised.normalizedVelocity = true;
        kit.add (40, normalised);

        auto engine = makeEngine (kit.release());
        engine->noteOn (c.note, c.velocity);
        EXPECT_EQ (engine->getActiveVoiceCount(), c.expectedSoft + c.expectedLoud > 0.0f ? 1 : 0);

        const auto f = render (*engine);
        EXPECT_NEAR (f.mainLeft, c.expectedSoft, 1.0e-6f);
        EXPECT_NEAR (f.mainRight, c.expectedLoud, 1.0e-6f);
    }
}

TEST_F (DrumEngineTest, EveryStepOfVelocityComesBackUnchanged)
{
    MemoryKit kit;
    auto r = region (kit.addConstant (8, 1.0f));
    r.normalizedVelocity = true;
    kit.add (40, r);
    auto engine = makeEngine (kit.release());

    for (int k = 1; k <= 127; ++k)
    {
        ASSERT_FALSE (engine->noteOn (40, (float) k / 127.0f));
        EXPECT_EQ (engine->getVoice (k - 1).gain, (float) k / 127.0f) << "velocity " << k;
    }
}

TEST_F (DrumEngineTest, RejectedNotesChangeNothing)
{
    {
        rbl::DrumEngine empty { loader.getKitHandoff() };
        empty.prepare (48000.0);
        EXPECT_FALSE (empty.noteOn (38, 1.0f)); // no kit
        EXPECT_EQ (empty.getActiveVoiceCount(), 0);
    }

    MemoryKit kit;
    kit.add (38, region (kit.addConstant (8, 1.0f), 1, 64));
    auto engine = makeEngine (kit.release());

    EXPECT_FALSE (engine->noteOn (-1, 1.0f));
    EXPECT_FALSE (engine->noteOn (128, 1.0f));
    EXPECT_FALSE (engine->noteOn (39, 1.0f));            // no regions
    EXPECT_FALSE (engine->noteOn (38, 100.0f / 127.0f)); // above the only layer
    EXPECT_EQ (engine->getSequenceCounter (38), 0u);     // the alternation did not move
    EXPECT_EQ (engine->getActiveVoiceCount(), 0);

    engine->noteOn (38, 50.0f / 127.0f);
    EXPECT_EQ (engine->getSequenceCounter (38), 1u);
    EXPECT_EQ (engine->getActiveVoiceCount(), 1);
}

TEST_F (DrumEngineTest, OnlyNotes35And36GoToTheKickPair)
{
    const struct
    {
        int note;
        bool kick;
    } cases[] = { { 34, false }, { 35, true }, { 36, true }, { 37, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        MemoryKit kit;
        kit.add (c.note, region (kit.addConstant (8, 0.5f)));
        auto engine = makeEngine (kit.release());

        EXPECT_EQ (engine->noteOn (c.note, 1.0f), c.kick);
        const auto f = render (*engine);
        EXPECT_EQ (f.kickLeft, c.kick ? 0.5f : 0.0f);
        EXPECT_EQ (f.kickRight, c.kick ? 0.5f : 0.0f);
        EXPECT_EQ (f.mainLeft, c.kick ? 0.0f : 0.5f);
        EXPECT_EQ (f.mainRight, c.kick ? 0.0f : 0.5f);
    }
}

//==============================================================================
// Round robin

TEST_F (DrumEngineTest, SequencePositionsAlternate)
{
    MemoryKit kit;
    const auto* a = kit.addConstant (4, 0.1f);
    const auto* b = kit.addConstant (4, 0.2f);
    const auto* c = kit.addConstant (4, 0.3f);
    kit.add (38, region (a, 1, 127, 1));
    kit.add (38, region (b, 1, 127, 2));
    kit.add (38, region (c, 1, 127, 3));
    auto engine = makeEngine (kit.release());

    const rbl::DecodedSample* expected[] = { a, b, c, a, b, c, a };

    for (const auto* e : expected)
        EXPECT_EQ (strike (*engine, 38, 1.0f), e);
}

TEST_F (DrumEngineTest, MissingSequencePositionFallsBackToFirstRegionInManifestOrder)
{
    // Positions 3 and 1 only, listed in that order: position 2 is a gap.
    MemoryKit kit;
    const auto* third = kit.addConstant (4, 0.3f);
    const auto* first = kit.addConstant (4, 0.1f);
    kit.add (38, region (third, 1, 127, 3));
    kit.add (38, region (first, 1, 127, 1));
    auto engine = makeEngine (kit.release());

    const rbl::DecodedSample* expected[] = { first, third, third, first, third, third };

    for (const auto* e : expected)
        EXPECT_EQ (strike (*engine, 38, 1.0f), e);
}

TEST_F (DrumEngineTest, VelocityLayersOfANoteShareOneCounter)
{
    MemoryKit kit;
    const auto* soft1 = kit.addConstant (4, 0.1f);
    const auto* soft2 = kit.addConstant (4, 0.1f);
    const auto* loud1 = kit.addConstant (4, 0.9f);
    const auto* loud2 = kit.addConstant (4, 0.9f);
    const auto* loud3 = kit.addConstant (4, 0.9f);
    kit.add (38, region (soft1, 1, 64, 1));
    kit.add (38, region (soft2, 1, 64, 2));
    kit.add (38, region (loud1, 65, 127, 1));
    kit.add (38, region (loud2, 65, 127, 2));
    kit.add (38, region (loud3, 65, 127, 3));
    kit.add (40, region (kit.addConstant (4, 0.5f)));
    auto engine = makeEngine (kit.release());

    const float soft = 0.3f, loud = 1.0f;
    EXPECT_EQ (strike (*engine, 38, soft), soft1); // counter 0
    EXPECT_EQ (strike (*engine, 38, loud), loud2); // counter 1: the soft hit moved the loud layer on
    strike (*engine, 40, loud);                    // another note has its own counter
    EXPECT_EQ (strike (*engine, 38, loud), loud3); // counter 2
    EXPECT_EQ (strike (*engine, 38, soft), soft2); // counter 3: 3 mod 2 + 1
    EXPECT_EQ (engine->getSequenceCounter (38), 4u);
    EXPECT_EQ (engine->getSequenceCounter (40), 1u);
}

//==============================================================================
// Choke fades. An open hi-hat (group 1) sounds on the left, everything else on the right, so the
// left output shows the fade alone.

class DrumEngineChokeTest : public DrumEngineTest,
                            public ::testing::WithParamInterface<std::pair<double, int>>
{
};

TEST_P (DrumEngineChokeTest, ClosedHiHatFadesOpenHiHatLinearlyFromFullLevel)
{
    const auto [rate, fadeFrames] = GetParam();
    MemoryKit kit;
    const auto* one = kit.addConstant ((int) rate, 1.0f);
    kit.add (46, choked (panned (region (one), 1.0f, 0.0f), 1)); // open
    kit.add (42, choked (panned (region (one), 0.0f, 1.0f), 1)); // closed
    auto engine = makeEngine (kit.release(), rate);

    engine->noteOn (46, 1.0f);
    render (*engine, 100);
    engine->noteOn (42, 1.0f);
    const auto out = render (*engine, fadeFrames + 10);

    int sounding = 0;

    for (int k = 0; k < (int) out.size(); ++k)
        if (out[(size_t) k].mainLeft > 1.0e-6f)
            ++sounding;

    EXPECT_EQ (sounding, fadeFrames);
    EXPECT_EQ (out[0].mainLeft, 1.0f); // the fade starts from the present level

    const auto step = 1.0 / (rate * rbl::engineConfig::chokeFadeSeconds);

    for (int k = 0; k < fadeFrames; ++k)
        EXPECT_NEAR (out[(size_t) k].mainLeft, 1.0 - k * step, 1.0e-4) << "frame " << k;

    EXPECT_FALSE (engine->getVoice (0).isSounding());
    EXPECT_EQ (out.back().mainRight, 1.0f); // the closed hi-hat itself rings on
}

// The second number is how many frames stay audible, the fade time rounded up to whole frames. For
// 8 ms, 48000 x 0.008 = 384 exactly; 44100 x 0.008 = 352.8, so frame 352 still plays at about
// 0.002 and the count is 353.
INSTANTIATE_TEST_SUITE_P (DrumEngineRates, DrumEngineChokeTest,
                          ::testing::Values (std::make_pair (48000.0, 384), std::make_pair (44100.0, 353)));

TEST_F (DrumEngineTest, RestrikingAChokingNoteFadesItsEarlierStroke)
{
    MemoryKit kit;
    kit.add (46, choked (region (kit.addConstant (48000, 1.0f)), 1));
    auto engine = makeEngine (kit.release());

    engine->noteOn (46, 1.0f);
    render (*engine, 10);
    engine->noteOn (46, 1.0f);

    EXPECT_GT (engine->getVoice (0).fadeStep, 0.0f);
    EXPECT_EQ (engine->getVoice (1).fadeStep, 0.0f);

    const auto out = render (*engine, 386);
    EXPECT_FLOAT_EQ (out[0].mainLeft, 2.0f);
    EXPECT_EQ (out.back().mainLeft, 1.0f); // only the new stroke is left
    EXPECT_FALSE (engine->getVoice (0).isSounding());
}

// One-way chokes: closed hat and pedal (in no group, fading group 1) close the open hat (group 1)
// but not each other, whatever their order on one frame; the pedal controller still fades only
// group 1. Each row strikes its notes on one frame, in order, and lists which slots then fade.
TEST_F (DrumEngineTest, OneWayChokesFadeTheirGroupButAreNotFadedByIt)
{
    struct Row
    {
        const char* name;
        std::vector<int> notes;
        std::vector<bool> fading; // by slot, after the last note
    };
    const Row rows[] = {
        { "closed then pedal", { 42, 44 }, { false, false } },
        { "pedal then closed", { 44, 42 }, { false, false } },
        { "open then pedal", { 46, 44 }, { true, false } },
        { "open then closed", { 46, 42 }, { true, false } },
        { "closed, pedal, open", { 42, 44, 46 }, { false, false, false } },
        { "open restruck", { 46, 46 }, { true, false } },
        { "muted stroke restruck", { 26, 26 }, { false, false } }, // in group 1, fading none
        { "open then muted stroke", { 46, 26 }, { false, false } },
    };

    for (const auto& row : rows)
    {
        MemoryKit kit;
        const auto* one = kit.addConstant (48000, 1.0f);
        kit.add (42, chokes (region (one), 1));
        kit.add (44, chokes (region (one), 1));
        kit.add (46, choked (region (one), 1));
        kit.add (26, chokes (choked (region (one), 1), 0));
        auto engine = makeEngine (kit.release());

        for (auto note : row.notes)
            engine->noteOn (note, 1.0f);

        for (size_t slot = 0; slot < row.fading.size(); ++slot)
        {
            EXPECT_TRUE (engine->getVoice ((int) slot).isSounding()) << row.name << ", slot " << slot;
            EXPECT_EQ (engine->getVoice ((int) slot).fadeStep > 0.0f, row.fading[slot]) << row.name << ", slot " << slot;
        }
    }
}

TEST_F (DrumEngineTest, PedalControllerLeavesOneWayStrokesRinging)
{
    MemoryKit kit;
    const auto* one = kit.addConstant (48000, 1.0f);
    kit.add (42, chokes (panned (region (one), 0.0f, 1.0f), 1)); // closed, right
    kit.add (46, choked (panned (region (one), 1.0f, 0.0f), 1)); // open, left
    auto engine = makeEngine (kit.release());

    engine->noteOn (46, 1.0f);
    render (*engine, 10);
    engine->noteOn (42, 1.0f);                 // fades the open hat over 8 ms
    engine->chokeGroup (rbl::hiHatChokeGroup); // controller 4: the open hat's group only
    engine->chokeGroup (0);                    // no group: the closed hat is in none
    const auto out = render (*engine, 400);

    EXPECT_EQ (out.back().mainLeft, 0.0f);
    EXPECT_EQ (out.back().mainRight, 1.0f);
    EXPECT_TRUE (engine->getVoice (1).isSounding());
}

TEST_F (DrumEngineTest, PedalFadesOnlyGroupOneAndPressureFadesOnlyItsNote)
{
    MemoryKit kit;
    const auto* one = kit.addConstant (48000, 1.0f);
    kit.add (46, choked (panned (region (one), 1.0f, 0.0f), 1)); // open hi-hat, left
    kit.add (49, choked (panned (region (one), 0.0f, 1.0f), 2)); // crash, right
    auto engine = makeEngine (kit.release());

    engine->noteOn (46, 1.0f);
    engine->noteOn (49, 1.0f);
    render (*engine, 10);

    // Controller 4 (hi-hat pedal) arrives as chokeGroup (hiHatChokeGroup).
    engine->chokeGroup (rbl::hiHatChokeGroup);
    auto out = render (*engine, 400);
    EXPECT_EQ (out[383].mainLeft > 0.0f && out[384].mainLeft == 0.0f, true);
    EXPECT_EQ (out.back().mainRight, 1.0f); // group 2 keeps ringing
    EXPECT_FALSE (engine->getVoice (0).isSounding());

    // Polyphonic key pressure (a cymbal grab) arrives as chokeNote (note).
    engine->chokeNote (48); // no voice of that note: nothing happens
    EXPECT_EQ (render (*engine).mainRight, 1.0f);
    engine->chokeNote (49);
    out = render (*engine, 400);
    EXPECT_EQ (out[0].mainRight, 1.0f);
    EXPECT_NEAR (out[192].mainRight, 0.5f, 1.0e-4f);
    EXPECT_EQ (out.back().mainRight, 0.0f);
    EXPECT_EQ (engine->getActiveVoiceCount(), 0);
}

TEST_F (DrumEngineTest, SecondChokeKeepsTheFadeGoingFromWhereItIs)
{
    MemoryKit kit;
    kit.add (46, region (kit.addConstant (48000, 1.0f)));
    auto engine = makeEngine (kit.release());

    engine->noteOn (46, 1.0f);
    engine->chokeNote (46);
    auto out = render (*engine, 100);
    engine->chokeNote (46);
    const auto rest = render (*engine, 300);
    out.insert (out.end(), rest.begin(), rest.end());

    EXPECT_NEAR (out[100].mainLeft, 1.0f - 100.0f / 384.0f, 1.0e-4f);
    EXPECT_GT (out[383].mainLeft, 0.0f);
    EXPECT_EQ (out[384].mainLeft, 0.0f);
}

TEST_F (DrumEngineTest, ChokeAllFadesEveryVoiceOnBothPairs)
{
    MemoryKit kit;
    const auto* one = kit.addConstant (48000, 1.0f);
    kit.add (36, region (one));
    kit.add (38, region (one));
    kit.add (46, choked (region (one), 1));
    auto engine = makeEngine (kit.release());

    engine->noteOn (36, 1.0f);
    engine->noteOn (38, 1.0f);
    engine->noteOn (46, 1.0f);
    engine->chokeAll();
    const auto out = render (*engine, 385);

    EXPECT_EQ (out[0].kickLeft, 1.0f);
    EXPECT_EQ (out[0].mainLeft, 2.0f);
    EXPECT_NEAR (out[192].kickLeft, 0.5f, 1.0e-4f);
    EXPECT_NEAR (out[192].mainLeft, 1.0f, 2.0e-4f);
    EXPECT_EQ (out[384].kickLeft, 0.0f);
    EXPECT_EQ (out[384].mainLeft, 0.0f);
    EXPECT_EQ (engine->getActiveVoiceCount(), 0);
}

//==============================================================================
// Stealing with all 192 voices busy

TEST_F (DrumEngineTest, FullVoiceArrayStealsTheQuietestVoiceLowestSlotOnTies)
{
    struct Case
    {
        const char* name;
        std::function<void (rbl::DrumEngine&)> fill; // leaves all 192 voices sounding
        int expectedSlot;
    };

    const auto fillAt = [] (rbl::DrumEngine& e, std::function<float (int)> velocityOfSlot) {
        for (int slot = 0; slot < rbl::engineConfig::maxVoices; ++slot)
            e.noteOn (slot == 137 ? 61 : 60, velocityOfSlot (slot));
    };

    const Case cases[] = {
        { "all equal: slot 0", [&] (rbl::DrumEngine& e) { fillAt (e, [] (int) { return 1.0f; }); }, 0 },
        { "two equally soft: the lower one",
          [&] (rbl::DrumEngine& e) { fillAt (e, [] (int s) { return s == 20 || s == 150 ? 0.25f : 1.0f; }); }, 20 },
        { "a fading voice is quieter than a soft one",
          [&] (rbl::DrumEngine& e) {
              fillAt (e, [] (int s) { return s == 5 ? 0.5f : 1.0f; });
              e.chokeNote (61); // slot 137
          },
          137 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MemoryKit kit;
        auto r = region (kit.addConstant (48000, 1.0f));
        r.normalizedVelocity = true;
        kit.add (60, r);
        kit.add (61, r);
        kit.add (70, r);
        auto engine = makeEngine (kit.release());

        c.fill (*engine);
        render (*engine, 300); // the choked voice is at level 1 - 300/384 here
        ASSERT_EQ (engine->getActiveVoiceCount(), rbl::engineConfig::maxVoices);

        const auto before = engine->getVoice (c.expectedSlot == 0 ? 1 : 0);
        engine->noteOn (70, 1.0f);

        const auto& stolen = engine->getVoice (c.expectedSlot);
        EXPECT_EQ (stolen.note, 70);
        EXPECT_EQ (stolen.level, 1.0f); // overwritten at once, no fade
        EXPECT_EQ (stolen.fadeStep, 0.0f);
        EXPECT_EQ (stolen.position, 0.0);
        EXPECT_EQ (engine->getActiveVoiceCount(), rbl::engineConfig::maxVoices);

        const auto& other = engine->getVoice (c.expectedSlot == 0 ? 1 : 0);
        EXPECT_EQ (other.note, before.note);
        EXPECT_EQ (other.position, before.position);
    }
}

//==============================================================================
// Pan, channels, pitch and rate

TEST_F (DrumEngineTest, PanGainsAndSampleChannels)
{
    struct Case
    {
        const char* name;
        bool stereo;
        float panLeft, panRight, regionGain;
        float expectedLeft, expectedRight;
    };

    const Case cases[] = {
        { "mono hard right", false, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f },
        { "mono hard left", false, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f },
        { "mono centre", false, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f },
        { "mono half right", false, std::sqrt (0.5f), 1.0f, 1.0f, 0.5f * std::sqrt (0.5f), 0.5f },
        { "mono centre, region gain", false, 1.0f, 1.0f, 0.25f, 0.125f, 0.125f },
        { "stereo centre", true, 1.0f, 1.0f, 1.0f, 0.5f, -0.75f },
        { "stereo hard left", true, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MemoryKit kit;
        const auto* sample = c.stereo ? kit.addSample (std::vector<float> (8, 0.5f), std::vector<float> (8, -0.75f))
                                      : kit.addConstant (8, 0.5f);
        auto r = panned (region (sample), c.panLeft, c.panRight);
        r.gain = c.regionGain;
        kit.add (38, r);
        auto engine = makeEngine (kit.release());

        engine->noteOn (38, 1.0f);
        const auto f = render (*engine);
        EXPECT_FLOAT_EQ (f.mainLeft, c.expectedLeft);
        EXPECT_FLOAT_EQ (f.mainRight, c.expectedRight);
    }
}

TEST_F (DrumEngineTest, ReadRateFollowsSampleRateEngineRateAndPitch)
{
    struct Case
    {
        const char* name;
        double sampleRate, engineRate, pitchRatio, framesPerFrame;
    };

    const Case cases[] = {
        { "+1200 cents at 44.1 kHz", 44100.0, 44100.0, std::pow (2.0, 1200.0 / 1200.0), 2.0 },
        { "48 kHz sample at 96 kHz", 48000.0, 96000.0, 1.0, 0.5 },
        { "44.1 kHz sample at 48 kHz", 44100.0, 48000.0, 1.0, 44100.0 / 48000.0 },
        { "-700 cents", 48000.0, 48000.0, std::pow (2.0, -700.0 / 1200.0), std::pow (2.0, -700.0 / 1200.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MemoryKit kit;
        auto r = region (kit.addRamp (64, c.sampleRate));
        r.pitchRatio = c.pitchRatio;
        kit.add (38, r);
        auto engine = makeEngine (kit.release(), c.engineRate);

        engine->noteOn (38, 1.0f);
        const auto out = render (*engine, 20);

        for (int k = 0; k < 20; ++k)
            EXPECT_NEAR (out[(size_t) k].mainLeft, k * c.framesPerFrame, 1.0e-4) << "frame " << k;
    }
}

TEST_F (DrumEngineTest, LastFrameIsInterpolatedTowardSilenceThenTheVoiceEnds)
{
    MemoryKit kit;
    kit.add (38, region (kit.addSample ({ 1.0f, 1.0f, 1.0f, 1.0f }, {}, 48000.0)));
    auto engine = makeEngine (kit.release(), 96000.0); // half a frame per frame

    engine->noteOn (38, 1.0f);
    const auto out = render (*engine, 9);

    EXPECT_EQ (out[6].mainLeft, 1.0f); // position 3.0: the last real frame
    EXPECT_EQ (out[7].mainLeft, 0.5f); // position 3.5: halfway to the first zero frame
    EXPECT_EQ (out[8].mainLeft, 0.0f); // position 4.0: the file's length, the voice ends
    EXPECT_EQ (engine->getActiveVoiceCount(), 0);
}

TEST_F (DrumEngineTest, StartOffsetAtOrBeyondTheEndPlaysNothing)
{
    const struct
    {
        int offset;
        int framesWithOutput;
    } cases[] = { { 0, 10 }, { 9, 1 }, { 10, 0 }, { 1000, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        MemoryKit kit;
        auto r = region (kit.addConstant (10, 1.0f));
        r.startOffset = c.offset;
        kit.add (38, r);
        auto engine = makeEngine (kit.release());

        engine->noteOn (38, 1.0f);
        ASSERT_EQ (engine->getActiveVoiceCount(), 1);

        int framesWithOutput = 0;
        int framesUntilFree = 0;

        while (engine->getActiveVoiceCount() > 0 && framesUntilFree < 100)
        {
            ++framesUntilFree;
            if (render (*engine).mainLeft != 0.0f)
                ++framesWithOutput;
        }

        EXPECT_EQ (framesWithOutput, c.framesWithOutput);
        EXPECT_EQ (framesUntilFree, c.framesWithOutput + 1); // freed in the first silent frame
    }
}

TEST_F (DrumEngineTest, ActiveVoiceCountShrinksWithTheHighestVoices)
{
    MemoryKit kit;
    kit.add (40, region (kit.addConstant (100, 1.0f)));
    kit.add (41, region (kit.addConstant (10, 1.0f)));
    kit.add (42, region (kit.addConstant (20, 1.0f)));
    auto engine = makeEngine (kit.release());

    engine->noteOn (40, 1.0f);
    engine->noteOn (41, 1.0f);
    engine->noteOn (42, 1.0f);
    EXPECT_EQ (engine->getActiveVoiceCount(), 3);

    render (*engine, 11);
    EXPECT_FALSE (engine->getVoice (1).isSounding());
    EXPECT_EQ (engine->getActiveVoiceCount(), 3); // slot 2 still sounds above the gap

    render (*engine, 10);
    EXPECT_EQ (engine->getActiveVoiceCount(), 1);

    engine->noteOn (41, 1.0f); // the lowest free slot
    EXPECT_EQ (engine->getVoice (1).note, 41);
    EXPECT_EQ (engine->getActiveVoiceCount(), 2);

    render (*engine, 80);
    EXPECT_EQ (engine->getActiveVoiceCount(), 0);
}

// The processor leaves out the kit ceiling while the engine is silent: every sample a silent
// engine renders must then be +0.0, after voices end, while a kit switch fades and after a choke.
TEST_F (DrumEngineTest, SilentEngineRendersPositiveZeroOnly)
{
    MemoryKit kit, next;
    kit.add (40, region (kit.addConstant (100, -1.0f)));
    next.add (40, region (next.addConstant (100, 0.5f)));
    auto engine = makeEngine (kit.release());
    std::vector<float> channels[4];
    for (auto& c : channels)
        c.assign (300, 1.0f);

    const auto silentRunIsPositiveZero = [&] {
        EXPECT_TRUE (engine->isSilent());
        engine->renderRun (channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data(), 300);
        for (const auto& c : channels)
            for (const auto x : c)
                if (std::signbit (x) || x != 0.0f)
                    return false;
        return true;
    };

    EXPECT_TRUE (silentRunIsPositiveZero()); // nothing struck yet

    engine->noteOn (40, 1.0f);
    EXPECT_FALSE (engine->isSilent());
    render (*engine, 120);
    EXPECT_TRUE (silentRunIsPositiveZero()); // the voice has ended

    engine->noteOn (40, 1.0f);
    engine->chokeAll();
    render (*engine, 2000);
    EXPECT_TRUE (silentRunIsPositiveZero()); // the choke has faded

    engine->installKit (next.release(), false);
    EXPECT_TRUE (silentRunIsPositiveZero()); // the switch fades and swaps
}

//==============================================================================
// Kit switching

namespace
{
struct SwitchKits
{
    rbl::DrumKit* kit = nullptr;
    const rbl::DecodedSample* sample = nullptr;
};

// One long constant sample on note 38, so the level in the output is the kit gain times value.
SwitchKits makeSwitchKit (int index, float value, double rate)
{
    MemoryKit kit (index);
    const auto* sample = kit.addConstant ((int) rate, value);
    kit.add (38, region (sample));
    return { kit.release(), sample };
}
} // namespace

class DrumEngineKitSwitchTest : public DrumEngineTest, public ::testing::WithParamInterface<double>
{
};

TEST_P (DrumEngineKitSwitchTest, FadesOutSwapsAndFadesInWhileTheNextKitWaitsInTheLoader)
{
    const auto rate = GetParam();
    const auto fade = kitFadeFrames (rate);
    const auto a = makeSwitchKit (0, 1.0f, rate);
    const auto b = makeSwitchKit (1, 0.5f, rate);
    const auto c = makeSwitchKit (2, 0.25f, rate);

    rbl::DrumEngine engine { loader.getKitHandoff() };
    engine.prepare (rate);
    engine.installKit (a.kit, false); // the first kit starts at full gain
    engine.noteOn (38, 1.0f);
    EXPECT_EQ (render (engine).mainLeft, 1.0f);

    // The processor offers the loader's kit at each block start, only while none is pending.
    rbl::DrumKit* waitingInLoader = nullptr;
    const int blockSize = 64;
    std::vector<Frame> out;
    int swapFrame = -1, secondInstallFrame = -1;

    engine.installKit (b.kit, false);

    for (int frame = 0; frame < 4 * fade; ++frame)
    {
        if (frame % blockSize == 0 && engine.getPendingKit() == nullptr && waitingInLoader != nullptr)
        {
            EXPECT_EQ (engine.getCurrentKit(), b.kit);
            engine.installKit (std::exchange (waitingInLoader, nullptr), false);
            secondInstallFrame = frame;
        }

        if (frame == 100)
        {
            waitingInLoader = c.kit;
            engine.noteOn (38, 1.0f); // struck during the fade-out: still the old kit
            EXPECT_EQ (engine.getVoice (1).sample, a.sample);
            EXPECT_EQ (engine.getSequenceCounter (38), 2u);
        }

        out.push_back (render (engine));

        if (swapFrame < 0 && engine.getCurrentKit() == b.kit)
        {
            swapFrame = frame;
            EXPECT_EQ (engine.getPendingKit(), nullptr);
            EXPECT_EQ (engine.getActiveVoiceCount(), 0);
            EXPECT_EQ (engine.getSequenceCounter (38), 0u);
            engine.noteOn (38, 1.0f); // first hit on the new kit
        }
    }

    // Fade-out: exactly `fade` frames, the last of them silent.
    ASSERT_EQ (swapFrame, fade - 1);

    for (int k = 0; k < 100; ++k)
        EXPECT_NEAR (out[(size_t) k].mainLeft, 1.0 - (k + 1.0) / fade, 1.0e-4) << "frame " << k;

    for (int k = 100; k < fade; ++k) // two voices of the old kit from here on
        EXPECT_NEAR (out[(size_t) k].mainLeft, 2.0 * (1.0 - (k + 1.0) / fade), 2.0e-4) << "frame " << k;

    EXPECT_EQ (out[(size_t) fade - 1].mainLeft, 0.0f);

    // Fade-in of the new kit until the next kit is installed at the following block start.
    ASSERT_GT (secondInstallFrame, swapFrame);
    ASSERT_LE (secondInstallFrame, swapFrame + blockSize);

    for (int k = fade; k < secondInstallFrame; ++k)
        EXPECT_NEAR (out[(size_t) k].mainLeft, 0.5 * (k - fade + 1.0) / fade, 1.0e-4) << "frame " << k;

    // The waiting kit then gets its own complete fade-out from wherever the gain stood.
    EXPECT_EQ (engine.getCurrentKit(), c.kit);
    EXPECT_EQ (engine.getCurrentKitIndex(), 2);
    EXPECT_EQ (out[(size_t) (secondInstallFrame + fade - 1)].mainLeft, 0.0f);
    EXPECT_GT (out[(size_t) (secondInstallFrame + fade - 2)].mainLeft, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (DrumEngineRates, DrumEngineKitSwitchTest, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST_F (DrumEngineTest, ImmediateInstallCutsVoicesAndStartsAtFullGain)
{
    const auto a = makeSwitchKit (0, 1.0f, 48000.0);
    const auto b = makeSwitchKit (1, 0.5f, 48000.0);

    rbl::DrumEngine engine { loader.getKitHandoff() };
    engine.prepare (48000.0);
    engine.installKit (a.kit, true);
    engine.noteOn (38, 1.0f);
    render (engine, 10);

    engine.installKit (b.kit, true);
    EXPECT_EQ (engine.getCurrentKit(), b.kit);
    EXPECT_EQ (engine.getPendingKit(), nullptr);
    EXPECT_EQ (engine.getActiveVoiceCount(), 0);
    EXPECT_EQ (engine.getSequenceCounter (38), 0u);

    engine.noteOn (38, 1.0f);
    EXPECT_EQ (render (engine).mainLeft, 0.5f);
}

TEST_F (DrumEngineTest, PrepareCompletesAPendingSwitchAtOnce)
{
    const auto a = makeSwitchKit (0, 1.0f, 48000.0);
    const auto b = makeSwitchKit (1, 0.5f, 48000.0);

    rbl::DrumEngine engine { loader.getKitHandoff() };
    EXPECT_EQ (engine.getCurrentKitIndex(), -1);
    engine.prepare (48000.0);
    engine.installKit (a.kit, false);
    engine.noteOn (38, 1.0f);
    engine.installKit (b.kit, false);
    render (engine, 10); // mid fade-out

    engine.prepare (96000.0);
    EXPECT_EQ (engine.getCurrentKit(), b.kit);
    EXPECT_EQ (engine.getPendingKit(), nullptr);
    EXPECT_EQ (engine.getActiveVoiceCount(), 0);

    engine.noteOn (38, 1.0f);
    EXPECT_EQ (render (engine).mainLeft, 0.5f);
}

TEST_F (DrumEngineTest, KitOfferedWhileOneIsPendingGoesBackToTheLoader)
{
    const auto a = makeSwitchKit (0, 1.0f, 48000.0);
    const auto b = makeSwitchKit (1, 0.5f, 48000.0);
    const auto c = makeSwitchKit (2, 0.25f, 48000.0);

    rbl::DrumEngine engine { loader.getKitHandoff() };
    engine.prepare (48000.0);
    engine.installKit (a.kit, false);
    engine.installKit (b.kit, false);
    engine.installKit (nullptr, false);
    engine.installKit (c.kit, true); // handed to retireKit; the loader thread deletes it

    EXPECT_EQ (engine.getCurrentKit(), a.kit);
    EXPECT_EQ (engine.getPendingKit(), b.kit);

    render (engine, kitFadeFrames (48000.0));
    EXPECT_EQ (engine.getCurrentKit(), b.kit);
    EXPECT_EQ (engine.getPendingKit(), nullptr);
}

//==============================================================================
// Disposal slots full. The loader thread empties its slots at every turn of its loop, so it is
// held inside a kit load meanwhile: then the slots stay exactly as the test fills them.

namespace
{
class HeldLoader
{
public:
    HeldLoader() : loader (true, options())
    {
        // Waits until the thread is inside the kit reader. Filling the slots before that could
        // race with the thread emptying them.
        entered.wait (5000);
    }

    ~HeldLoader() { release(); } // before the loader's destructor waits for its thread

    rbl::ContentLoader& get() { return loader; }

    // Occupies all eight disposal slots with throw-away kits.
    bool fillDisposalSlots()
    {
        for (int i = 0; i < rbl::KitHandoff::numDisposalSlots; ++i)
            if (! loader.getKitHandoff().retire (new rbl::DrumKit()))
                return false;

        auto probe = std::make_unique<rbl::DrumKit>();
        return ! loader.getKitHandoff().retire (probe.get());
    }

    // Lets the load finish; the thread then empties the slots within about 30 ms.
    void release() { gate.signal(); }

private:
    rbl::ContentLoader::Options options()
    {
        const auto nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("rumblet-engine-tests-no-content");
        rbl::ContentLoader::Options o;
        o.environmentValue = nowhere.getFullPathName();
        o.locationFile = nowhere.getChildFile ("no-location.txt");
        o.defaultContentFolder = nowhere;
        o.kitReader = [this] (const juce::File&, int, const rbl::StopCheck&) {
            entered.signal();
            gate.wait (-1);
            return std::make_unique<rbl::DrumKit>();
        };
        return o;
    }

    // The events are declared before the loader because its thread uses them as soon as it runs.
    // Members are destroyed in reverse order, so the loader and its thread are gone before the
    // events are.
    juce::WaitableEvent entered, gate;
    rbl::ContentLoader loader;
};
} // namespace

TEST (DrumEngineDisposal, SwitchWaitsSilentlyWhileDisposalSlotsAreFull)
{
    HeldLoader held;
    auto& heldLoader = held.get();
    const auto fade = kitFadeFrames (48000.0);
    const auto a = makeSwitchKit (0, 1.0f, 48000.0);
    const auto b = makeSwitchKit (1, 0.5f, 48000.0);

    rbl::DrumEngine engine { heldLoader.getKitHandoff() };
    engine.prepare (48000.0);
    engine.installKit (a.kit, false);
    engine.noteOn (38, 1.0f);
    engine.installKit (b.kit, false);
    ASSERT_TRUE (held.fillDisposalSlots());

    // The fade-out runs as usual, then the switch waits at silence, retried every frame.
    const auto out = render (engine, fade + 500);
    EXPECT_GT (out[(size_t) fade - 2].mainLeft, 0.0f);

    for (int k = fade - 1; k < (int) out.size(); ++k)
        ASSERT_EQ (out[(size_t) k].mainLeft, 0.0f) << "frame " << k;

    EXPECT_EQ (engine.getCurrentKit(), a.kit);
    EXPECT_EQ (engine.getPendingKit(), b.kit);
    EXPECT_EQ (engine.getActiveVoiceCount(), 0);

    engine.noteOn (38, 1.0f); // the old kit still answers, but nothing is heard
    EXPECT_EQ (render (engine).mainLeft, 0.0f);

    held.release();
    const auto swapped = renderUntil (
        engine, [&] { return engine.getCurrentKit() == b.kit; },
        [] (const Frame& f) { EXPECT_EQ (f.mainLeft, 0.0f); });

    ASSERT_TRUE (swapped);
    EXPECT_EQ (engine.getPendingKit(), nullptr);

    // Then the usual fade-in.
    engine.noteOn (38, 1.0f);
    EXPECT_NEAR (render (engine).mainLeft, 0.5f / (float) fade, 1.0e-6f);
}

TEST (DrumEngineDisposal, ImmediateInstallWithFullDisposalSlotsWaitsAtSilence)
{
    HeldLoader held;
    auto& heldLoader = held.get();
    const auto a = makeSwitchKit (0, 1.0f, 48000.0);
    const auto b = makeSwitchKit (1, 0.5f, 48000.0);

    rbl::DrumEngine engine { heldLoader.getKitHandoff() };
    engine.prepare (48000.0);
    engine.installKit (a.kit, true);
    engine.noteOn (38, 1.0f);
    ASSERT_TRUE (held.fillDisposalSlots());

    engine.installKit (b.kit, true);
    EXPECT_EQ (engine.getCurrentKit(), a.kit);
    EXPECT_EQ (engine.getPendingKit(), b.kit);
    EXPECT_EQ (engine.getActiveVoiceCount(), 0);

    engine.noteOn (38, 1.0f);
    EXPECT_EQ (render (engine).mainLeft, 0.0f);

    held.release();
    const auto swapped = renderUntil (
        engine, [&] { return engine.getCurrentKit() == b.kit; },
        [] (const Frame& f) { EXPECT_EQ (f.mainLeft, 0.0f); });

    ASSERT_TRUE (swapped);
    engine.noteOn (38, 1.0f);
    EXPECT_NEAR (render (engine).mainLeft, 0.5f / (float) kitFadeFrames (48000.0), 1.0e-6f);
}

TEST (DrumEngineDisposal, RefusedExtraKitIsKeptAndHandedBackLater)
{
    HeldLoader held;
    auto& heldLoader = held.get();
    const auto a = makeSwitchKit (0, 1.0f, 48000.0);
    const auto b = makeSwitchKit (1, 0.5f, 48000.0);
    const auto c = makeSwitchKit (2, 0.25f, 48000.0);

    rbl::DrumEngine engine { heldLoader.getKitHandoff() };
    engine.prepare (48000.0);
    engine.installKit (a.kit, false);
    engine.installKit (b.kit, false);
    ASSERT_TRUE (held.fillDisposalSlots());

    engine.installKit (c.kit, true); // pending kit already there, and no slot free
    EXPECT_EQ (engine.getRefusedKitCount(), 1);
    EXPECT_EQ (engine.getCurrentKit(), a.kit);
    EXPECT_EQ (engine.getPendingKit(), b.kit);

    render (engine, 1000);
    EXPECT_EQ (engine.getRefusedKitCount(), 1); // still kept, never freed here

    held.release();
    const auto handedBack = renderUntil (
        engine, [&] { return engine.getRefusedKitCount() == 0 && engine.getCurrentKit() == b.kit; },
        [] (const Frame&) {});

    EXPECT_TRUE (handedBack);
    EXPECT_EQ (engine.getPendingKit(), nullptr);
}

//==============================================================================
// The audio-thread calls neither allocate, free nor lock.

TEST_F (DrumEngineTest, AudioThreadCallsNeverAllocateFreeOrLock)
{
    MemoryKit first;
    const auto* one = first.addConstant (4800, 0.5f);
    const auto* stereo = first.addSample (std::vector<float> (4800, 0.25f), std::vector<float> (4800, -0.25f), 44100.0);
    first.add (36, region (one));
    first.add (38, region (stereo, 1, 127, 1));
    first.add (38, region (one, 1, 127, 2));
    first.add (42, choked (region (one), 1));
    first.add (46, choked (region (stereo), 1));
    auto* kitA = first.release();
    auto* kitB = makeSwitchKit (1, 0.5f, 48000.0).kit;
    auto* kitC = makeSwitchKit (2, 0.25f, 48000.0).kit;
    auto* kitD = makeSwitchKit (3, 0.125f, 48000.0).kit;

    rbl::DrumEngine engine { loader.getKitHandoff() };
    float kl = 0, kr = 0, ml = 0, mr = 0;
    double sum = 0.0;
    rbltest::RealtimeCounts counts;

    {
        rbltest::RealtimeGuard guard;
        engine.prepare (48000.0);
        engine.installKit (kitA, false);

        for (int i = 0; i < 200; ++i) // more notes than voices: the last ones steal
            engine.noteOn (i % 2 == 0 ? 36 : 38, 0.5f);

        for (int i = 0; i < 250; ++i)
        {
            engine.noteOn (36 + (i % 11), (float) (i % 127 + 1) / 127.0f);
            engine.renderFrame (kl, kr, ml, mr);
            sum += kl + ml;
        }

        engine.chokeGroup (rbl::hiHatChokeGroup);
        engine.chokeNote (38);
        engine.chokeAll();
        engine.installKit (kitB, false); // fade-out, swap, retire through the loader
        engine.installKit (kitC, false); // offered while pending: straight back

        for (int i = 0; i < 2000; ++i)
        {
            engine.renderFrame (kl, kr, ml, mr);
            sum += kl + ml;
        }

        engine.installKit (kitD, true);
        engine.noteOn (38, 1.0f);
        engine.renderFrame (kl, kr, ml, mr);
        counts = guard.counts();
    }

    EXPECT_TRUE (counts.clean()) << counts.allocations << " allocations, " << counts.frees << " frees, "
                                 << counts.locks << " locks";
    EXPECT_EQ (engine.getCurrentKit(), kitD);
    EXPECT_TRUE (std::isfinite (sum));
}
