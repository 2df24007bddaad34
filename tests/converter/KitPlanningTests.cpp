// How the kit converter shapes a kit: velocity bands narrow enough to follow the curve and laid
// in the same cells in every kit, three alternates from the nearest layers, gains that put every
// band's loudness on its piece's curve whatever each recording's own level, and the levels of a
// file as the engine plays it.
#include "kitconvert/KitBuilder.h"
#include "kitconvert/Loudness.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace kitconvert;

TEST (KitPlanning, VelocityBandsCoverTheirRunNarrowlyInsideTheCommonCells)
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
            // Whichever layer borders a kit has, a band never straddles two cells.
            EXPECT_GE (band.low, velocityCellOf (band.high).low) << band.low << ".." << band.high;
            expected = band.high + 1;
        }
        EXPECT_EQ (expected, run.high + 1);
    }

    // The cells are the bands of the whole range.
    const auto whole = velocityBands ({ 0, 1, 127 });
    ASSERT_EQ (whole.size(), velocityCells().size());
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_TRUE (whole[i].low == velocityCells()[i].low && whole[i].high == velocityCells()[i].high) << i;
}

TEST (KitPlanning, AlternatesComeFromTheNearestLayers)
{
    constexpr auto repeat = VelocityShape::repeatDetuneCents, ring = VelocityShape::ringDetuneCents, lead = VelocityShape::ringLeadCents;
    struct Case
    {
        size_t layer, layers;
        bool ringing;
        std::vector<Alternate> expected; // layer and cents; starts follow the position
    };
    const Case cases[] = {
        { 0, 5, false, { { 0, 0 }, { 1, 0 }, { 2, 0 } } }, // softest: the two above
        { 2, 5, false, { { 2, 0 }, { 3, 0 }, { 1, 0 } } }, // louder neighbour first
        { 4, 5, false, { { 4, 0 }, { 3, 0 }, { 2, 0 } } }, // loudest: the two below
        { 1, 2, false, { { 1, 0 }, { 0, 0 }, { 1, -repeat } } },
        { 0, 1, false, { { 0, 0 }, { 0, -repeat }, { 0, -2 * repeat } } },
        { 2, 5, true, { { 2, -lead }, { 3, -lead - ring }, { 1, -lead - 2 * ring } } }, // a ride: all detuned, apart
        { 1, 2, true, { { 1, -lead }, { 0, -lead - ring }, { 1, -lead - 2 * ring } } },
        { 0, 1, true, { { 0, -lead }, { 0, -lead - ring }, { 0, -lead - 2 * ring } } },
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
// A converted mono file whose first moments hold a constant level (its strike, as the engine plays
// it from any start and at any pitch) and whose whole hit has a loudness of its own.
SampleResult constantHit (double strikeDb, double loudnessDb)
{
    SampleResult r;
    r.ok = true;
    r.sampleRate = CutSettings().storedRate;
    r.channels = 1;
    const auto amplitude = (float) std::pow (10.0, strikeDb / 20.0);
    r.head.assign (1, std::vector<float> ((size_t) r.sampleRate, amplitude));
    r.hitLevelDb = strikeDb;
    // A mono file plays on both sides: half the energy on each.
    r.played.push_back ({ PlayedForm {}, { std::pow (10.0, (loudnessDb + 0.691) / 10.0) / 2.0 } });
    return r;
}

struct Layer
{
    int top; // the layer plays from the one below's top + 1 to here
    double strikeDb, loudnessDb;
};

// One piece, its layers laid out as planKit lays them: bands inside the cells, each with two
// alternates, the layer and its nearest neighbour.
KitBuild pieceKit (const KitPlan& plan, int note, const std::vector<Layer>& layers, std::vector<SampleResult>& results)
{
    KitBuild kit;
    kit.plan = &plan;
    results.clear();
    int low = 1;
    for (size_t i = 0; i < layers.size(); ++i)
    {
        kit.samples.push_back ({ "layer" + juce::String ((int) i) + ".wav", "Audio/layer" + juce::String ((int) i) + ".flac", -1, {}, false });
        results.push_back (constantHit (layers[i].strikeDb, layers[i].loudnessDb));
        for (const auto& band : velocityBands ({ i, low, layers[i].top }))
            for (int position = 0; position < 2; ++position)
            {
                PlannedRegion region;
                region.note = note;
                region.low = band.low;
                region.high = band.high;
                region.sequence = position + 1;
                region.sampleIndex = position == 0 ? i : (i + 1 < layers.size() ? i + 1 : i - 1);
                kit.regions.push_back (region);
            }
        low = layers[i].top + 1;
    }
    return kit;
}

// Power over the alternates the engine plays in turn at velocity v: what the piece adds to a
// groove (whole hits) or how hard it strikes.
double playedAt (const KitBuild& kit, const std::vector<SampleResult>& results, int v, bool wholeHits)
{
    double sum = 0.0;
    int count = 0;
    for (const auto& region : kit.regions)
        if (region.low <= v && v <= region.high)
        {
            const auto law = kit.plan->normalizedVelocity ? 20.0 * std::log10 (v / 127.0) : 10.0 * std::log10 (v / (double) region.high);
            const auto& r = results[region.sampleIndex];
            const auto level = wholeHits ? playedLoudness (r, {}, region.pan) : playedLevelDb (r, {}, region.pan, CutSettings());
            sum += std::pow (10.0, (level + region.gainDb + law) / 10.0);
            ++count;
        }
    return 10.0 * std::log10 (sum / count);
}
} // namespace

TEST (KitPlanning, EveryKitPlaysAPieceOnItsCurveWhateverItsLayers)
{
    // Two kits' recordings of one piece: different layer borders and counts, and layers whose
    // whole hit is louder or quieter against its strike (a longer ring, a duller tone).
    const std::vector<Layer> three { { 40, -3.0, -9.0 }, { 90, -2.0, -10.0 }, { 127, -1.0, -8.5 } };
    const std::vector<Layer> four { { 25, -12.0, -15.0 }, { 64, -5.0, -12.0 }, { 100, -2.0, -6.0 }, { 127, 0.0, -7.0 } };

    for (const bool normalized : { true, false })
        for (const int note : { 38, 51 }) // a snare, a ride (a cymbal: alternates matched on the whole hit)
        {
            const auto where = std::string (normalized ? "normalized" : "square root") + ", note " + std::to_string (note);
            KitPlan plan;
            plan.normalizedVelocity = normalized;
            std::vector<SampleResult> resultsA, resultsB;
            auto a = pieceKit (plan, note, three, resultsA);
            auto b = pieceKit (plan, note, four, resultsB);
            shapeVelocity (a, resultsA, CutSettings());
            shapeVelocity (b, resultsB, CutSettings());
            EXPECT_TRUE (a.remarks.isEmpty() && b.remarks.isEmpty()) << where << ": " << a.remarks.joinIntoString ("; ") << b.remarks.joinIntoString ("; ");

            // Above the softest velocities, where gains may reach their floor (the square-root law
            // plays a band's top at full gain, so its soft bands reach it sooner).
            const auto lowest = normalized ? 9 : VelocityShape::floorVelocity + 1;
            for (int v = lowest; v <= 127; ++v)
            {
                const auto level = playedAt (a, resultsA, v, true);
                EXPECT_NEAR (level, playedAt (b, resultsB, v, true), 1.0e-9) << where << ", velocity " << v;
                // The engine's law strays from the curve inside a cell, by half a cell's stray either side.
                EXPECT_NEAR (level, pieceLoudnessFor (note) + VelocityShape::curveDb (v) - VelocityShape::curveDb (127), normalized ? 0.31 : 0.45)
                    << where << ", velocity " << v;
            }

            // Inside a band the alternates strike alike (a cymbal's strike is its whole ringing).
            for (const auto* kit : { &a, &b })
                for (size_t i = 0; i + 1 < kit->regions.size(); i += 2)
                {
                    const auto& first = kit->regions[i];
                    const auto& second = kit->regions[i + 1];
                    if (first.high < lowest)
                        continue;
                    const auto& results = kit == &a ? resultsA : resultsB;
                    const auto measure = [&] (const PlannedRegion& r) {
                        return (note == 51 ? playedLoudness (results[r.sampleIndex], {}, 0.0)
                                           : playedLevelDb (results[r.sampleIndex], {}, 0.0, CutSettings()))
                             + r.gainDb;
                    };
                    EXPECT_NEAR (measure (first), measure (second), 1.0e-9) << where << ", band " << first.low << ".." << first.high;
                }
        }
}

TEST (KitPlanning, PlayedLevelsCountOnlyTheSidesThePanKeeps)
{
    // A stereo file with all its sound on the left, and a mono file of the same sound.
    SampleResult left, mono;
    left.sampleRate = mono.sampleRate = CutSettings().storedRate;
    left.head = { std::vector<float> (9600, 0.5f), std::vector<float> (9600, 0.0f) };
    mono.head = { std::vector<float> (9600, 0.5f) };
    left.played.push_back ({ PlayedForm {}, { 1.0, 0.0 } });
    mono.played.push_back ({ PlayedForm {}, { 1.0 } });

    const auto strike = 20.0 * std::log10 (0.5), loudness = -0.691; // one side of each at unity
    const auto half = 10.0 * std::log10 (0.5);
    struct Case
    {
        const SampleResult* file;
        double pan;
        double expectedAboveOneSideDb; // -1000: silent
    };
    const Case cases[] = {
        { &left, 0.0, 0.0 },
        { &left, -1.0, 0.0 },    // the left side is the near one
        { &left, 0.5, half },    // the far side at sqrt (0.5)
        { &left, 1.0, -1000.0 }, // only the empty side is left
        { &mono, 0.0, 3.0103 },  // both sides
        { &mono, 1.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto where = std::string (c.file == &left ? "left-only stereo" : "mono") + ", pan " + std::to_string (c.pan);
        const auto played = playedLoudness (*c.file, {}, c.pan);
        // playedLevelDb averages the two output sides.
        const auto struck = playedLevelDb (*c.file, {}, c.pan, CutSettings()) - half;
        if (c.expectedAboveOneSideDb < -100.0)
        {
            EXPECT_FALSE (std::isfinite (played)) << where;
            EXPECT_FALSE (std::isfinite (struck)) << where;
            continue;
        }
        EXPECT_NEAR (played, loudness + c.expectedAboveOneSideDb, 1.0e-6) << where;
        EXPECT_NEAR (struck, strike + c.expectedAboveOneSideDb, 1.0e-4) << where;
    }
    EXPECT_FALSE (std::isfinite (playedLoudness (mono, { 2.0, 0 }, 0.0))) << "a form the job did not ask for";
}

TEST (KitPlanning, ConversionMeasuresEachFormAsTheEnginePlaysIt)
{
    // A 200 Hz tone dying away over half a second on the left of a stereo file, after 5 ms of
    // silence; K-weighting is flat there and an octave up.
    rbltest::TemporaryFolder folder;
    const auto source = folder.get().getChildFile ("tone.wav");
    constexpr double rate = 48000.0;
    ASSERT_TRUE (rbltest::writeAudioFile (source, 2, 30000, rate, 24, [] (int channel, int frame) {
        const auto t = (frame - 240) / rate;
        return channel == 0 && t >= 0.0 ? (float) (0.5 * std::exp (-t / 0.15) * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * t)) : 0.0f;
    }));

    const CutSettings cut;
    const PlayedForm asRecorded {}, octaveUp { 2.0, 0 }, startedLater { 1.0, 43 };
    const auto result = convertSample ({ source, folder.get().getChildFile ("tone.flac"), { asRecorded, octaveUp, startedLater }, {}, false }, cut);
    ASSERT_TRUE (result.ok) << result.error;
    ASSERT_EQ (result.played.size(), 3u);

    // As recorded, it is the file's own loudness, read back from what was written.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.get().getChildFile ("tone.flac")));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> written (2, (int) reader->lengthInSamples);
    reader->read (&written, 0, written.getNumSamples(), 0, true, true);
    const auto own = hitLoudness (written, rate, (int) std::lround (rate * cut.pieceLevelMs / 1000.0));
    EXPECT_NEAR (playedLoudness (result, asRecorded, 0.0), own, 0.01);

    // An octave up the hit lasts half as long; a start inside the pre-roll skips only its fade-in.
    EXPECT_NEAR (playedLoudness (result, octaveUp, 0.0), own - 3.01, 0.3);
    EXPECT_NEAR (playedLoudness (result, startedLater, 0.0), own, 0.05);
    // Panned hard right, the left side that holds the tone is gone.
    EXPECT_FALSE (std::isfinite (playedLoudness (result, asRecorded, 1.0)));
}

// Every kit puts a piece on its side from the drummer's seat, whatever side its recording took: a
// mono file is panned there, a stereo one turned towards it, and one already within a dB of its
// seat keeps its own image. The side is the right channel's energy against the left's as the
// engine plays the file.
TEST (KitPlanning, PiecesSitWhereTheDrummerSeesThem)
{
    struct Case
    {
        int note;
        std::vector<double> channelEnergies; // one: mono
        double expectedSideDb;
    };
    const auto hat = seatSideDbFor (42), floorTom = seatSideDbFor (41), ride = seatSideDbFor (51);
    ASSERT_LT (hat, -1.0);
    ASSERT_GT (floorTom, 1.0);
    ASSERT_GT (ride, 1.0);
    const auto stereo = [] (double sideDb) { return std::vector<double> { 1.0, std::pow (10.0, sideDb / 10.0) }; };
    const Case cases[] = {
        { 42, { 1.0 }, hat + 1.0 },              // mono: panned to within a dB of the seat
        { 41, { 1.0 }, floorTom - 1.0 },         //
        { 42, stereo (-hat), hat + 1.0 },        // recorded from the audience: turned round
        { 51, stereo (ride + 9.0), ride + 1.0 }, // recorded far to the side: turned back
        { 51, stereo (ride - 0.5), ride - 0.5 }, // near its seat: kept as recorded
        { 36, stereo (0.0), 0.0 },               // the kick stays in the middle
    };

    KitPlan plan;
    KitBuild kit;
    kit.plan = &plan;
    std::vector<SampleResult> results;
    for (const auto& c : cases)
    {
        SampleResult r;
        r.ok = true;
        r.channels = (int) c.channelEnergies.size();
        r.played.push_back ({ PlayedForm {}, c.channelEnergies });
        results.push_back (r);
        PlannedRegion region;
        region.note = c.note;
        region.sampleIndex = results.size() - 1;
        region.pan = 0.7; // whatever the source said
        kit.regions.push_back (region);
    }
    placeOnStage (kit, results, CutSettings());

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& e = cases[i].channelEnergies;
        const PanGains gains (kit.regions[i].pan);
        const auto sideDb = 10.0 * std::log10 (e.back() * gains.right * gains.right / (e.front() * gains.left * gains.left));
        EXPECT_NEAR (sideDb, cases[i].expectedSideDb, 1.0e-9) << "case " << i << ", note " << cases[i].note;
        EXPECT_TRUE (gains.left == 1.0 || gains.right == 1.0) << "case " << i; // the near side stays at unity
    }
}

// Alternates chosen at the stroke: the nearest layer that strikes like the layer (peak, first 10
// and 100 ms, brightness, a transient the pre-roll can line up) even when a nearer one does not,
// its transient lined up with the layer's by skipping part of its pre-roll; the layer itself
// detuned only while no other recording plays the run; a position nothing matches is left out
// once the run alternates, and only a run with no second position keeps a layer that strikes
// unlike it, levelled on its first 100 ms as before.
TEST (KitPlanning, AlternatesAreChosenAndLinedUpAtTheStroke)
{
    const CutSettings cut;
    // A mono hit: silence, then a 10-frame strike of `strike` and a tone at `body` from `transient` on.
    const auto hit = [&cut] (int transient, float strike, double toneHz) {
        SampleResult r;
        r.ok = true;
        r.sampleRate = cut.storedRate;
        r.channels = 1;
        std::vector<float> frames (6000, 0.0f);
        for (int n = transient; n < (int) frames.size(); ++n)
            frames[(size_t) n] = (n < transient + 10 ? strike : 0.0f)
                               + 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * n / cut.storedRate);
        r.head.push_back (frames);
        r.played.push_back ({ PlayedForm {}, { 1.0e-3 } });
        return r;
    };
    // The layer; a nearer neighbour that strikes 5 dB harder; a farther one like it, 10 frames
    // later; one like it but 60 frames later, more than the 1 ms pre-roll can take back.
    const std::vector<SampleResult> results { hit (48, 0.5f, 1000.0), hit (48, 0.9f, 1000.0), hit (58, 0.5f, 1100.0),
                                              hit (108, 0.5f, 1100.0) };
    constexpr size_t layer = 0, harder = 1, like = 2, late = 3;

    struct Played
    {
        size_t sample;
        int cents;
        int alignFrames;
        bool matched;
    };
    const struct
    {
        std::vector<AlternateCandidate> candidates;
        std::vector<Played> positions;
    } cases[] = {
        // The like one, though farther; then nothing else matches: left out.
        { { { harder, 0 }, { like, 0 }, { layer, -12 }, { layer, -24 } }, { { layer, 0, 0, true }, { like, 0, 10, true } } },
        // No other recording matches: the layer itself, detuned.
        { { { harder, 0 }, { layer, -12 }, { layer, -24 } }, { { layer, 0, 0, true }, { layer, -12, 0, true }, { layer, -24, 0, true } } },
        { { { late, 0 }, { layer, -12 } }, { { layer, 0, 0, true }, { layer, -12, 0, true } } },
        // Nothing that matches at all: the nearest, once.
        { { { harder, 0 } }, { { layer, 0, 0, true }, { harder, 0, 0, false } } },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        KitPlan plan;
        KitBuild kit;
        kit.plan = &plan;
        for (const auto* name : { "layer.wav", "harder.wav", "like.wav", "late.wav" })
            kit.samples.push_back ({ name, juce::String ("Audio/") + name, -1, {}, false });
        kit.runs.push_back ({ 38, { layer, 0 }, { c.candidates, c.candidates } });
        for (int position = 1; position <= 3; ++position)
        {
            PlannedRegion region;
            region.note = 38;
            region.sequence = position;
            region.run = 0;
            kit.regions.push_back (region);
        }

        matchAlternates (kit, results, cut);

        ASSERT_EQ (kit.regions.size(), c.positions.size()) << "case " << i;
        for (size_t p = 0; p < c.positions.size(); ++p)
        {
            const auto& region = kit.regions[p];
            const auto& wanted = c.positions[p];
            EXPECT_EQ (region.sequence, (int) p + 1) << "case " << i;
            EXPECT_EQ (region.sampleIndex, wanted.sample) << "case " << i << ", position " << p + 1;
            EXPECT_EQ (region.pitchCents, wanted.cents) << "case " << i << ", position " << p + 1;
            EXPECT_EQ (region.alignFrames, wanted.alignFrames) << "case " << i << ", position " << p + 1;
            EXPECT_EQ (region.matchDb.has_value(), wanted.matched) << "case " << i << ", position " << p + 1;
            if (wanted.matched && wanted.sample != harder)
            {
                EXPECT_NEAR (region.matchDb.value_or (99.0), 0.0, 0.2) << "case " << i << ", position " << p + 1;
            }
        }
    }
}

// A drum recording that ends before its tail has died away continues with another layer's tail:
// from where that has decayed as far, at the level it ends on, so the file now fades out well
// below its peak; one that ends late enough is left as it was.
TEST (KitPlanning, AnEarlyEndContinuesWithAnotherLayersTail)
{
    rbltest::TemporaryFolder folder;
    constexpr double rate = 48000.0;
    // A 150 Hz tone dying away by 40 dB a second, recorded for `seconds`.
    const auto write = [&] (const char* name, double seconds, double amplitude) {
        const auto file = folder.get().getChildFile (name);
        EXPECT_TRUE (rbltest::writeAudioFile (file, 1, (int) (seconds * rate), rate, 24, [=] (int, int frame) {
            const auto t = frame / rate;
            return (float) (amplitude * std::pow (10.0, -2.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * t));
        }));
        return file;
    };
    const auto early = write ("early.wav", 0.4, 0.3);   // stops 16 dB down
    const auto louder = write ("louder.wav", 3.0, 0.8); // rings on to 120 dB down

    const CutSettings cut;
    const auto continued = convertSample ({ early, folder.get().getChildFile ("early.flac"), {}, { louder } }, cut);
    const auto asRecorded = convertSample ({ early, folder.get().getChildFile ("alone.flac"), {}, {} }, cut);
    const auto longEnough = convertSample ({ louder, folder.get().getChildFile ("louder.flac"), {}, { early } }, cut);
    ASSERT_TRUE (continued.ok && asRecorded.ok && longEnough.ok) << continued.error << asRecorded.error << longEnough.error;

    EXPECT_NEAR (continued.endDb, -16.0, 1.0);
    EXPECT_EQ (continued.continuedWith, juce::StringArray ("louder.wav"));
    EXPECT_LT (continued.continuedEndDb, cut.earlyEndDb);
    // Cut where it stays 60 dB below its peak: 1.5 s after its start at 40 dB a second.
    EXPECT_NEAR ((double) continued.frames / rate, 1.5, 0.1);
    EXPECT_NEAR ((double) asRecorded.frames / rate, 0.4, 0.01);
    EXPECT_TRUE (longEnough.continuedWith.isEmpty());

    // No step where it joins: the level a few ms either side of the old end is the same.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.get().getChildFile ("early.flac")));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> written (1, (int) reader->lengthInSamples);
    reader->read (&written, 0, written.getNumSamples(), 0, true, true);
    const auto end = (int) (0.4 * rate) - (int) continued.leadingCut;
    const auto before = written.getRMSLevel (0, end - 1440, 960), after = written.getRMSLevel (0, end + 480, 960);
    // 40 ms apart at 40 dB a second, and up to a 5 ms block later where it joins.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (after / before), -1.8, 0.5);
}

// Every kit plays the GM percussion pairs a player damps with each other: the mute triangle
// fades the open one's ring and either cuica the other, in a group of their own, apart from the
// hi-hat's.
TEST (KitPlanning, PercussionPairsFadeEachOther)
{
    for (const auto& plan : kitPlans())
    {
        std::map<int, int> groups;
        for (const auto& n : plan.notes)
            groups[n.note] = n.chokeGroup;
        for (const auto& [a, b] : { std::make_pair (80, 81), std::make_pair (78, 79) })
        {
            EXPECT_NE (groups[a], 0) << plan.sourceKit << " note " << a;
            EXPECT_EQ (groups[a], groups[b]) << plan.sourceKit << " notes " << a << ", " << b;
            EXPECT_NE (groups[a], hiHatChokeGroup) << plan.sourceKit;
        }
        EXPECT_NE (groups[80], groups[78]) << plan.sourceKit;
        for (const auto note : { 71, 72, 73, 74, 75, 76, 77 })
            EXPECT_EQ (groups[note], 0) << plan.sourceKit << " note " << note;
    }
}

// A drum none of whose layers rings longer continues its own tail: the stretch that repeats in
// phase, again and again, lower each time by the decay it had, so it dies away as it was dying,
// without a step where it joins. Not asked for, it ends as recorded.
TEST (KitPlanning, AnEarlyEndWithNoLongerLayerContinuesItsOwnTail)
{
    rbltest::TemporaryFolder folder;
    constexpr double rate = 48000.0, decayDbPerSecond = -30.0, seconds = 0.5;
    // A 100 Hz tone (a low tom's ring, a whole period in 10 ms) dying away by 30 dB a second,
    // recorded for half a second: it stops 15 dB down.
    const auto source = folder.get().getChildFile ("tom.wav");
    ASSERT_TRUE (rbltest::writeAudioFile (source, 1, (int) (seconds * rate), rate, 24, [=] (int, int frame) {
        const auto t = frame / rate;
        return (float) (0.5 * std::pow (10.0, decayDbPerSecond * t / 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * t));
    }));

    const CutSettings cut;
    SampleJob job { source, folder.get().getChildFile ("tom.flac"), {}, {}, true };
    const auto continued = convertSample (job, cut);
    job.destination = folder.get().getChildFile ("asRecorded.flac");
    job.continuesOwnTail = false;
    const auto asRecorded = convertSample (job, cut);
    ASSERT_TRUE (continued.ok && asRecorded.ok) << continued.error << asRecorded.error;

    EXPECT_NEAR (continued.endDb, -15.0, 1.0);
    EXPECT_NEAR (continued.ownTailDecayDbPerSecond, decayDbPerSecond, 1.5);
    EXPECT_LT (continued.continuedEndDb, cut.earlyEndDb);
    EXPECT_EQ (asRecorded.ownTailDecayDbPerSecond, 0.0);
    EXPECT_NEAR ((double) asRecorded.frames / rate, seconds, 0.01);
    // Cut where it stays 60 dB below its peak: 2 s after its start at 30 dB a second.
    EXPECT_NEAR ((double) continued.frames / rate, 2.0, 0.15);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.get().getChildFile ("tom.flac")));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> written (1, (int) reader->lengthInSamples);
    reader->read (&written, 0, written.getNumSamples(), 0, true, true);
    const auto end = (int) (seconds * rate) - (int) continued.leadingCut;
    // Every 10 ms from 100 ms before the old end to 300 ms after it falls by the recorded decay:
    // no step, no gap, no swell where it repeats.
    const auto block = (int) (0.01 * rate);
    auto previous = written.getRMSLevel (0, end - 10 * block, block);
    for (int b = -9; b < 30; ++b)
    {
        const auto level = written.getRMSLevel (0, end + b * block, block);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (level / previous), decayDbPerSecond * 0.01, 0.3) << "10 ms block " << b << " from the old end";
        previous = level;
    }
}
