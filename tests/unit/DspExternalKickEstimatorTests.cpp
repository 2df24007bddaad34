#include "dsp/ExternalKickEstimator.h"
#include "dsp/StateVariableFilter.h"
#include "support/RealtimeGuard.h"
#include "support/DspTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
using dsptest::twoPi;

// The estimator's 30-120 Hz band without the gate, to read the gate off the estimate.
struct BandReference
{
    rbl::StateVariableFilter highPass[2], lowPass[2];

    explicit BandReference (double sampleRate)
    {
        for (int c = 0; c < 2; ++c)
        {
            highPass[c].setCutoff (30.0, sampleRate);
            lowPass[c].setCutoff (120.0, sampleRate);
        }
    }

    double process (int channel, float x)
    {
        return lowPass[channel].processLowPass (highPass[channel].processHighPass (x));
    }
};

// Runs a stereo signal through a freshly prepared estimator and lists the onset frames.
template <typename Signal>
std::vector<int> onsetFrames (double sampleRate, int frames, Signal&& signal)
{
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (sampleRate);
    std::vector<int> onsets;

    for (int n = 0; n < frames; ++n)
    {
        float l, r;
        signal (n, l, r);
        if (estimator.process (l, r).onset)
            onsets.push_back (n);
    }

    return onsets;
}

struct RateCase
{
    double sampleRate;
    int holdFrames;
    int refractoryFrames;
    int riseFrames;
    int fallFrames;
};

std::ostream& operator<< (std::ostream& os, const RateCase& c) { return os << c.sampleRate << " Hz"; }

class DspKickEstimatorRates : public ::testing::TestWithParam<RateCase>
{};

// A 60 Hz tone in quadrature (left sine, right cosine) has a band power without ripple.
TEST_P (DspKickEstimatorRates, GateOpensHoldsAndCloses)
{
    const auto& c = GetParam();
    const auto rate = c.sampleRate;
    const int start = (int) (0.1 * rate);
    const int frames = start + (int) (1.0 * rate);

    rbl::ExternalKickEstimator estimator;
    estimator.prepare (rate);
    BandReference band (rate);

    std::vector<int> onsets;
    int firstOpen = -1, lastOpen = -1, firstClosed = -1;

    for (int n = 0; n < frames; ++n)
    {
        const auto phase = twoPi * 60.0 * (n - start) / rate;
        const float l = n < start ? 0.0f : (float) (0.5 * std::sin (phase));
        const float r = n < start ? 0.0f : (float) (0.5 * std::cos (phase));
        const auto estimate = estimator.process (l, r);
        const auto bandL = band.process (0, l);
        band.process (1, r);

        if (estimate.onset)
            onsets.push_back (n);

        // The estimate is the band times the gate, so the gate is fully open exactly when they match.
        if (bandL != 0.0 && estimate.left == (float) bandL)
        {
            if (firstOpen < 0)
                firstOpen = n;
            lastOpen = n;
        }

        if (lastOpen >= 0 && n > lastOpen && firstClosed < 0 && estimate.left == 0.0f && estimate.right == 0.0f)
            firstClosed = n;
    }

    ASSERT_EQ (onsets.size(), 1u); // the steady tone does not retrigger
    const auto onset = onsets.front();
    EXPECT_GE (onset, start);
    EXPECT_LT (onset, start + (int) (0.01 * rate));

    EXPECT_EQ (lastOpen - onset + 1, c.holdFrames);
    EXPECT_NEAR (firstOpen - onset + 1, c.riseFrames, 1);
    EXPECT_NEAR (firstClosed - lastOpen, c.fallFrames, 1);
}

// A tone that keeps growing fast enough to be an onset on every frame: onsets come exactly as
// often as the dead time allows.
TEST_P (DspKickEstimatorRates, RefractoryTimeSpacesOnsets)
{
    const auto& c = GetParam();
    const auto rate = c.sampleRate;

    const auto onsets = onsetFrames (rate, (int) (0.3 * rate), [rate] (int n, float& l, float& r) {
        const auto amplitude = 1e-3 * std::exp (n / (0.02 * rate));
        const auto phase = twoPi * 60.0 * n / rate;
        l = (float) (amplitude * std::sin (phase));
        r = (float) (amplitude * std::cos (phase));
    });

    ASSERT_GE (onsets.size(), 3u);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ (onsets[i] - onsets[i - 1] - 1, c.refractoryFrames) << "onset " << i;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Rates, DspKickEstimatorRates, ::testing::Values (
    RateCase { 48000.0, 8640, 3840, 240, 2880 },
    RateCase { 44100.0, 7938, 3528, 221, 2646 }));
// clang-format on

TEST (DspKickEstimator, SilenceGivesNothing)
{
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (48000.0);
    int onsets = 0, nonZero = 0;

    for (int n = 0; n < 48000; ++n)
    {
        const auto estimate = estimator.process (0.0f, 0.0f);
        onsets += estimate.onset;
        nonZero += (estimate.left != 0.0f) + (estimate.right != 0.0f);
    }

    EXPECT_EQ (onsets, 0);
    EXPECT_EQ (nonZero, 0);
}

// A decaying 55 Hz hit, the way a kick sounds in a mix.
float lowHit (int frame, int start, double rate, double amplitude)
{
    if (frame < start)
        return 0.0f;
    const auto t = (frame - start) / rate;
    return (float) (amplitude * std::exp (-t / 0.06) * std::sin (twoPi * 55.0 * t));
}

TEST (DspKickEstimator, LowHitGivesOneOnsetAtItsStart)
{
    const double rate = 48000.0;
    const int first = 4800;
    const int second = first + (int) (0.04 * rate); // within the dead time, and louder
    const int third = first + (int) (0.3 * rate);

    const auto onsets = onsetFrames (rate, third + (int) (0.2 * rate), [&] (int n, float& l, float& r) {
        const auto x = n < second ? lowHit (n, first, rate, 0.25)
                     : n < third  ? lowHit (n, second, rate, 1.0)
                                  : lowHit (n, third, rate, 0.5);
        l = r = x;
    });

    // The band filters need a few milliseconds to ring up: "at its start" means within 15 ms.
    ASSERT_EQ (onsets.size(), 2u);
    EXPECT_GE (onsets[0], first);
    EXPECT_LT (onsets[0], first + 720);
    EXPECT_GE (onsets[1], third);
    EXPECT_LT (onsets[1], third + 720);
}

TEST (DspKickEstimator, BrightHitGivesNoOnset)
{
    const double rate = 48000.0;
    dsptest::Noise noise;
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (rate);
    int onsets = 0, nonZero = 0;

    // A snare-like burst: loud noise and a 2 kHz ring, little of it in 30-120 Hz.
    for (int n = 0; n < 24000; ++n)
    {
        const bool burst = n >= 4800 && n < 4800 + 4800;
        const auto ring = 0.3 * std::sin (twoPi * 2000.0 * n / rate);
        const auto l = burst ? (float) (0.7 * noise.next() + ring) : 0.0f;
        const auto r = burst ? (float) (0.7 * noise.next() + ring) : 0.0f;
        const auto estimate = estimator.process (l, r);
        onsets += estimate.onset;
        nonZero += (estimate.left != 0.0f) + (estimate.right != 0.0f);
    }

    EXPECT_EQ (onsets, 0);
    EXPECT_EQ (nonZero, 0);
}

TEST (DspKickEstimator, SteadyBassDoesNotHoldTheGate)
{
    const double rate = 44100.0;
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (rate);
    int onsets = 0, openAtEnd = 0;

    for (int n = 0; n < (int) (3.0 * rate); ++n)
    {
        const auto x = (float) (0.4 * std::sin (twoPi * 49.0 * n / rate));
        const auto estimate = estimator.process (x, x);
        onsets += estimate.onset;
        if (n >= (int) (1.0 * rate))
            openAtEnd += (estimate.left != 0.0f) + (estimate.right != 0.0f);
    }

    EXPECT_EQ (onsets, 1);    // the note's start
    EXPECT_EQ (openAtEnd, 0); // closed once hold and fall are over
}

TEST (DspKickEstimator, PrepareDropsEnvelopesAndGate)
{
    const double rate = 48000.0;
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (rate);

    for (int n = 0; n < 2400; ++n)
        estimator.process (lowHit (n, 0, rate, 0.8), lowHit (n, 0, rate, 0.8));

    estimator.prepare (rate);

    // The same hit again is a fresh onset, and the closed gate lets nothing through before it.
    int firstOnset = -1, leakedBeforeOnset = 0;
    for (int n = 0; n < 4800 && firstOnset < 0; ++n)
    {
        const auto x = lowHit (n, 0, rate, 0.8);
        const auto estimate = estimator.process (x, x);
        if (estimate.onset)
            firstOnset = n;
        else
            leakedBeforeOnset += (estimate.left != 0.0f);
    }

    EXPECT_GE (firstOnset, 0);
    EXPECT_LT (firstOnset, 720);
    EXPECT_EQ (leakedBeforeOnset, 0);
}

TEST (DspKickEstimator, NonFiniteSamplesCountAsZero)
{
    const double rate = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    rbl::ExternalKickEstimator poisoned, clean;
    poisoned.prepare (rate);
    clean.prepare (rate);
    int nonFinite = 0, mismatches = 0, onsets = 0;

    for (int n = 0; n < 48000; ++n)
    {
        // Hits every 250 ms; a burst of garbage lands inside the first.
        float l1 = lowHit (n % 12000, 0, rate, 0.8), r1 = l1;
        float l2 = l1, r2 = r1;

        if (n >= 1000 && n < 1200)
        {
            l1 = n % 2 == 0 ? nan : inf;
            r1 = n % 2 == 0 ? -inf : nan;
            l2 = r2 = 0.0f;
        }

        const auto a = poisoned.process (l1, r1);
        const auto b = clean.process (l2, r2);
        nonFinite += ! std::isfinite (a.left) + ! std::isfinite (a.right);
        mismatches += (a.left != b.left) + (a.right != b.right) + (a.onset != b.onset);
        onsets += a.onset;
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (onsets, 4);
}

TEST (DspKickEstimator, ProcessDoesNotAllocateOrLock)
{
    const double rate = 44100.0;
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (rate);
    float sink = 0.0f;
    int onsets = 0;
    rbltest::RealtimeCounts counts;

    {
        rbltest::RealtimeGuard guard;
        for (int n = 0; n < 44100; ++n)
        {
            const auto x = lowHit (n % 11025, 0, rate, 0.8);
            const auto estimate = estimator.process (x, -x);
            sink += estimate.left + estimate.right;
            onsets += estimate.onset;
        }
        counts = guard.counts();
    }

    EXPECT_TRUE (counts.clean());
    EXPECT_TRUE (std::isfinite (sink));
    EXPECT_GT (onsets, 0);
}
} // namespace
