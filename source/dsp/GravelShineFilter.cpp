#include "dsp/GravelShineFilter.h"

#include "core/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace rbl
{
namespace
{
constexpr double gravelCornerHz = 1500.0; // low-pass corner at -5
constexpr double topLimitHz = 20000.0;
constexpr double topShareOfRate = 0.45;
constexpr double shineLowestHz = 20.0;    // high-pass corner at 0
constexpr double shineCornerRatio = 12.5; // 20 Hz x 12.5 = 250 Hz at +5
constexpr float shelfMaxDb = 5.0f;
constexpr double shelfHz = 5000.0;
constexpr double shelfShareOfRate = 0.4;

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// +0.0 to the bit: a -0.0 entering the filters can leave a state at -0.0.
bool isPositiveZero (double x) noexcept
{
    return x == 0.0 && ! std::signbit (x);
}

bool allPositiveZero (const float* samples, int n) noexcept
{
    std::uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t b;
        std::memcpy (&b, samples + i, sizeof (b));
        bits |= b;
    }
    return bits == 0;
}
} // namespace

void GravelShineFilter::Corner::set (double g) noexcept
{
    const auto c1 = 1.0 / (1.0 + g * (g + StateVariableFilter::k));
    const auto c2 = g * c1;
    const auto c3 = g * c2;
    a1 = Pair::both (c1);
    a2 = Pair::both (c2);
    a3 = Pair::both (c3);
}

GravelShineFilter::Pair GravelShineFilter::Corner::step (Pair x, Pair& ic1, Pair& ic2, Pair& v1) const noexcept
{
    const auto two = Pair::both (2.0);
    const auto v3 = x - ic2;
    v1 = a1 * ic1 + a2 * v3;
    const auto v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = two * v1 - ic1;
    ic2 = two * v2 - ic2;
    return v2;
}

void GravelShineFilter::reset() noexcept
{
    lowPassIc1 = lowPassIc2 = highPassIc1 = highPassIc2 = shelfS1 = shelfS2 = Pair::both (0.0);
    designedTone = undesigned;
    updateCounter = 0;
}

void GravelShineFilter::design (float t, double sampleRate) noexcept
{
    // max (0, ...) also turns a t that is not a number into the neutral design.
    const auto top = std::min (topShareOfRate * sampleRate, topLimitHz);
    const float gravel = std::max (0.0f, -0.2f * t);
    const float shine = std::max (0.0f, 0.2f * t);

    const auto lowPassCorner = top * std::pow (gravelCornerHz / top, (double) gravel);
    const auto highPassCorner = shineLowestHz * std::pow (shineCornerRatio, (double) shine);
    const float shelfGainDb = shelfMaxDb * shine;
    const auto shelfCorner = std::min (shelfShareOfRate * sampleRate, shelfHz);

    const auto lowPassG = std::tan (StateVariableFilter::pi * lowPassCorner / sampleRate);
    const auto highPassG = std::tan (StateVariableFilter::pi * highPassCorner / sampleRate);
    Biquad shelfDesign;
    shelfDesign.setHighShelf (shelfCorner, sampleRate, (double) shelfGainDb);
    shelf = { Pair::both (shelfDesign.b0), Pair::both (shelfDesign.b1), Pair::both (shelfDesign.b2),
              Pair::both (shelfDesign.a1), Pair::both (shelfDesign.a2) };

    // Left and right share the coefficients; only their states differ.
    lowPass.set (lowPassG);
    highPass.set (highPassG);
}

bool GravelShineFilter::passesSilence (float t, const float* left, const float* right, int numFrames) noexcept
{
    if (! (t == designedTone))
        return false;

    for (const auto& state : { lowPassIc1, lowPassIc2, highPassIc1, highPassIc2, shelfS1, shelfS2 })
        if (! isPositiveZero (state.left()) || ! isPositiveZero (state.right()))
            return false;

    if (! allPositiveZero (left, numFrames) || ! allPositiveZero (right, numFrames))
        return false;

    // With no design due, a frame only moves the counter.
    updateCounter = (updateCounter + numFrames) % framesPerDesign;
    return true;
}

void GravelShineFilter::process (float t, double sampleRate, float& left, float& right) noexcept
{
    processBlock (&t, sampleRate, &left, &right, 1);
}

void GravelShineFilter::processBlock (const float* tones, double sampleRate, float* left, float* right, int numFrames) noexcept
{
    run ([tones] (int i) { return tones[i]; }, sampleRate, left, right, numFrames);
}

void GravelShineFilter::processSteady (float t, double sampleRate, float* left, float* right, int numFrames) noexcept
{
    // Off the designed value the first frame may design.
    if (! (t == designedTone))
    {
        run ([t] (int) { return t; }, sampleRate, left, right, numFrames);
        return;
    }

    // At rest on the designed value no frame can design: the counter only counts.
    for (int done = 0; done < numFrames; done += restFrames)
        runAtRest (t, left + done, right + done, std::min (restFrames, numFrames - done));

    if (numFrames > 0)
        updateCounter = (updateCounter + numFrames) % framesPerDesign;
}

namespace
{
// min (1, ...) gives the full filtered sound for a t that is not a number.
float weightOf (float t) noexcept
{
    return std::min (1.0f, 4.0f * std::abs (t));
}
} // namespace

// One frame through the six filters, both channels in one Pair, as StateVariableFilter::step
// and Biquad::process would take them channel by channel: the low-pass output and the shelf's.
struct GravelShineFrame
{
    using Pair = GravelShineFilter::Pair;

    template <typename Corner, typename Shelf>
    static RBL_ALWAYS_INLINE void step (Pair x, const Corner& lowCorner, const Corner& highCorner, const Shelf& sh,
                                        Pair& lp1, Pair& lp2, Pair& hp1, Pair& hp2, Pair& s1, Pair& s2,
                                        Pair& low, Pair& y) noexcept
    {
        const auto k = Pair::both (StateVariableFilter::k);

        // The low-pass and the high-pass state-variable filters, as StateVariableFilter::step.
        Pair v1;
        low = lowCorner.step (x, lp1, lp2, v1);
        const auto highV2 = highCorner.step (x, hp1, hp2, v1);
        const auto highWide = x - k * v1 - highV2;

        // The high-pass output goes on as a float, as a channel's did.
        const auto high = highWide.roundedToFloat();

        // The shelf, as Biquad::process.
        y = sh.b0 * high + s1;
        s1 = sh.b1 * high - sh.a1 * y + s2;
        s2 = sh.b2 * high - sh.a2 * y;
    }
};

template <typename ToneAt>
void GravelShineFilter::run (ToneAt toneAt, double sampleRate, float* left, float* right, int numFrames) noexcept
{
    // States and coefficients in locals for the block: the outputs are floats, which the compiler
    // must otherwise assume may overwrite them.
    auto lp1 = lowPassIc1, lp2 = lowPassIc2, hp1 = highPassIc1, hp2 = highPassIc2, s1 = shelfS1, s2 = shelfS2;
    auto lowCorner = lowPass, highCorner = highPass;
    auto sh = shelf;
    int counter = updateCounter;

    for (int i = 0; i < numFrames; ++i)
    {
        const float t = toneAt (i);

        // A t that is not a number compares unequal, so it counts as a change.
        if (counter == 0 && ! (t == designedTone))
        {
            design (t, sampleRate);
            designedTone = t;
            lowCorner = lowPass;
            highCorner = highPass;
            sh = shelf;
        }

        if (++counter == framesPerDesign)
            counter = 0;

        const float inLeft = finiteOrZero (left[i]), inRight = finiteOrZero (right[i]);
        Pair low, y;
        GravelShineFrame::step (Pair::of ((double) inLeft, (double) inRight), lowCorner, highCorner, sh,
                                lp1, lp2, hp1, hp2, s1, s2, low, y);

        const auto w = weightOf (t);
        const auto selected = t < 0.0f ? low : y;
        const auto selectedLeft = (float) selected.left(), selectedRight = (float) selected.right();
        left[i] = (selectedLeft - inLeft) * w + inLeft;
        right[i] = (selectedRight - inRight) * w + inRight;
    }

    updateCounter = counter;
    lowPassIc1 = lp1;
    lowPassIc2 = lp2;
    highPassIc1 = hp1;
    highPassIc2 = hp2;
    shelfS1 = s1;
    shelfS2 = s2;
}

// At rest the frames go in three passes: the inputs made finite and widened to pairs of doubles,
// the filters over those pairs (the only part in which a frame waits for the one before, so the
// part left with the least work), and the blend. Each pass takes each frame through the
// operations run gives it, so the result is run's to the bit.
struct GravelShineAtRest
{
    using Pair = GravelShineFilter::Pair;

    static void takeInputsPortable (float* left, float* right, double* in, int from, int numFrames) noexcept
    {
        for (int i = from; i < numFrames; ++i)
        {
            const float l = finiteOrZero (left[i]), r = finiteOrZero (right[i]);
            left[i] = l;
            right[i] = r;
            in[2 * i] = (double) l;
            in[2 * i + 1] = (double) r;
        }
    }

    static void blendPortable (const double* selected, float w, float* left, float* right, int from, int numFrames) noexcept
    {
        for (int i = from; i < numFrames; ++i)
        {
            left[i] = ((float) selected[2 * i] - left[i]) * w + left[i];
            right[i] = ((float) selected[2 * i + 1] - right[i]) * w + right[i];
        }
    }

    template <bool gravel>
    static void filterPortable (GravelShineFilter& f, const double* in, double* selected, int numFrames) noexcept
    {
        auto lp1 = f.lowPassIc1, lp2 = f.lowPassIc2, hp1 = f.highPassIc1, hp2 = f.highPassIc2, s1 = f.shelfS1, s2 = f.shelfS2;
        const auto lowCorner = f.lowPass, highCorner = f.highPass;
        const auto sh = f.shelf;

        for (int i = 0; i < numFrames; ++i)
        {
            Pair low, y;
            GravelShineFrame::step (Pair::load (in + 2 * i), lowCorner, highCorner, sh, lp1, lp2, hp1, hp2, s1, s2, low, y);
            (gravel ? low : y).store (selected + 2 * i);
        }

        f.lowPassIc1 = lp1;
        f.lowPassIc2 = lp2;
        f.highPassIc1 = hp1;
        f.highPassIc2 = hp2;
        f.shelfS1 = s1;
        f.shelfS2 = s2;
    }

    // At 0 (w = 0) with both shelf states at +0, which is where a control that never moved
    // since the reset stays, the shelf designed for 0 dB has b0 = 1, b1 = a1 and b2 = a2
    // exactly: y = h + s1 = h, and both states stay +0, as long as every h is finite and not
    // zero (a1 h - a1 y is then +0). So at rest there the frames skip the shelf and keep h as
    // the selected value, and a block with an h that is zero or not finite goes through the
    // whole filters again from the states before it.
    static bool shelfIsIdentity (const GravelShineFilter& f, float t) noexcept
    {
        const auto& sh = f.shelf;
        const auto same = [] (Pair a, Pair b) {
            double x[2], y[2];
            a.store (x);
            b.store (y);
            return std::memcmp (x, y, sizeof (x)) == 0;
        };
        return weightOf (t) == 0.0f && same (sh.b0, Pair::both (1.0)) && same (sh.b1, sh.a1) && same (sh.b2, sh.a2)
            && isPositiveZero (f.shelfS1.left()) && isPositiveZero (f.shelfS1.right())
            && isPositiveZero (f.shelfS2.left()) && isPositiveZero (f.shelfS2.right());
    }

    static bool usableHigh (double h) noexcept
    {
        return h != 0.0 && std::abs (h) <= std::numeric_limits<double>::max();
    }

    // The low-pass and the high-pass as GravelShineFrame::step takes them, h of each frame into
    // selected. False, with the states left as they were, when some h is zero or not finite.
    static bool filterNeutralPortable (GravelShineFilter& f, const double* in, double* selected, int numFrames) noexcept
    {
        auto lp1 = f.lowPassIc1, lp2 = f.lowPassIc2, hp1 = f.highPassIc1, hp2 = f.highPassIc2;
        const auto lowCorner = f.lowPass, highCorner = f.highPass;
        const auto k = Pair::both (StateVariableFilter::k);
        bool usable = true;

        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = Pair::load (in + 2 * i);
            Pair v1;
            lowCorner.step (x, lp1, lp2, v1);
            const auto highV2 = highCorner.step (x, hp1, hp2, v1);
            const auto high = (x - k * v1 - highV2).roundedToFloat();
            high.store (selected + 2 * i);
            usable = usable & usableHigh (high.left()) & usableHigh (high.right());
        }

        if (! usable)
            return false;

        f.lowPassIc1 = lp1;
        f.lowPassIc2 = lp2;
        f.highPassIc1 = hp1;
        f.highPassIc2 = hp2;
        return true;
    }

#if RBL_AVX2
    RBL_AVX2_TARGET static void takeInputsWide (float* left, float* right, double* in, int numFrames) noexcept
    {
        // finiteOrZero four samples at a time: a value that is not finite fails the comparison
        // and its mask gives +0.0; any other keeps its own bits.
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        int i = 0;

        for (; i + 4 <= numFrames; i += 4)
        {
            auto l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
            l = _mm_and_ps (l, _mm_cmple_ps (_mm_and_ps (l, magnitude), largest));
            r = _mm_and_ps (r, _mm_cmple_ps (_mm_and_ps (r, magnitude), largest));
            _mm_storeu_ps (left + i, l);
            _mm_storeu_ps (right + i, r);

            const auto wideLeft = _mm256_cvtps_pd (l), wideRight = _mm256_cvtps_pd (r);
            const auto even = _mm256_unpacklo_pd (wideLeft, wideRight); // frames 0 and 2
            const auto odd = _mm256_unpackhi_pd (wideLeft, wideRight);  // frames 1 and 3
            _mm256_storeu_pd (in + 2 * i, _mm256_permute2f128_pd (even, odd, 0x20));
            _mm256_storeu_pd (in + 2 * i + 4, _mm256_permute2f128_pd (even, odd, 0x31));
        }

        _mm256_zeroupper();
        takeInputsPortable (left, right, in, i, numFrames);
    }

    RBL_AVX2_TARGET static void blendWide (const double* selected, float w, float* left, float* right, int numFrames) noexcept
    {
        const auto weight = _mm_set1_ps (w);
        int i = 0;

        for (; i + 4 <= numFrames; i += 4)
        {
            const auto a = _mm256_loadu_pd (selected + 2 * i), b = _mm256_loadu_pd (selected + 2 * i + 4);
            const auto even = _mm256_permute2f128_pd (a, b, 0x20); // frames 0 and 2
            const auto odd = _mm256_permute2f128_pd (a, b, 0x31);  // frames 1 and 3
            const auto selectedLeft = _mm256_cvtpd_ps (_mm256_unpacklo_pd (even, odd));
            const auto selectedRight = _mm256_cvtpd_ps (_mm256_unpackhi_pd (even, odd));
            const auto l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
            _mm_storeu_ps (left + i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (selectedLeft, l), weight), l));
            _mm_storeu_ps (right + i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (selectedRight, r), weight), r));
        }

        _mm256_zeroupper();
        blendPortable (selected, w, left, right, i, numFrames);
    }

    // The low-pass and the high-pass in one register, lanes low left, low right, high left, high
    // right; the shelf in one of two lanes. The same operations as GravelShineFrame::step, lane
    // by lane. The coefficients are read through c on every frame (the stores to selected might
    // change them, for all the compiler knows), so they stay in memory and the loop needs few
    // registers: none of its 32-byte values is ever spilled to a stack slot, which MinGW's GCC
    // would do with aligned moves on Windows' 16-byte aligned stacks.
    struct WideCoefficients
    {
        double a1[4], a2[4], a3[4];
        double b0[2], b1[2], b2[2], shelfA1[2], shelfA2[2], k[2];
    };

    // Both state-variable filters' coefficients, the low-pass's in the low half.
    static void storeFilterCoefficients (const GravelShineFilter& f, WideCoefficients& c) noexcept
    {
        f.lowPass.a1.store (c.a1);
        f.highPass.a1.store (c.a1 + 2);
        f.lowPass.a2.store (c.a2);
        f.highPass.a2.store (c.a2 + 2);
        f.lowPass.a3.store (c.a3);
        f.highPass.a3.store (c.a3 + 2);
    }

    template <bool gravel>
    RBL_AVX2_TARGET static void filterWide (GravelShineFilter& f, const double* in, double* selected, int numFrames) noexcept
    {
        WideCoefficients coefficients;
        storeFilterCoefficients (f, coefficients);
        f.shelf.b0.store (coefficients.b0);
        f.shelf.b1.store (coefficients.b1);
        f.shelf.b2.store (coefficients.b2);
        f.shelf.a1.store (coefficients.shelfA1);
        f.shelf.a2.store (coefficients.shelfA2);
        Pair::both (StateVariableFilter::k).store (coefficients.k);
        filterWideWith<gravel> (f, coefficients, in, selected, numFrames);
    }

    // One frame through both state-variable filters, the low-pass in the low half of each register
    // and the high-pass in the high half: the high-pass output, rounded through float as the
    // portable filter rounds it; v2 holds both filters' v2 (the low-pass output in its low half).
    RBL_AVX2_TARGET RBL_ALWAYS_INLINE static __m128d stepBothWide (const WideCoefficients& c, __m128d x, __m256d& ic1, __m256d& ic2,
                                                                   __m256d& v2) noexcept
    {
        const auto xx = _mm256_set_m128d (x, x);

        const auto a1 = _mm256_loadu_pd (c.a1), a2 = _mm256_loadu_pd (c.a2), a3 = _mm256_loadu_pd (c.a3);
        const auto v3 = _mm256_sub_pd (xx, ic2);
        const auto v1 = _mm256_add_pd (_mm256_mul_pd (a1, ic1), _mm256_mul_pd (a2, v3));
        v2 = _mm256_add_pd (_mm256_add_pd (ic2, _mm256_mul_pd (a2, ic1)), _mm256_mul_pd (a3, v3));
        ic1 = _mm256_sub_pd (_mm256_add_pd (v1, v1), ic1); // 2 v1 - ic1: doubling is exact
        ic2 = _mm256_sub_pd (_mm256_add_pd (v2, v2), ic2);

        const auto highV1 = _mm256_extractf128_pd (v1, 1), highV2 = _mm256_extractf128_pd (v2, 1);
        const auto highWide = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (_mm_loadu_pd (c.k), highV1)), highV2);
        return _mm_cvtps_pd (_mm_cvtpd_ps (highWide));
    }

    template <bool gravel>
    RBL_AVX2_TARGET RBL_NEVER_INLINE static void filterWideWith (GravelShineFilter& f, const WideCoefficients& c, const double* in, double* selected,
                                                                 int numFrames) noexcept
    {
        auto ic1 = _mm256_set_m128d (f.highPassIc1.v, f.lowPassIc1.v);
        auto ic2 = _mm256_set_m128d (f.highPassIc2.v, f.lowPassIc2.v);
        auto s1 = f.shelfS1.v, s2 = f.shelfS2.v;

        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = _mm_loadu_pd (in + 2 * i);
            __m256d v2;
            const auto high = stepBothWide (c, x, ic1, ic2, v2);

            const auto y = _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (c.b0), high), s1);
            s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_loadu_pd (c.b1), high), _mm_mul_pd (_mm_loadu_pd (c.shelfA1), y)), s2);
            s2 = _mm_sub_pd (_mm_mul_pd (_mm_loadu_pd (c.b2), high), _mm_mul_pd (_mm_loadu_pd (c.shelfA2), y));

            _mm_storeu_pd (selected + 2 * i, gravel ? _mm256_castpd256_pd128 (v2) : y);
        }

        f.lowPassIc1.v = _mm256_castpd256_pd128 (ic1);
        f.highPassIc1.v = _mm256_extractf128_pd (ic1, 1);
        f.lowPassIc2.v = _mm256_castpd256_pd128 (ic2);
        f.highPassIc2.v = _mm256_extractf128_pd (ic2, 1);
        f.shelfS1.v = s1;
        f.shelfS2.v = s2;
        _mm256_zeroupper();
    }

    // filterNeutralPortable with the low-pass and the high-pass in one register, as filterWideWith.
    RBL_AVX2_TARGET static bool filterNeutralWide (GravelShineFilter& f, const double* in, double* selected, int numFrames) noexcept
    {
        WideCoefficients coefficients;
        storeFilterCoefficients (f, coefficients);
        Pair::both (StateVariableFilter::k).store (coefficients.k);
        return filterNeutralWideWith (f, coefficients, in, selected, numFrames);
    }

    RBL_AVX2_TARGET RBL_NEVER_INLINE static bool filterNeutralWideWith (GravelShineFilter& f, const WideCoefficients& c, const double* in,
                                                                        double* selected, int numFrames) noexcept
    {
        auto ic1 = _mm256_set_m128d (f.highPassIc1.v, f.lowPassIc1.v);
        auto ic2 = _mm256_set_m128d (f.highPassIc2.v, f.lowPassIc2.v);
        const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
        const auto largest = _mm_set1_pd (std::numeric_limits<double>::max());
        auto smallest = largest, unusable = _mm_setzero_pd();

        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = _mm_loadu_pd (in + 2 * i);
            __m256d v2;
            const auto high = stepBothWide (c, x, ic1, ic2, v2);
            _mm_storeu_pd (selected + 2 * i, high);

            // Zero shows in the smallest size; infinity and not-a-number fail the comparison.
            const auto size = _mm_and_pd (high, magnitude);
            smallest = _mm_min_pd (smallest, size);
            unusable = _mm_or_pd (unusable, _mm_cmpnle_pd (size, largest));
        }

        const bool usable = _mm_movemask_pd (_mm_or_pd (unusable, _mm_cmpeq_pd (smallest, _mm_setzero_pd()))) == 0;

        if (usable)
        {
            f.lowPassIc1.v = _mm256_castpd256_pd128 (ic1);
            f.highPassIc1.v = _mm256_extractf128_pd (ic1, 1);
            f.lowPassIc2.v = _mm256_castpd256_pd128 (ic2);
            f.highPassIc2.v = _mm256_extractf128_pd (ic2, 1);
        }

        _mm256_zeroupper();
        return usable;
    }
#endif
};

void GravelShineFilter::runAtRest (float t, float* left, float* right, int numFrames) noexcept
{
    double in[2 * restFrames], selected[2 * restFrames]; // left and right of each frame
    const bool gravel = t < 0.0f;
    const bool neutral = GravelShineAtRest::shelfIsIdentity (*this, t);

#if RBL_AVX2
    if (rbl::useWideVectors())
    {
        GravelShineAtRest::takeInputsWide (left, right, in, numFrames);
        if (! (neutral && GravelShineAtRest::filterNeutralWide (*this, in, selected, numFrames)))
        {
            if (gravel)
                GravelShineAtRest::filterWide<true> (*this, in, selected, numFrames);
            else
                GravelShineAtRest::filterWide<false> (*this, in, selected, numFrames);
        }
        GravelShineAtRest::blendWide (selected, weightOf (t), left, right, numFrames);
        return;
    }
#endif

    GravelShineAtRest::takeInputsPortable (left, right, in, 0, numFrames);
    if (! (neutral && GravelShineAtRest::filterNeutralPortable (*this, in, selected, numFrames)))
    {
        if (gravel)
            GravelShineAtRest::filterPortable<true> (*this, in, selected, numFrames);
        else
            GravelShineAtRest::filterPortable<false> (*this, in, selected, numFrames);
    }
    GravelShineAtRest::blendPortable (selected, weightOf (t), left, right, 0, numFrames);
}
} // namespace rbl
