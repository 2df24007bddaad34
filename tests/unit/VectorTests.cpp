// The vector vocabulary: the stereo pairs against their portable twins, the wide path chosen
// where the processor has AVX2, and the voice mixers on runs of every length up to two full
// registers and a tail, with buffers that end exactly where the run does (so AddressSanitizer
// sees any read or write past them).
#include "core/Vectors.h"
#include "engine/VoiceMixing.h"
#include "support/VectorPaths.h"

#include <gtest/gtest.h>

#if RBL_AVX2
 #include <cpuid.h>
#endif

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
template <typename T>
bool sameBits (T a, T b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Ordinary values beside the ones IEEE arithmetic treats apart.
template <typename T>
std::vector<T> testValues()
{
    std::vector<T> values { T (0), -T (0), T (1), T (-0.75), std::numeric_limits<T>::min(), std::numeric_limits<T>::denorm_min(),
                            std::numeric_limits<T>::max(), std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN() };
    std::mt19937 random (7);
    std::uniform_real_distribution<T> any (T (-4), T (4));
    for (int i = 0; i < 40; ++i)
        values.push_back (any (random));
    return values;
}

// (a + (b - a) * c) * d on both sides, the shape of every step the audio paths take.
template <typename Pair, typename T>
Pair step (T a, T b, T c, T d)
{
    const auto x = Pair::of (a, b), y = Pair::of (b, c);
    return (x + (y - x) * Pair::both (c)) * Pair::of (d, a);
}

TEST (VectorPairs, GiveTheBitsOfTheirPortableTwins)
{
    const auto floats = testValues<float>();
    const auto doubles = testValues<double>();

    for (size_t i = 0; i < floats.size(); ++i)
    {
        const auto a = floats[i], b = floats[(i * 7 + 3) % floats.size()], c = floats[(i * 5 + 1) % floats.size()],
                   d = floats[(i * 3 + 2) % floats.size()];
        const auto twin = step<rbl::FloatPairPortable> (a, b, c, d);
        const auto pair = step<rbl::FloatPair> (a, b, c, d);
        EXPECT_TRUE (sameBits (pair.left(), twin.left()) && sameBits (pair.right(), twin.right())) << a << " " << b << " " << c << " " << d;
    }

    for (size_t i = 0; i < doubles.size(); ++i)
    {
        const auto a = doubles[i], b = doubles[(i * 7 + 3) % doubles.size()], c = doubles[(i * 5 + 1) % doubles.size()],
                   d = doubles[(i * 3 + 2) % doubles.size()];
        const auto twin = step<rbl::DoublePairPortable> (a, b, c, d);
        const auto pair = step<rbl::DoublePair> (a, b, c, d);
        EXPECT_TRUE (sameBits (pair.left(), twin.left()) && sameBits (pair.right(), twin.right())) << a << " " << b << " " << c << " " << d;

        const double stored[2] = { a, b };
        double back[2] {}, twinBack[2] {};
        rbl::DoublePair::load (stored).roundedToFloat().store (back);
        rbl::DoublePairPortable::load (stored).roundedToFloat().store (twinBack);
        EXPECT_EQ (std::memcmp (back, twinBack, sizeof (back)), 0) << a << " " << b;
    }
}

#if RBL_AVX2
// Read from the processor here, not through the code under test: AVX2 (leaf 7) and the
// operating system saving the 256-bit registers (XCR0).
bool processorHasAvx2()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (! __get_cpuid (1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;

    unsigned xcr0 = 0, high = 0;
    __asm__("xgetbv"
            : "=a"(xcr0), "=d"(high)
            : "c"(0));
    if ((xcr0 & 6) != 6)
        return false;

    return __get_cpuid_count (7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}
#endif

// A detection or build regression would leave every audio path portable while every other test
// still passes.
TEST (WideVectors, AreChosenWhereTheProcessorHasAvx2)
{
#if RBL_AVX2 && defined(RBL_PORTABLE_VECTORS)
    GTEST_SKIP() << "skipped: built with every audio path portable";
#elif RBL_AVX2
    if (! processorHasAvx2())
        GTEST_SKIP() << "skipped: this processor has no AVX2";

    EXPECT_TRUE (rbl::useWideVectors());
    rbl::allowWideVectors (false);
    EXPECT_FALSE (rbl::useWideVectors());
    rbl::allowWideVectors (true);
#else
    GTEST_SKIP() << "skipped: built without AVX2 paths";
#endif
}

//==============================================================================
// One voice over a run of frames, every buffer exactly as long as the run needs.
struct MixerRun
{
    std::vector<double> positions; // frames entries
    std::vector<float> left, right, gains, outLeft, outRight;
    bool mono = false;
};

MixerRun makeRun (int frames, bool interpolated, bool mono, bool unitGains, unsigned seed, double increment = 1.0884353741496598)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    MixerRun run;
    run.mono = mono;
    int dataFrames = frames + 1; // a whole-frame voice reads frames 0 .. frames

    if (interpolated)
    {
        double position = 2.3;
        for (int j = 0; j < frames; ++j, position += increment)
            run.positions.push_back (position);
        dataFrames = frames == 0 ? 0 : (int) run.positions.back() + 2;
    }

    for (int i = 0; i < dataFrames; ++i)
    {
        run.left.push_back (noise (random));
        run.right.push_back (noise (random));
    }

    for (int j = 0; j < frames; ++j)
    {
        run.gains.push_back (unitGains ? 1.0f : 0.5f + 0.5f * noise (random));
        run.outLeft.push_back (noise (random));
        run.outRight.push_back (noise (random));
    }

    return run;
}

class VoiceMixerTails : public rbltest::EachVectorPath
{
};

TEST_P (VoiceMixerTails, EveryRunLengthMixesItsFramesAndNothingBeyond)
{
    const float gain = 0.8f, level = 0.9f, panLeft = 0.7f, panRight = 1.0f;

    // Each length with the kit gains of a fade, and at a kit gain of exactly 1 throughout.
    for (const bool unitGains : { false, true })
    {
        for (const bool interpolated : { false, true })
        {
            for (const bool mono : { false, true })
            {
                for (int frames = 0; frames <= 17; ++frames)
                {
                    auto run = makeRun (frames, interpolated, mono, unitGains, (unsigned) frames);
                    const float* leftData = run.left.empty() ? nullptr : run.left.data();
                    const float* rightData = mono ? leftData : (run.right.empty() ? nullptr : run.right.data());

                    // The frames one by one, as renderFrame adds them.
                    auto expectedLeft = run.outLeft, expectedRight = run.outRight;
                    for (int j = 0; j < frames; ++j)
                    {
                        const auto position = interpolated ? run.positions[(size_t) j] : (double) j;
                        const auto i = (int) position;
                        const auto frac = (float) (position - (double) i);
                        const auto kitGain = run.gains[(size_t) j];
                        rbl::addVoiceTerm (expectedLeft[(size_t) j], leftData[i], leftData[i + 1], frac, gain, level, kitGain, panLeft);
                        rbl::addVoiceTerm (expectedRight[(size_t) j], rightData[i], rightData[i + 1], frac, gain, level, kitGain, panRight);
                    }

                    if (interpolated)
                        rbl::mixVoice ({ run.positions.data(), frames, leftData, rightData, gain, level, panLeft, panRight, run.gains.data(),
                                         run.outLeft.data(), run.outRight.data(), unitGains, (int) run.left.size() });
                    else
                        rbl::mixWholeVoice ({ frames, leftData, rightData, gain, level, panLeft, panRight, run.gains.data(), run.outLeft.data(),
                                              run.outRight.data(), unitGains });

                    const auto what = std::string (interpolated ? "interpolated" : "whole") + (mono ? " mono, " : " stereo, ")
                                    + (unitGains ? "kit gain 1, " : "") + std::to_string (frames) + " frames";
                    const auto bytes = sizeof (float) * (size_t) frames;
                    EXPECT_TRUE (frames == 0 || std::memcmp (run.outLeft.data(), expectedLeft.data(), bytes) == 0) << what;
                    EXPECT_TRUE (frames == 0 || std::memcmp (run.outRight.data(), expectedRight.data(), bytes) == 0) << what;
                }
            }
        }
    }
}

// Slow and fast voices: eight frames' reads within eight frames of the sample, within sixteen,
// and beyond (each mixed its own way on the wide path), over runs of several registers.
TEST_P (VoiceMixerTails, EveryIncrementReadsAsFrameByFrame)
{
    const float gain = 0.8f, level = 0.9f, panLeft = 0.7f, panRight = 1.0f;

    for (const double increment : { 0.25, 0.5, 0.9999, 1.0, 1.0884353741496598, 1.14, 1.5, 2.05, 2.5, 3.7 })
    {
        for (const bool mono : { false, true })
        {
            const int frames = 61;
            auto run = makeRun (frames, true, mono, false, 7u, increment);
            const float* leftData = run.left.data();
            const float* rightData = mono ? leftData : run.right.data();

            auto expectedLeft = run.outLeft, expectedRight = run.outRight;
            for (int j = 0; j < frames; ++j)
            {
                const auto position = run.positions[(size_t) j];
                const auto i = (int) position;
                const auto frac = (float) (position - (double) i);
                rbl::addVoiceTerm (expectedLeft[(size_t) j], leftData[i], leftData[i + 1], frac, gain, level, run.gains[(size_t) j], panLeft);
                rbl::addVoiceTerm (expectedRight[(size_t) j], rightData[i], rightData[i + 1], frac, gain, level, run.gains[(size_t) j], panRight);
            }

            rbl::mixVoice ({ run.positions.data(), frames, leftData, rightData, gain, level, panLeft, panRight, run.gains.data(),
                             run.outLeft.data(), run.outRight.data(), false, (int) run.left.size() });

            const auto what = "increment " + std::to_string (increment) + (mono ? ", mono" : ", stereo");
            const auto bytes = sizeof (float) * (size_t) frames;
            EXPECT_EQ (std::memcmp (run.outLeft.data(), expectedLeft.data(), bytes), 0) << what;
            EXPECT_EQ (std::memcmp (run.outRight.data(), expectedRight.data(), bytes), 0) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (VoiceMixing, VoiceMixerTails, ::testing::Values (true, false), rbltest::vectorPathName);
} // namespace
