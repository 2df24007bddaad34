#include "dsp/Ceiling.h"

#include "core/Vectors.h"

#include <cmath>
#include <limits>

namespace rbl
{
namespace
{
// True when every sample's magnitude is at most the ceiling, so that the ceiling's rule keeps
// each sample's own bits; a value that is not a number fails the comparison. Checked from
// `from` on; the frames before it have passed already.
bool allWithinFrom (float ceiling, const float* samples, int from, int numSamples) noexcept
{
    int i = from;
    bool within = true;

#if RBL_SSE2
    const auto bound = _mm_set1_ps (ceiling);
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto passed = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    for (; i + 4 <= numSamples; i += 4)
        passed = _mm_and_ps (passed, _mm_cmple_ps (_mm_and_ps (_mm_loadu_ps (samples + i), magnitude), bound));
    within = _mm_movemask_ps (passed) == 0xf;
#endif

    for (; i < numSamples; ++i)
        within = within && std::abs (samples[i]) <= ceiling;

    return within;
}

#if RBL_AVX2
RBL_AVX2_TARGET bool allWithinWide (float ceiling, const float* samples, int numSamples) noexcept
{
    const auto bound = _mm256_set1_ps (ceiling);
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    auto passed = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
        passed = _mm256_and_ps (passed, _mm256_cmp_ps (_mm256_and_ps (_mm256_loadu_ps (samples + i), magnitude), bound, _CMP_LE_OQ));
    const bool within = _mm256_movemask_ps (passed) == 0xff;
    _mm256_zeroupper();
    return within && allWithinFrom (ceiling, samples, i, numSamples);
}
#endif

bool allWithin (float ceiling, const float* samples, int numSamples) noexcept
{
#if RBL_AVX2
    if (rbl::useWideVectors())
        return allWithinWide (ceiling, samples, numSamples);
#endif

    return allWithinFrom (ceiling, samples, 0, numSamples);
}
} // namespace

void limitTo (float ceiling, float* samples, int numSamples) noexcept
{
    // Mostly every sample is within already, and a check costs less than a rewrite.
    if (allWithin (ceiling, samples, numSamples))
        return;

    int i = 0;

#if RBL_SSE2
    // Four at a time, to the bit what the loop below gives: the same comparisons select the
    // bound or x itself (its own bits, -0.0 included), and a value that is not finite fails the
    // last comparison, whose mask gives +0.0.
    const auto low = _mm_set1_ps (-ceiling), high = _mm_set1_ps (ceiling);
    const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (samples + i);
        const auto below = _mm_cmplt_ps (x, low), above = _mm_cmplt_ps (high, x);
        const auto upper = _mm_or_ps (_mm_and_ps (above, high), _mm_andnot_ps (above, x));
        const auto held = _mm_or_ps (_mm_and_ps (below, low), _mm_andnot_ps (below, upper));
        const auto finite = _mm_cmple_ps (_mm_and_ps (x, magnitude), largest);
        _mm_storeu_ps (samples + i, _mm_and_ps (held, finite));
    }
#endif

    for (; i < numSamples; ++i)
    {
        const auto x = samples[i];
        samples[i] = std::isfinite (x) ? (x < -ceiling ? -ceiling : (ceiling < x ? ceiling : x)) : 0.0f;
    }
}
} // namespace rbl
