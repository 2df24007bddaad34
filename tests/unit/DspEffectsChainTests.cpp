#include "dsp/EffectsChain.h"
#include "dsp/GravelShineFilter.h"
#include "support/RealtimeGuard.h"
#include "support/DspTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Frames until the reverb answers an impulse, measured on a reverb set up like the chain's whose
// parameter ramps have run out.
int reverbLatency (double sampleRate)
{
    juce::Reverb reverb;
    reverb.setSampleRate (sampleRate);
    reverb.reset();
    juce::Reverb::Parameters settings;
    settings.roomSize = 0.84f;
    settings.damping = 0.7f;
    settings.wetLevel = 1.0f;
    settings.dryLevel = 0.0f;
    reverb.setParameters (settings);

    for (int n = 0; n < (int) sampleRate; ++n)
    {
        float l = 0.0f, r = 0.0f;
        reverb.processStereo (&l, &r, 1);
    }

    for (int n = 0; n < (int) sampleRate; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        reverb.processStereo (&l, &r, 1);
        if (l != 0.0f || r != 0.0f)
            return n;
    }

    return -1;
}

// The chain's reverb is JUCE's with a cheaper delay-line step: it must give JUCE's output to the
// bit, whatever the rate, the settings and their changes, and after a reset.
TEST (DspEffectsChain, ReverbIsJucesToTheBit)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        juce::Reverb reference;
        rbl::CaveReverb reverb;
        dsptest::Noise noise;
        int mismatches = 0;

        for (int round = 0; round < 3; ++round)
        {
            juce::Reverb::Parameters settings;
            settings.roomSize = 0.84f - 0.3f * (float) round;
            settings.damping = 0.7f;
            settings.wetLevel = 1.0f;
            settings.dryLevel = round == 1 ? 0.5f : 0.0f;
            settings.width = round == 2 ? 0.5f : 1.0f;

            reference.setSampleRate (rate);
            reference.reset();
            reference.setParameters (settings);
            reverb.setSampleRate (rate);
            reverb.reset();
            reverb.setParameters (settings);

            // In blocks of 1 to 300 frames, as hosts and the chain hand them over.
            std::vector<float> l1, r1;
            for (int n = 0, block = 1; n < (int) rate / 2; n += block, block = 1 + (block * 37 + round * 11) % 300)
            {
                l1.resize ((size_t) block);
                r1.resize ((size_t) block);
                for (int k = 0; k < block; ++k)
                {
                    l1[(size_t) k] = noise.next();
                    r1[(size_t) k] = (n + k) % 5000 == 0 ? 1.0f : noise.next();
                }
                auto l2 = l1, r2 = r1;
                reference.processStereo (l1.data(), r1.data(), block);
                reverb.processStereo (l2.data(), r2.data(), block);
                for (int k = 0; k < block; ++k)
                    mismatches += (l1[(size_t) k] != l2[(size_t) k]) + (r1[(size_t) k] != r2[(size_t) k]);
            }
        }

        EXPECT_EQ (mismatches, 0) << "at " << rate << " Hz";
    }
}

TEST (DspEffectsChain, CaveFactorZeroIsExactlyTheToneStage)
{
    rbl::EffectsChain chain;
    chain.prepare (44100.0, 3.0f, 0.0f);
    rbl::GravelShineFilter tone;
    tone.reset();
    dsptest::Noise noise;
    int mismatches = 0;

    for (int n = 0; n < 44100; ++n)
    {
        float l1 = noise.next(), r1 = noise.next();
        float l2 = l1, r2 = r1;
        chain.processFrame (l1, r1);
        tone.process (3.0f, 44100.0, l2, r2);
        mismatches += (l1 != l2) + (r1 != r2);
    }

    EXPECT_EQ (mismatches, 0);
}

// Silence that meets settled filters is let through without running them; the result must be
// what running them gives, to the bit (a -0.0 included), before, during and after.
TEST (DspEffectsChain, SkippedSilenceIsExactlyTheToneStage)
{
    constexpr double rate = 44100.0;
    constexpr int block = 128;
    rbl::EffectsChain chain;
    chain.prepare (rate, 0.0f, 0.0f);
    rbl::GravelShineFilter tone;
    tone.reset();
    juce::LinearSmoothedValue<float> toneValue;
    toneValue.reset ((int) std::floor (0.035 * rate));
    toneValue.setCurrentAndTargetValue (0.0f);
    dsptest::Noise noise;

    enum class Input
    {
        silence,
        negativeZero,
        signal
    };
    struct Stretch
    {
        float tone;
        Input input;
        int blocks;
    };
    const Stretch stretches[] = {
        { 0.0f, Input::silence, 4 },      // settled from the start
        { 0.0f, Input::negativeZero, 2 }, // -0.0 is not silence to the filters' states
        { 0.0f, Input::silence, 2 },
        { 0.0f, Input::signal, 8 },
        { 0.0f, Input::silence, 40 }, // the states ring on: not settled
        { 2.0f, Input::silence, 30 }, // a move while silent, then at rest at 2
        { 2.0f, Input::signal, 4 },
        { -3.0f, Input::signal, 20 },
        { -3.0f, Input::silence, 10 },
    };

    int frame = 0, mismatches = 0;
    for (const auto& stretch : stretches)
    {
        for (int b = 0; b < stretch.blocks; ++b)
        {
            chain.setControls (stretch.tone, 0.0f);
            toneValue.setTargetValue (stretch.tone);

            std::array<float, block> left {}, right {};
            for (int i = 0; i < block; ++i)
            {
                left[(size_t) i] = stretch.input == Input::signal ? noise.next() : stretch.input == Input::negativeZero ? -0.0f
                                                                                                                        : 0.0f;
                right[(size_t) i] = stretch.input == Input::signal ? noise.next() : left[(size_t) i];
            }
            auto expectedLeft = left, expectedRight = right;

            chain.processBlock (left.data(), right.data(), block);
            for (int i = 0; i < block; ++i)
                tone.process (toneValue.getNextValue(), rate, expectedLeft[(size_t) i], expectedRight[(size_t) i]);

            for (size_t i = 0; i < (size_t) block; ++i, ++frame)
                if (std::memcmp (&left[i], &expectedLeft[i], sizeof (float)) != 0 || std::memcmp (&right[i], &expectedRight[i], sizeof (float)) != 0)
                    if (mismatches++ == 0)
                        ADD_FAILURE() << "first difference at frame " << frame << ": " << left[i] << " / " << expectedLeft[i];
        }
    }
    EXPECT_EQ (mismatches, 0);
}

// A host may process before it prepares, e.g. right after restoring a state with Cave Factor up.
TEST (DspEffectsChain, ProcessesBeforeItsFirstPrepare)
{
    rbl::EffectsChain chain;
    chain.setControls (2.0f, 10.0f);
    float tail = 0.0f;

    for (int n = 0; n < 44100; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        chain.processFrame (l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
        tail = n > 2000 ? std::max (tail, std::abs (l)) : tail;
    }

    EXPECT_GT (tail, 0.0f); // the reverb runs at the default rate
}

TEST (DspEffectsChain, CaveFactorZeroNeverFeedsTheReverb)
{
    // Neutral tone, so silence in is exactly silence out of the tone stage.
    rbl::EffectsChain chain;
    chain.prepare (48000.0, 0.0f, 0.0f);
    dsptest::Noise noise;

    for (int n = 0; n < 24000; ++n)
    {
        float l = noise.next(), r = noise.next();
        chain.processFrame (l, r);
    }

    // Had the noise reached the predelay or the reverb, its tail would come out now.
    chain.setControls (0.0f, 10.0f);
    int nonZero = 0;

    for (int n = 0; n < 48000; ++n)
    {
        float l = 0.0f, r = 0.0f;
        chain.processFrame (l, r);
        nonZero += (l != 0.0f) + (r != 0.0f);
    }

    EXPECT_EQ (nonZero, 0);
}

// During the first predelay the reverb only hears the empty line, so the output is the dry share
// of the input alone: out = (1 - wet) * in.
TEST (DspEffectsChain, WetShareFollowsTheMixLaw)
{
    struct Case
    {
        float amount;
        float wet;
    };
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 1.0f, 0.034f },
        { 2.5f, 0.1f },
        { 5.0f, 0.25f },
        { 7.5f, 0.45f },
        { 10.0f, 0.7f },
        { 12.0f, 0.7f },
        { -1.0f, 0.0f },
        { nan, 0.0f },
        { inf, 0.0f },
        { -inf, 0.0f },
    };

    for (const auto& c : cases)
    {
        rbl::EffectsChain chain;
        chain.prepare (48000.0, 0.0f, c.amount);
        float worst = 0.0f;

        for (int n = 0; n < 1000; ++n)
        {
            float l = 1.0f, r = -1.0f;
            chain.processFrame (l, r);
            worst = std::max ({ worst, std::abs ((1.0f - l) - c.wet), std::abs ((1.0f + r) - c.wet) });
        }

        EXPECT_LT (worst, 1e-6f) << "Cave Factor " << c.amount;
    }
}

struct RateCase
{
    double sampleRate;
    int predelayFrames;
    int rampFrames;
};

std::ostream& operator<< (std::ostream& os, const RateCase& c) { return os << c.sampleRate << " Hz"; }

class DspEffectsChainRates : public ::testing::TestWithParam<RateCase>
{};

TEST_P (DspEffectsChainRates, PredelayMeasuredFromAnImpulse)
{
    const auto& c = GetParam();
    rbl::EffectsChain chain;
    chain.prepare (c.sampleRate, 0.0f, 10.0f);
    int firstWet = -1;

    for (int n = 0; n < (int) c.sampleRate && firstWet < 0; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        chain.processFrame (l, r);
        if (n > 0 && (l != 0.0f || r != 0.0f))
            firstWet = n;
    }

    EXPECT_EQ (firstWet - reverbLatency (c.sampleRate), c.predelayFrames);
}

TEST_P (DspEffectsChainRates, FallToZeroEmptiesTheReverbOnItsLastFrame)
{
    const auto& c = GetParam();
    rbl::EffectsChain chain;
    chain.prepare (c.sampleRate, 0.0f, 10.0f);
    dsptest::Noise noise;

    for (int n = 0; n < (int) c.sampleRate / 2; ++n)
    {
        float l = noise.next(), r = noise.next();
        chain.processFrame (l, r);
    }

    // With a neutral tone the output equals the input exactly once the wet share rests at 0.
    chain.setControls (0.0f, 0.0f);
    int firstDry = -1, wetAfterwards = 0;

    for (int n = 0; n < (int) c.sampleRate / 2; ++n)
    {
        const auto xL = noise.next(), xR = noise.next();
        float l = xL, r = xR;
        chain.processFrame (l, r);
        const bool dry = l == xL && r == xR;

        if (firstDry < 0 && dry)
            firstDry = n;
        else if (firstDry >= 0 && ! dry)
            ++wetAfterwards;
    }

    EXPECT_EQ (firstDry + 1, c.rampFrames);
    EXPECT_EQ (wetAfterwards, 0);

    // The predelay held noise when the share reached 0; a rise now must start from silence.
    chain.setControls (0.0f, 10.0f);
    int nonZero = 0;

    for (int n = 0; n < (int) c.sampleRate; ++n)
    {
        float l = 0.0f, r = 0.0f;
        chain.processFrame (l, r);
        nonZero += (l != 0.0f) + (r != 0.0f);
    }

    EXPECT_EQ (nonZero, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Rates, DspEffectsChainRates, ::testing::Values (
    RateCase { 44100.0, 1103, 1543 },
    RateCase { 48000.0, 1200, 1680 },
    RateCase { 22050.0, 551, 771 }));
// clang-format on

TEST (DspEffectsChain, WetShareRampsLinearly)
{
    rbl::EffectsChain chain;
    chain.prepare (48000.0, 0.0f, 10.0f);
    chain.setControls (0.0f, 0.0f);
    float worst = 0.0f;

    // Within the first predelay the output is (1 - wet) times the input.
    for (int n = 0; n < 1200; ++n)
    {
        float l = 1.0f, r = 1.0f;
        chain.processFrame (l, r);
        const auto expected = 0.7f * (1.0f - (float) (n + 1) / 1680.0f);
        worst = std::max (worst, std::abs ((1.0f - l) - expected));
    }

    EXPECT_LT (worst, 5e-5f); // a step is 4.2e-4; float accumulation stays far below
}

TEST (DspEffectsChain, NonFiniteControlsActAsZero)
{
    rbl::EffectsChain chain;
    chain.prepare (48000.0, nan, nan);
    dsptest::Noise noise;
    int mismatches = 0;

    for (int n = 0; n < 4800; ++n)
    {
        const auto xL = noise.next(), xR = noise.next();
        float l = xL, r = xR;
        chain.processFrame (l, r);
        mismatches += (l != xL) + (r != xR);
    }

    EXPECT_EQ (mismatches, 0);

    // From a coloured, wet setting both controls fall to neutral and dry over the ramp.
    chain.prepare (48000.0, 2.0f, 5.0f);
    chain.setControls (nan, inf);

    for (int n = 0; n < 1680; ++n)
    {
        float l = noise.next(), r = noise.next();
        chain.processFrame (l, r);
    }

    mismatches = 0;
    for (int n = 0; n < 4800; ++n)
    {
        const auto xL = noise.next(), xR = noise.next();
        float l = xL, r = xR;
        chain.processFrame (l, r);
        mismatches += (l != xL) + (r != xR);
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (DspEffectsChain, NonFiniteSamplesNeverReachTheFilters)
{
    rbl::EffectsChain poisoned, clean;
    poisoned.prepare (48000.0, 2.0f, 5.0f);
    clean.prepare (48000.0, 2.0f, 5.0f);
    dsptest::Noise noise;
    int nonFinite = 0, mismatches = 0;

    for (int n = 0; n < 96000; ++n)
    {
        float l1 = noise.next(), r1 = noise.next();
        float l2 = l1, r2 = r1;

        if (n >= 2000 && n < 2200)
        {
            l1 = n % 2 == 0 ? nan : inf;
            r1 = n % 2 == 0 ? -inf : nan;
            l2 = r2 = 0.0f;
        }

        poisoned.processFrame (l1, r1);
        clean.processFrame (l2, r2);
        nonFinite += ! std::isfinite (l1) + ! std::isfinite (r1);
        mismatches += (l1 != l2) + (r1 != r2);
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (mismatches, 0);
}

TEST (DspEffectsChain, AudioPathDoesNotAllocateOrLock)
{
    rbl::EffectsChain chain;
    chain.prepare (44100.0, -5.0f, 10.0f);
    dsptest::Noise noise;
    float sink = 0.0f;
    rbltest::RealtimeCounts counts;

    {
        rbltest::RealtimeGuard guard;

        // Moving tone, the reverb falling to rest (and being emptied) and rising again.
        for (int block = 0; block < 60; ++block)
        {
            chain.setControls (-5.0f + (float) (block % 11), block < 20 || block >= 40 ? 10.0f : 0.0f);

            for (int n = 0; n < 128; ++n)
            {
                float l = noise.next(), r = noise.next();
                chain.processFrame (l, r);
                sink += l + r;
            }
        }

        counts = guard.counts();
    }

    EXPECT_TRUE (counts.clean());
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace
