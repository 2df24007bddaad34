/*
 * Checks audio filters in two ways. The parameterised suites play a single frequency through a
 * filter and require the measured gain to fall inside a window in dB. Several of the later tests
 * instead run two filters, or a filter and a hand-built reference, on the same input and count the
 * samples that differ. The tone filter overwrites its samples in place and keeps state between
 * frames, so the inputs are copied before a call and every test builds its own filters.
 */
#include "dsp/Biquad.h"
#include "dsp/GravelShineFilter.h"
#include "dsp/StateVariableFilter.h"
#include "support/RealtimeGuard.h"
#include "support/DspTestSignals.h"
#include "support/VectorPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
// A measured gain must land in [low, high] dB.
struct ResponseCase
{
    const char* name;
    double sampleRate;
    double frequency;
    double lowDb;
    double highDb;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter when a
// case fails, instead of dumping the bytes of the struct.
std::ostream& operator<< (std::ostream& os, const ResponseCase& c)
{
    return os << c.name << " " << c.frequency << " Hz at " << c.sampleRate;
}

constexpr double cornerDb = -3.0103; // 1/sqrt(2): a Butterworth corner
// Half-width in dB of the window around an exactly known gain: a corner case accepts -3.0303 to
// -2.9903 dB.
constexpr double tight = 0.02;

//==============================================================================
enum class FilterKind
{
    svfLowPass,
    svfHighPass,
    biquadHighPass,
    biquadLowPass,
    biquadShelf
};

struct SharedFilterCase
{
    ResponseCase response;
    FilterKind kind;
    // The frequency in Hz the filter is designed for, separate from the one it is measured at: a
    // stop-band case designs for 1000 Hz and measures at 10000 Hz.
    double corner;
};

std::ostream& operator<< (std::ostream& os, const SharedFilterCase& c) { return os << c.response; }

class SharedFilterResponse : public ::testing::TestWithParam<SharedFilterCase>
{};

TEST_P (SharedFilterResponse, GainAtFrequency)
{
    const auto& c = GetParam();
    const auto rate = c.response.sampleRate;

    rbl::StateVariableFilter svf;
    // Done for every kind, but only the two svf kinds run this filter; the biquad is left
    // undesigned for those and is not processed either.
    svf.setCutoff (c.corner, rate);
    rbl::Biquad biquad;

    if (c.kind == FilterKind::biquadHighPass)
        biquad.setHighPass (c.corner, rate);
    else if (c.kind == FilterKind::biquadLowPass)
        biquad.setLowPass (c.corner, rate);
    else if (c.kind == FilterKind::biquadShelf)
        biquad.setHighShelf (c.corner, rate, 5.0);

    // The filters are captured by reference so their state carries on from sample to sample. The
    // return type is deduced, so all three return statements must yield the same type.
    const auto gain = dsptest::measureGainDb (rate, c.response.frequency, [&] (double x) {
        if (c.kind == FilterKind::svfLowPass)
            return svf.processLowPass (x);
        if (c.kind == FilterKind::svfHighPass)
            return svf.processHighPass (x);
        return biquad.process (x);
    });

    // Both limits are inclusive, so a gain exactly on a window's edge passes.
    EXPECT_GE (gain, c.response.lowDb);
    EXPECT_LE (gain, c.response.highDb);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (DspFilters, SharedFilterResponse, ::testing::Values (
    SharedFilterCase { { "SVF low-pass corner", 48000.0, 1000.0, cornerDb - tight, cornerDb + tight }, FilterKind::svfLowPass, 1000.0 },
    SharedFilterCase { { "SVF low-pass pass band", 48000.0, 100.0, -tight, tight }, FilterKind::svfLowPass, 1000.0 },
    SharedFilterCase { { "SVF low-pass stop band", 48000.0, 10000.0, -60.0, -40.0 }, FilterKind::svfLowPass, 1000.0 },
    SharedFilterCase { { "SVF high-pass corner", 44100.0, 120.0, cornerDb - tight, cornerDb + tight }, FilterKind::svfHighPass, 120.0 },
    SharedFilterCase { { "SVF high-pass pass band", 44100.0, 1200.0, -tight, tight }, FilterKind::svfHighPass, 120.0 },
    SharedFilterCase { { "SVF high-pass stop band", 44100.0, 12.0, -41.0, -39.0 }, FilterKind::svfHighPass, 120.0 },
    SharedFilterCase { { "biquad high-pass corner", 48000.0, 30.0, cornerDb - tight, cornerDb + tight }, FilterKind::biquadHighPass, 30.0 },
    SharedFilterCase { { "biquad high-pass pass band", 48000.0, 300.0, -tight, tight }, FilterKind::biquadHighPass, 30.0 },
    SharedFilterCase { { "biquad high-pass stop band", 48000.0, 3.0, -41.0, -39.0 }, FilterKind::biquadHighPass, 30.0 },
    SharedFilterCase { { "biquad low-pass corner", 44100.0, 180.0, cornerDb - tight, cornerDb + tight }, FilterKind::biquadLowPass, 180.0 },
    SharedFilterCase { { "biquad low-pass pass band", 44100.0, 18.0, -tight, tight }, FilterKind::biquadLowPass, 180.0 },
    SharedFilterCase { { "biquad low-pass stop band", 44100.0, 1800.0, -41.0, -39.0 }, FilterKind::biquadLowPass, 180.0 },
    // +5 dB shelf: flat far below, half the gain at the corner, the full gain towards the top.
    SharedFilterCase { { "shelf below", 48000.0, 100.0, -tight, tight }, FilterKind::biquadShelf, 5000.0 },
    SharedFilterCase { { "shelf corner", 48000.0, 5000.0, 2.5 - tight, 2.5 + tight }, FilterKind::biquadShelf, 5000.0 },
    SharedFilterCase { { "shelf top", 48000.0, 20000.0, 4.85, 5.0 }, FilterKind::biquadShelf, 5000.0 }));
// clang-format on

//==============================================================================
struct ToneCase
{
    ResponseCase response;
    // The control value: negative selects Gravel, positive Shine. The cases go from -5 to 5, where
    // each effect is at its full strength.
    float tone;
};

std::ostream& operator<< (std::ostream& os, const ToneCase& c) { return os << "t " << c.tone << ", " << c.response; }

class GravelShineResponse : public ::testing::TestWithParam<ToneCase>
{};

TEST_P (GravelShineResponse, GainAtFrequency)
{
    const auto& c = GetParam();
    rbl::GravelShineFilter filter;
    filter.reset();

    const auto gain = dsptest::measureGainDb (c.response.sampleRate, c.response.frequency, [&] (double x) {
        // The filter works in place on float references, so each sample needs its own pair of
        // variables. Both channels get the same signal and only the left one is measured.
        auto left = (float) x;
        auto right = (float) x;
        filter.process (c.tone, c.response.sampleRate, left, right);
        return left;
    });

    EXPECT_GE (gain, c.response.lowDb);
    EXPECT_LE (gain, c.response.highDb);
}

// Wider than the window for the primitive filters. Some test frequencies are rounded corners, such
// as 5477 Hz for the square root of 20000 * 1500.
constexpr double toneTol = 0.05;

// clang-format off
INSTANTIATE_TEST_SUITE_P (DspGravelShine, GravelShineResponse, ::testing::Values (
    // Gravel: the low-pass corner slides from the top of the band to 1500 Hz on a log scale.
    ToneCase { { "gravel corner", 48000.0, 1500.0, cornerDb - toneTol, cornerDb + toneTol }, -5.0f },
    ToneCase { { "gravel pass band", 48000.0, 150.0, -toneTol, toneTol }, -5.0f },
    ToneCase { { "gravel stop band", 48000.0, 15000.0, -80.0, -38.0 }, -5.0f },
    ToneCase { { "half gravel corner", 48000.0, 5477.0, cornerDb - toneTol, cornerDb + toneTol }, -2.5f },
    ToneCase { { "half gravel corner", 44100.0, 5456.0, cornerDb - toneTol, cornerDb + toneTol }, -2.5f },
    // Shine: the high-pass corner rises from 20 Hz to 250 Hz, the shelf reaches +5 dB.
    ToneCase { { "shine corner", 48000.0, 250.0, cornerDb - toneTol, cornerDb + 0.1 }, 5.0f },
    ToneCase { { "shine corner", 44100.0, 250.0, cornerDb - toneTol, cornerDb + 0.1 }, 5.0f },
    ToneCase { { "shine stop band", 48000.0, 25.0, -41.0, -39.0 }, 5.0f },
    ToneCase { { "shine mid band", 48000.0, 1000.0, -0.1, 0.6 }, 5.0f },
    ToneCase { { "shine shelf", 48000.0, 15000.0, 4.6, 5.05 }, 5.0f },
    ToneCase { { "shine shelf", 48000.0, 20000.0, 4.85, 5.05 }, 5.0f },
    ToneCase { { "half shine corner", 48000.0, 70.71, cornerDb - toneTol, cornerDb + 0.1 }, 2.5f },
    ToneCase { { "half shine shelf", 48000.0, 20000.0, 2.4, 2.55 }, 2.5f }));
// clang-format on

//==============================================================================
// The tone stage runs both channels together; each must be what the six primitive filters give
// run channel by channel, with the same design rule, to the bit.
class ChannelByChannelGravelShine
{
public:
    void process (float t, double sampleRate, float& left, float& right)
    {
        // A new control value waits until the counter is back at 0, so it can take effect up to
        // framesPerDesign - 1 frames late. An unchanged value costs no redesign.
        if (updateCounter == 0 && ! (t == designedTone))
        {
            // Keeps the corner below half the sample rate, where the tangent below would blow up.
            // At 44100 Hz this gives 19845 Hz; at 48000 Hz the 20000 Hz limit applies.
            const auto top = std::min (0.45 * sampleRate, 20000.0);
            // At most one of the two amounts is above 0, because the clamp removes the wrong sign:
            // t = -2.5 gives gravel 0.5 and shine 0.
            const float gravel = std::max (0.0f, -0.2f * t);
            const float shine = std::max (0.0f, 0.2f * t);
            // Interpolates on a log scale from top at gravel 0 to 1500 Hz at gravel 1. Half way at
            // 44100 Hz it is the square root of 19845 * 1500, about 5456 Hz.
            const auto lowPassCorner = top * std::pow (1500.0 / top, (double) gravel);
            // Runs from 20 Hz at shine 0 to 20 * 12.5 = 250 Hz at shine 1; shine 0.5 gives about
            // 70.71 Hz.
            const auto highPassCorner = 20.0 * std::pow (12.5, (double) shine);
            // Both channels get equal coefficients, but each has its own filter objects because
            // the signal history must not mix.
            for (int c = 0; c < 2; ++c)
            {
                lowPass[c].setPrewarpedCorner (std::tan (rbl::StateVariableFilter::pi * lowPassCorner / sampleRate));
                highPass[c].setPrewarpedCorner (std::tan (rbl::StateVariableFilter::pi * highPassCorner / sampleRate));
                shelf[c].setHighShelf (std::min (0.4 * sampleRate, 5000.0), sampleRate, (double) (5.0f * shine));
            }
            designedTone = t;
        }
        // Advances on every frame, whether or not a design took place, so the design frames stay
        // on a fixed grid.
        updateCounter = (updateCounter + 1) % rbl::GravelShineFilter::framesPerDesign;

        // The weight of the filtered sound grows from 0 at the centre to 1 at |t| = 0.25 and stays
        // there; t = 0.1 gives 0.4.
        const float w = std::min (1.0f, 4.0f * std::abs (t));
        // Replaced before filtering, because a recursive filter that once takes in a NaN or
        // infinity would keep it in its state.
        left = channel (0, std::isfinite (left) ? left : 0.0f, t < 0.0f, w);
        right = channel (1, std::isfinite (right) ? right : 0.0f, t < 0.0f, w);
    }

private:
    // All three filters run on every frame, whichever side is selected, so their states are up to
    // date when the control crosses the centre. The points where values are narrowed to float are
    // part of the expected result: moving one could change the last bit.
    float channel (int c, float x, bool gravel, float w)
    {
        const auto low = lowPass[c].processLowPass (x);
        const auto high = (float) highPass[c].processHighPass (x);
        const auto shelved = shelf[c].process (high);
        const auto selected = (float) (gravel ? low : shelved);
        // The form of the blend matters for bit equality: x * (1 - w) + selected * w is the same
        // in algebra but rounds differently.
        return (selected - x) * w + x;
    }

    // Outside the range of control values the test uses, so the first frame always makes a design.
    float designedTone = 1000.0f;
    int updateCounter = 0;
    rbl::StateVariableFilter lowPass[2], highPass[2];
    rbl::Biquad shelf[2];
};

TEST (DspGravelShine, BothChannelsAtOnceAreEachChannelToTheBit)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        rbl::GravelShineFilter filter, blockFilter;
        filter.reset();
        blockFilter.reset();
        ChannelByChannelGravelShine reference;
        dsptest::Noise noise;
        int mismatches = 0, blockMismatches = 0;
        std::vector<float> tones, blockLeft, blockRight, expectLeft, expectRight;

        for (int n = 0; n < (int) rate; ++n)
        {
            // The control sweeps both ways through the centre; now and then a sample is not finite.
            const auto t = 5.0f * (float) std::sin (n * 6.0 / rate) + (n > rate / 2 ? 0.3f : 0.0f);
            // The two periods differ, so the bad samples mostly strike one channel while the other
            // still carries noise.
            auto l1 = n % 9001 == 7 ? std::numeric_limits<float>::infinity() : noise.next();
            auto r1 = n % 7919 == 3 ? std::numeric_limits<float>::quiet_NaN() : noise.next();
            // Copied before the calls below, since each filter overwrites what it is given.
            auto l2 = l1, r2 = r1;
            tones.push_back (t);
            blockLeft.push_back (l1);
            blockRight.push_back (r1);
            filter.process (t, rate, l1, r1);
            reference.process (t, rate, l2, r2);
            // A NaN is unequal even to itself, so a NaN in either output counts as a mismatch.
            mismatches += (l1 != l2) + (r1 != r2);
            expectLeft.push_back (l2);
            expectRight.push_back (r2);

            // The same frames in blocks of up to 100.
            if (tones.size() == (size_t) (1 + n % 100))
            {
                blockFilter.processBlock (tones.data(), rate, blockLeft.data(), blockRight.data(), (int) tones.size());
                for (size_t i = 0; i < tones.size(); ++i)
                    blockMismatches += (blockLeft[i] != expectLeft[i]) + (blockRight[i] != expectRight[i]);
                tones.clear();
                blockLeft.clear();
                blockRight.clear();
                expectLeft.clear();
                expectRight.clear();
            }
        }

        EXPECT_EQ (mismatches, 0) << "at " << rate << " Hz";
        EXPECT_EQ (blockMismatches, 0) << "in blocks at " << rate << " Hz";
    }
}

// A control at rest takes the steady path; it must give what frame after frame gives, to the
// bit, on each side of the centre, at it, on a change of value, in blocks longer than its pieces,
// and for awkward samples: not finite, -0.0, and so large that the filtered sound overflows a
// float (at the centre its weight of 0 then makes the frame not a number). Both on the wide path
// where the processor has it and on the portable one.
class SteadyGravelShine : public rbltest::EachVectorPath
{
};

INSTANTIATE_TEST_SUITE_P (DspGravelShine, SteadyGravelShine, ::testing::Values (true, false), rbltest::vectorPathName);

TEST_P (SteadyGravelShine, IsFrameByFrameToTheBit)
{
    constexpr double rate = 48000.0;
    // Both filters live through all control values and blocks, so a difference in state or in the
    // position of the design counter left by one block would show up in later ones.
    rbl::GravelShineFilter steady, frames;
    steady.reset();
    frames.reset();
    dsptest::Noise noise;
    int mismatches = 0, frame = 0;
    // Replaces a few frames in each 1009 with special values. The noise argument is evaluated
    // either way, so the generator advances on every call.
    const auto awkward = [] (int f, float x) {
        switch (f % 1009)
        {
            case 5: return std::numeric_limits<float>::infinity();
            case 9: return std::numeric_limits<float>::quiet_NaN();
            case 17:
            case 18:
            case 19: return -0.0f;
            case 23: return std::numeric_limits<float>::max();
            case 24: return -std::numeric_limits<float>::max();
            default: return x;
        }
    };

    // The repeated 2.0 gives a block start without a change, 0.1 to -0.1 crosses the centre while
    // partly blended, and -0.0 next to 0.0 compares equal but has other bits.
    for (const float t : { 0.0f, 2.0f, 2.0f, -5.0f, 0.1f, -0.1f, 5.0f, -0.0f, 0.0f })
    {
        for (int block = 0; block < 40; ++block)
        {
            // Lengths from 1 to 300 in scattered order, starting 1, 38, 75, so blocks begin at
            // different positions of the design counter.
            const int n = 1 + (block * 37) % 300;
            std::vector<float> left, right;
            for (int i = 0; i < n; ++i, ++frame)
            {
                left.push_back (awkward (frame, noise.next()));
                // The offset of 500 makes the special values hit the right channel on other frames
                // than the left: the infinity comes at frame 5 on the left and 514 on the right.
                right.push_back (awkward (frame + 500, noise.next()));
            }
            auto expectLeft = left, expectRight = right;

            steady.processSteady (t, rate, left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
                frames.process (t, rate, expectLeft[(size_t) i], expectRight[(size_t) i]);

            // Compares bytes, not values: 0.0 and -0.0 count as different, and two NaNs with the
            // same bits count as equal, which != would report the other way round.
            for (size_t i = 0; i < (size_t) n; ++i)
                mismatches += (std::memcmp (&left[i], &expectLeft[i], sizeof (float)) != 0)
                            + (std::memcmp (&right[i], &expectRight[i], sizeof (float)) != 0);
        }
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (DspGravelShine, CentreIsBitExactPassThrough)
{
    rbl::GravelShineFilter filter;
    filter.reset();
    dsptest::Noise noise;

    int mismatches = 0;
    for (int n = 0; n < 48000; ++n)
    {
        const auto xL = noise.next();
        const auto xR = noise.next();
        auto left = xL;
        auto right = xR;
        // At t = 0 the blend weight is 0, so the dry sample comes back unchanged as long as the
        // filtered one is finite.
        filter.process (0.0f, 48000.0, left, right);
        mismatches += (left != xL) + (right != xR);
    }

    EXPECT_EQ (mismatches, 0);
}

// Near the centre the filtered sound is blended with the dry sound by w = min(4|t|, 1). Shine's
// high-pass removes DC entirely and Gravel's low-pass removes the Nyquist tone entirely, so the
// settled output level is exactly the dry share 1 - w.
TEST (DspGravelShine, BlendsFilteredAndDryNearTheCentre)
{
    struct Case
    {
        float tone;
        // Selects the input: true alternates between 1 and -1 on each frame, false is a constant
        // 1.
        bool nyquist;
        // 1 - min (4|t|, 1): a tone of 0.05 has weight 0.2 and leaves 0.8.
        float expected;
    };
    const Case cases[] = {
        { 0.05f, false, 0.8f },
        { 0.1f, false, 0.6f },
        { 0.2f, false, 0.2f },
        { 0.25f, false, 0.0f },
        { 5.0f, false, 0.0f },
        { -0.05f, true, 0.8f },
        { -0.1f, true, 0.6f },
        { -0.2f, true, 0.2f },
        { -0.25f, true, 0.0f },
        { -5.0f, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        rbl::GravelShineFilter filter;
        filter.reset();
        float level = 0.0f;

        for (int n = 0; n < 48000; ++n)
        {
            const float x = c.nyquist ? (n % 2 == 0 ? 1.0f : -1.0f) : 1.0f;
            float left = x, right = x;
            filter.process (c.tone, 48000.0, left, right);
            // Multiplying by x, which is 1 or -1, undoes the alternation, so both inputs give a
            // signed gain. Only the last frame's value survives, after one second of settling.
            level = left * x;
        }

        EXPECT_NEAR (level, c.expected, 1e-4) << "t " << c.tone;
    }
}

// The coefficients follow a change of t on the next frame whose counter is 0; frames before that
// are filtered exactly as before the change.
TEST (DspGravelShine, RedesignsOnOneFrameInSixteen)
{
    struct Case
    {
        int changeFrame;
        // The first multiple of 16 at or after the change: frame 17 has just missed the design at
        // 16 and waits for 32, while a change on 16 itself is taken at once.
        int expectedFirstDifference;
    };
    const Case cases[] = { { 1, 16 }, { 15, 16 }, { 16, 16 }, { 17, 32 }, { 40, 48 } };

    for (const auto& c : cases)
    {
        rbl::GravelShineFilter moved, steady;
        moved.reset();
        steady.reset();
        dsptest::Noise noise;
        // Stays -1 if the outputs never part within 80 frames, which no case expects, so a filter
        // that ignores the change fails.
        int firstDifference = -1;

        for (int n = 0; n < 80 && firstDifference < 0; ++n)
        {
            float l1 = noise.next(), r1 = noise.next();
            float l2 = l1, r2 = r1;
            // 0.25 and 5 lie on the same side of the centre and both have the full blend weight of
            // 1. The blend therefore does not move at the change, and only new coefficients can
            // make the outputs differ.
            moved.process (n < c.changeFrame ? 0.25f : 5.0f, 48000.0, l1, r1);
            steady.process (0.25f, 48000.0, l2, r2);

            if (l1 != l2 || r1 != r2)
                firstDifference = n;
        }

        EXPECT_EQ (firstDifference, c.expectedFirstDifference) << "change at " << c.changeFrame;
    }
}

TEST (DspGravelShine, FirstFrameAfterResetUsesItsOwnDesign)
{
    // A filter that waited in silence for two design periods has long been designed; a fresh
    // one must give the same impulse response from its very first frame.
    rbl::GravelShineFilter fresh, waited;
    fresh.reset();
    waited.reset();

    // 32 frames are two whole periods of 16, so the counter is back at 0, and feeding only zeros
    // leaves no signal in the filter states.
    for (int n = 0; n < 32; ++n)
    {
        float l = 0.0f, r = 0.0f;
        waited.process (5.0f, 48000.0, l, r);
    }

    for (int n = 0; n < 64; ++n)
    {
        // A single 1 followed by zeros: every later sample shows the coefficients and state alone,
        // so a first frame with a wrong design would be visible.
        float l1 = n == 0 ? 1.0f : 0.0f, r1 = l1;
        float l2 = l1, r2 = r1;
        fresh.process (5.0f, 48000.0, l1, r1);
        waited.process (5.0f, 48000.0, l2, r2);
        ASSERT_EQ (l1, l2) << "frame " << n;
        ASSERT_EQ (r1, r2) << "frame " << n;
    }
}

TEST (DspGravelShine, NonFiniteSamplesNeverReachTheFilters)
{
    // Non-finite samples are taken as 0: afterwards the output matches a filter fed zeros there.
    rbl::GravelShineFilter poisoned, clean;
    poisoned.reset();
    clean.reset();
    dsptest::Noise noise;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    int nonFinite = 0, mismatches = 0;

    for (int n = 0; n < 4800; ++n)
    {
        const bool burst = n >= 1000 && n < 1100;
        // The control changes sides well after the burst, so the output is compared on both Shine
        // and Gravel once the bad samples have passed.
        const auto tone = n < 2400 ? 3.0f : -3.0f;
        float l1 = noise.next(), r1 = noise.next();
        float l2 = l1, r2 = r1;

        if (burst)
        {
            l1 = bad[n % 3];
            // One step ahead of the left channel, so the two channels carry different kinds of bad
            // value on the same frame.
            r1 = bad[(n + 1) % 3];
            l2 = r2 = 0.0f;
        }

        poisoned.process (tone, 48000.0, l1, r1);
        clean.process (tone, 48000.0, l2, r2);
        nonFinite += ! std::isfinite (l1) + ! std::isfinite (r1);
        mismatches += (l1 != l2) + (r1 != r2);
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (mismatches, 0);
}

TEST (DspGravelShine, ProcessDoesNotAllocateOrLock)
{
    rbl::GravelShineFilter filter;
    filter.reset();
    dsptest::Noise noise;
    float sink = 0.0f;
    // Declared outside the guarded scope so the counts outlive the guard, and the checks, which
    // may allocate themselves, run after it has ended.
    rbltest::RealtimeCounts counts;

    {
        rbltest::RealtimeGuard guard;
        for (int n = 0; n < 4096; ++n)
        {
            float l = noise.next(), r = noise.next();
            // Sweeps from -5 to just under 5 and changes on every frame, so the guarded stretch
            // includes redesigns on both sides as well as plain filtering. Frame 2048 lands
            // exactly on the centre.
            filter.process (-5.0f + 10.0f * (float) n / 4096.0f, 44100.0, l, r);
            // Summing the outputs gives the loop a result that is used, and one non-finite sample
            // would leave the sum non-finite for the last check.
            sink += l + r;
        }
        counts = guard.counts();
    }

    EXPECT_TRUE (counts.clean());
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace
