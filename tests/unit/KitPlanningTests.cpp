// How the kit converter shapes a kit: velocity bands narrow enough to follow the curve, three
// alternates from the nearest layers, and gains that put every band's top on the curve whatever
// each recording's own level.
#include "KitBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kitconvert;

TEST (KitPlanning, VelocityBandsCoverTheirRunNarrowly)
{
    for (const auto& run : { VelocityRun { 0, 1, 127 }, VelocityRun { 2, 40, 77 }, VelocityRun { 1, 9, 9 }, VelocityRun { 0, 100, 127 } })
    {
        const auto bands = velocityBands (run);
        ASSERT_FALSE (bands.empty());
        int expected = run.low;
        for (const auto& band : bands)
        {
            EXPECT_EQ (band.layer, run.layer);
            EXPECT_EQ (band.low, expected) << "gap or overlap in " << run.low << ".." << run.high;
            EXPECT_GE (band.high, band.low);
            EXPECT_LE (band.high / (double) band.low, VelocityShape::bandRatio + 1.0e-9);
            expected = band.high + 1;
        }
        EXPECT_EQ (expected, run.high + 1);
    }
}

TEST (KitPlanning, AlternatesComeFromTheNearestLayers)
{
    constexpr auto repeat = VelocityShape::repeatDetuneCents, ring = VelocityShape::ringDetuneCents;
    struct Case
    {
        size_t layer, layers;
        bool ringing;
        std::vector<Alternate> expected;  // layer and cents; starts follow the position
    };
    const Case cases[] = {
        { 0, 5, false, { { 0, 0 }, { 1, 0 }, { 2, 0 } } },                  // softest: the two above
        { 2, 5, false, { { 2, 0 }, { 3, 0 }, { 1, 0 } } },                  // louder neighbour first
        { 4, 5, false, { { 4, 0 }, { 3, 0 }, { 2, 0 } } },                  // loudest: the two below
        { 1, 2, false, { { 1, 0 }, { 0, 0 }, { 1, repeat } } },
        { 0, 1, false, { { 0, 0 }, { 0, repeat }, { 0, -repeat } } },
        { 2, 5, true, { { 2, 0 }, { 3, ring }, { 1, -ring } } },            // a ride: neighbours detuned
        { 1, 2, true, { { 1, 0 }, { 0, ring }, { 1, -ring } } },
        { 0, 1, true, { { 0, 0 }, { 0, ring }, { 0, -ring } } },
    };
    for (const auto& c : cases)
    {
        const auto got = alternatesFor (c.layer, c.layers, c.ringing);
        ASSERT_EQ (got.size(), (size_t) VelocityShape::sequenceLength);
        for (size_t i = 0; i < got.size(); ++i)
        {
            const auto where = "layer " + std::to_string (c.layer) + " of " + std::to_string (c.layers) + (c.ringing ? ", ringing" : "")
                             + ", position " + std::to_string (i + 1);
            EXPECT_EQ (got[i].layer, c.expected[i].layer) << where;
            EXPECT_EQ (got[i].cents, c.expected[i].cents) << where;
            EXPECT_DOUBLE_EQ (got[i].startInPreRoll, VelocityShape::startInPreRoll[i]);
        }
    }
}

namespace
{
// A converted file whose first moments hold a constant level, so the engine plays it at
// exactly that power whatever its start offset and pitch.
SampleResult constantHit (double levelDb)
{
    SampleResult r;
    r.ok = true;
    r.sampleRate = CutSettings().storedRate;
    const auto amplitude = (float) std::pow (10.0, levelDb / 20.0);
    r.head.assign (1, std::vector<float> ((size_t) r.sampleRate, amplitude));
    r.hitLevelDb = levelDb;
    r.pieceLoudness = levelDb;
    return r;
}
} // namespace

TEST (KitPlanning, GainsPutEveryBandTopOnTheCurve)
{
    for (const bool normalized : { false, true })
    {
        KitPlan plan;
        plan.normalizedVelocity = normalized;
        KitBuild kit;
        kit.plan = &plan;
        kit.samples = { { "soft.wav", "Audio/soft.flac" }, { "loud.wav", "Audio/loud.flac" } };
        // A soft recording almost as loud as the loud one, as normalised layers are.
        const std::vector<SampleResult> results { constantHit (-3.0), constantHit (-1.0) };
        const CutSettings cut;

        // Snare: the soft layer plays 1..64, the loud one 65..127, each with an alternate from the other.
        for (const auto& run : { VelocityRun { 0, 1, 64 }, VelocityRun { 1, 65, 127 } })
            for (const auto& band : velocityBands (run))
                for (int position = 0; position < 2; ++position)
                {
                    PlannedRegion region;
                    region.note = 38;
                    region.low = band.low;
                    region.high = band.high;
                    region.sequence = position + 1;
                    region.sampleIndex = position == 0 ? band.layer : 1 - band.layer;
                    kit.regions.push_back (region);
                }

        shapeVelocity (kit, results, cut);

        const auto top = pieceLoudnessFor (38);  // the full-velocity hit's level
        for (const auto& region : kit.regions)
        {
            // Only the softest velocities may sit on the -60 dB floor a region's gain has.
            if (region.gainDb <= -60.0)
            {
                EXPECT_LE (region.high, 4) << (normalized ? "normalized" : "square root");
                continue;
            }
            // What the engine plays at the band's top: gain, recording, and its law there.
            const auto law = normalized ? 20.0 * std::log10 (region.high / 127.0) : 0.0;
            const auto playedDb = region.gainDb + results[region.sampleIndex].hitLevelDb + law;
            EXPECT_NEAR (playedDb, top + VelocityShape::curveDb (region.high) - VelocityShape::curveDb (127), 1.0e-6)
                << (normalized ? "normalized" : "square root") << ", velocity " << region.high << ", position " << region.sequence;
        }
    }
}
