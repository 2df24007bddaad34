// Rendering in runs against rendering frame by frame: two engines get the same kits and the same
// events, one renders each frame on its own, the other every run between two events at once. The
// outputs must be the same to the bit, whatever the notes, chokes, steals and kit switches.
//
// With RBL_EQUIVALENCE_CONTENT naming a Content folder, the same script also plays every kit of
// that library (docs/benchmarks.md says how to run it over the real one).
#include "engine/DrumEngine.h"
#include "library/KitCatalog.h"
#include "library/KitReader.h"
#include "support/MemoryKit.h"
#include "support/VectorPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
using KitMaker = std::function<std::unique_ptr<rbl::DrumKit> (int kitIndex)>;

// A kit of noise samples at several rates and lengths: kick notes, a choke group, pitched and
// panned regions, several velocity layers and alternations, long enough to keep voices sounding.
std::unique_ptr<rbl::DrumKit> makeNoiseKit (int kitIndex)
{
    rbltest::MemoryKit kit (kitIndex);
    std::mt19937 random ((unsigned) (1234 + kitIndex));
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    const rbl::DecodedSample* samples[8];

    for (int s = 0; s < 8; ++s)
        samples[s] = kit.addSample (s % 3 == 0 ? 1 : 2, 3000 + 1700 * s, rates[s % 4],
                                    [&] (int, int) { return noise (random) * 0.5f; });

    const int notes[] = { 35, 36, 38, 40, 42, 44, 46, 49 };

    for (int n = 0; n < 8; ++n)
    {
        for (int layer = 0; layer < 2; ++layer)
        {
            for (int sequence = 1; sequence <= 2; ++sequence)
            {
                auto r = rbltest::region (samples[(n + layer + sequence) % 8], layer == 0 ? 1 : 64, layer == 0 ? 63 : 127, sequence);
                r.chokeGroup = (notes[n] == 42 || notes[n] == 44 || notes[n] == 46) ? 1 : 0;
                r.startOffset = sequence == 2 ? 17 : 0;
                r.gain = 0.3f + 0.1f * (float) n;
                r.panLeft = 1.0f - 0.1f * (float) n;
                r.panRight = 0.5f + 0.05f * (float) n;
                r.pitchRatio = n == 7 ? 1.37 : (n == 3 ? 0.61 : 1.0);
                r.normalizedVelocity = kitIndex % 2 == 0;
                kit.add (notes[n], r);
            }
        }
    }

    return kit.take();
}

struct Event
{
    enum Kind
    {
        noteOn,
        choke,
        chokePedal,
        chokeAll,
        switchKit,
        switchKitAtOnce,
        dispose
    } kind;
    int frame;
    int note = 0;
    float velocity = 0.0f;
};

// A random script over numFrames frames; note numbers come from the given list.
std::vector<Event> makeScript (unsigned seed, int numFrames, const std::vector<int>& notes, bool switches)
{
    std::mt19937 random (seed);
    std::vector<Event> events;

    for (int frame = 0; frame < numFrames;)
    {
        frame += std::uniform_int_distribution<int> (0, 300) (random);
        const auto roll = std::uniform_int_distribution<int> (0, 99) (random);
        Event e { Event::noteOn, frame };

        if (roll < 80)
        {
            e.note = notes[(size_t) std::uniform_int_distribution<int> (0, (int) notes.size() - 1) (random)];
            e.velocity = (float) std::uniform_int_distribution<int> (1, 127) (random) / 127.0f;

            // Bursts of notes on one frame fill all 192 voices, so notes steal.
            if (roll < 8)
                for (int k = 0; k < 60; ++k)
                    events.push_back (e);
        }
        else if (roll < 86)
        {
            e.kind = Event::choke;
            e.note = notes[(size_t) (roll % (int) notes.size())];
        }
        else if (roll < 89)
            e.kind = Event::chokePedal;
        else if (roll < 90)
            e.kind = Event::chokeAll;
        else if (roll < 94 && switches)
            e.kind = Event::switchKit;
        else if (roll < 95 && switches)
            e.kind = Event::switchKitAtOnce;
        else
            e.kind = Event::dispose;

        events.push_back (e);
    }

    return events;
}

struct Rendered
{
    std::vector<float> kickLeft, kickRight, mainLeft, mainRight;
    std::vector<int> kitIndex;
};

// Plays the script through one engine, frame by frame or in runs; kits come from makeKit in
// turn (kit k of the script is makeKit (k % 4)).
Rendered play (const std::vector<Event>& script, int numFrames, double rate, const KitMaker& makeKit, bool inRuns)
{
    rbl::KitHandoff handoff; // nobody empties the disposal slots except the script's dispose events
    rbl::DrumEngine engine { handoff };
    engine.prepare (rate);
    engine.installKit (makeKit (0).release(), true);
    int nextKit = 1;

    Rendered out;
    for (auto* v : { &out.kickLeft, &out.kickRight, &out.mainLeft, &out.mainRight })
        v->resize ((size_t) numFrames);
    out.kitIndex.resize ((size_t) numFrames);

    auto event = script.begin();

    for (int frame = 0; frame < numFrames;)
    {
        for (; event != script.end() && event->frame <= frame; ++event)
        {
            switch (event->kind)
            {
                // clang-format off
                case Event::noteOn:          engine.noteOn (event->note, event->velocity); break;
                case Event::choke:           engine.chokeNote (event->note); break;
                case Event::chokePedal:      engine.chokeGroup (rbl::hiHatChokeGroup); break;
                case Event::chokeAll:        engine.chokeAll(); break;
                case Event::switchKit:       engine.installKit (makeKit (nextKit++ % 4).release(), false); break;
                case Event::switchKitAtOnce: engine.installKit (makeKit (nextKit++ % 4).release(), true); break;
                case Event::dispose:         handoff.disposeRetired(); break;
                    // clang-format on
            }
        }

        const int end = event != script.end() ? std::min (numFrames, event->frame) : numFrames;
        const auto f = (size_t) frame;

        if (inRuns)
        {
            const int before = engine.getCurrentKitIndex();
            const int switched = engine.renderRun (&out.kickLeft[f], &out.kickRight[f], &out.mainLeft[f], &out.mainRight[f], end - frame);

            for (int j = frame; j < end; ++j)
                out.kitIndex[(size_t) j] = switched >= 0 && j - frame >= switched ? engine.getCurrentKitIndex() : before;
        }
        else
        {
            for (int j = frame; j < end; ++j)
            {
                const auto k = (size_t) j;
                engine.renderFrame (out.kickLeft[k], out.kickRight[k], out.mainLeft[k], out.mainRight[k]);
                out.kitIndex[k] = engine.getCurrentKitIndex();
            }
        }

        frame = end;
    }

    return out;
}

void expectIdentical (const Rendered& frames, const Rendered& runs)
{
    const auto bytes = frames.kickLeft.size() * sizeof (float);
    EXPECT_EQ (std::memcmp (frames.kickLeft.data(), runs.kickLeft.data(), bytes), 0);
    EXPECT_EQ (std::memcmp (frames.kickRight.data(), runs.kickRight.data(), bytes), 0);
    EXPECT_EQ (std::memcmp (frames.mainLeft.data(), runs.mainLeft.data(), bytes), 0);
    EXPECT_EQ (std::memcmp (frames.mainRight.data(), runs.mainRight.data(), bytes), 0);
    EXPECT_EQ (frames.kitIndex, runs.kitIndex);
}

bool anySound (const Rendered& r)
{
    for (auto x : r.mainLeft)
        if (x != 0.0f)
            return true;
    return false;
}

// Runs mix voices with AVX2 where the processor has it, else on the portable path: both must
// give what renderFrame gives.
class WideMixing : public rbltest::EachVectorPath
{
};

INSTANTIATE_TEST_SUITE_P (DrumEngineRuns, WideMixing, ::testing::Values (true, false), rbltest::vectorPathName);

TEST_P (WideMixing, BitIdenticalToFrameByFrame)
{
    const std::vector<int> notes { 35, 36, 38, 40, 42, 44, 46, 49, 60 }; // 60 has no region
    const int numFrames = 96000;

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (unsigned seed = 1; seed <= 3; ++seed)
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + ", seed " + std::to_string (seed));
            const auto script = makeScript (seed, numFrames, notes, true);
            const auto frames = play (script, numFrames, rate, makeNoiseKit, false);
            const auto runs = play (script, numFrames, rate, makeNoiseKit, true);
            ASSERT_TRUE (anySound (frames));
            expectIdentical (frames, runs);
        }
    }
}

TEST (DrumEngineRuns, LongRunsGoInPieces)
{
    // One note, then nothing for longer than a piece: the run is split inside the engine.
    const std::vector<Event> script { { Event::noteOn, 0, 38, 1.0f }, { Event::switchKit, 5000 }, { Event::noteOn, 9000, 36, 0.5f } };
    expectIdentical (play (script, 20000, 48000.0, makeNoiseKit, false), play (script, 20000, 48000.0, makeNoiseKit, true));
}

TEST (DrumEngineRuns, RealLibraryWhenGiven)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("RBL_EQUIVALENCE_CONTENT", {});

    if (folder.isEmpty())
        GTEST_SKIP() << "set RBL_EQUIVALENCE_CONTENT to a Content folder to play its kits";

    std::vector<int> notes;
    for (int note = 27; note <= 87; ++note)
        notes.push_back (note);

    const KitMaker readLibraryKit = [folder] (int kitIndex) { return rbl::readKit (juce::File (folder), kitIndex); };

    // Each kit alone (five seconds), then switches through all four (one second: reading a large
    // kit twice per switch is slow).
    for (int kit = 0; kit <= rbl::params::kit.numChoices; ++kit)
    {
        const bool switching = kit == rbl::params::kit.numChoices;
        SCOPED_TRACE (switching ? "switching" : rbl::KitCatalog::identity (kit));
        const KitMaker startAt = [&] (int k) { return readLibraryKit (switching ? k : kit); };
        const int numFrames = switching ? 48000 : 240000;
        const auto script = makeScript ((unsigned) (100 + kit), numFrames, notes, switching);
        const auto frames = play (script, numFrames, 48000.0, startAt, false);
        const auto runs = play (script, numFrames, 48000.0, startAt, true);
        ASSERT_TRUE (anySound (frames));
        expectIdentical (frames, runs);
    }
}
} // namespace
