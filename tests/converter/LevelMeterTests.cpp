// The meter that sets every kit's level, against cases of EBU Tech 3341 (loudness) and a sine
// whose samples miss its crest (true peak).
#include "kitconvert/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Segment
{
    double seconds;
    double dbfs; // sine amplitude
    double frequency = 1000.0;
    double phase = 0.0; // radians at the segment's start
};

juce::AudioBuffer<float> stereoSine (const std::vector<Segment>& segments)
{
    int total = 0;
    for (const auto& s : segments)
        total += (int) std::lround (s.seconds * rate);
    juce::AudioBuffer<float> audio (2, total);
    int at = 0;
    for (const auto& s : segments)
    {
        const auto amplitude = std::pow (10.0, s.dbfs / 20.0);
        const auto frames = (int) std::lround (s.seconds * rate);
        for (int i = 0; i < frames; ++i, ++at)
        {
            const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * s.frequency * i / rate + s.phase));
            audio.setSample (0, at, v);
            audio.setSample (1, at, v);
        }
    }
    return audio;
}

struct LoudnessCase
{
    const char* name;
    std::vector<Segment> segments;
    double lufs;
};

TEST (LevelMeter, IntegratedLoudnessOfTheEbuCases)
{
    const std::vector<LoudnessCase> cases {
        { "1: -23 dBFS sine", { { 20.0, -23.0 } }, -23.0 },
        { "2: -33 dBFS sine", { { 20.0, -33.0 } }, -33.0 },
        { "3: relative gate drops the quiet parts", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
        { "4: absolute gate drops the near silence", { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (kitconvert::measureLevels (stereoSine (c.segments), rate).integratedLufs, c.lufs, 0.1) << c.name;
}

TEST (LevelMeter, TruePeakFindsTheCrestBetweenSamples)
{
    // A quarter of the rate at 45 degrees: every sample sits at 0.707 of the crest.
    const auto m = kitconvert::measureLevels (stereoSine ({ { 1.0, -6.0, rate / 4.0, juce::MathConstants<double>::pi / 4.0 } }), rate);
    EXPECT_NEAR (m.samplePeakDb, -9.0, 0.1);
    EXPECT_NEAR (m.truePeakDb, -6.0, 0.2);

    const auto silent = kitconvert::measureLevels (stereoSine ({ { 1.0, -200.0 } }), rate);
    EXPECT_FALSE (std::isfinite (silent.integratedLufs));
}
} // namespace
