#include "dsp/GravelShineFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double gravelCornerHz = 1500.0;   // low-pass corner at -5
constexpr double topLimitHz = 20000.0;
constexpr double topShareOfRate = 0.45;
constexpr double shineLowestHz = 20.0;      // high-pass corner at 0
constexpr double shineCornerRatio = 12.5;   // 20 Hz x 12.5 = 250 Hz at +5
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
    a1 = Pair::all (c1);
    a2 = Pair::all (c2);
    a3 = Pair::all (c3);
}

GravelShineFilter::Pair GravelShineFilter::Corner::step (Pair x, Pair& ic1, Pair& ic2, Pair& v1) const noexcept
{
    const auto two = Pair::all (2.0);
    const auto v3 = x - ic2;
    v1 = a1 * ic1 + a2 * v3;
    const auto v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = two * v1 - ic1;
    ic2 = two * v2 - ic2;
    return v2;
}

void GravelShineFilter::reset() noexcept
{
    lowPassIc1 = lowPassIc2 = highPassIc1 = highPassIc2 = shelfS1 = shelfS2 = Pair::all (0.0);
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
    shelf = { Pair::all (shelfDesign.b0), Pair::all (shelfDesign.b1), Pair::all (shelfDesign.b2),
              Pair::all (shelfDesign.a1), Pair::all (shelfDesign.a2) };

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
    run ([tones] (int i) { return tones[i]; }, false, sampleRate, left, right, numFrames);
}

void GravelShineFilter::processSteady (float t, double sampleRate, float* left, float* right, int numFrames) noexcept
{
    run ([t] (int) { return t; }, true, sampleRate, left, right, numFrames);
}

template <typename ToneAt>
void GravelShineFilter::run (ToneAt toneAt, bool steady, double sampleRate, float* left, float* right, int numFrames) noexcept
{
    // States and coefficients in locals for the block: the outputs are floats, which the compiler
    // must otherwise assume may overwrite them.
    auto lp1 = lowPassIc1, lp2 = lowPassIc2, hp1 = highPassIc1, hp2 = highPassIc2, s1 = shelfS1, s2 = shelfS2;
    auto lowCorner = lowPass, highCorner = highPass;
    auto sh = shelf;
    const auto k = Pair::all (StateVariableFilter::k);
    int counter = updateCounter;

    // One frame through the present coefficients, blended with weight w.
    const auto filterFrame = [&] (int i, float w, bool gravel) noexcept
    {
        const float inLeft = finiteOrZero (left[i]), inRight = finiteOrZero (right[i]);
        const auto x = Pair::of ((double) inLeft, (double) inRight);

        // The low-pass and the high-pass state-variable filters, as StateVariableFilter::step.
        Pair v1;
        const auto low = lowCorner.step (x, lp1, lp2, v1);
        const auto highV2 = highCorner.step (x, hp1, hp2, v1);
        const auto highWide = x - k * v1 - highV2;

        // The high-pass output goes on as a float, as a channel's did.
        const auto high = highWide.roundedToFloat();

        // The shelf, as Biquad::process.
        const auto y = sh.b0 * high + s1;
        s1 = sh.b1 * high - sh.a1 * y + s2;
        s2 = sh.b2 * high - sh.a2 * y;

        const auto selected = gravel ? low : y;
        const auto selectedLeft = (float) selected.left(), selectedRight = (float) selected.right();
        left[i] = (selectedLeft - inLeft) * w + inLeft;
        right[i] = (selectedRight - inRight) * w + inRight;
    };

    // min (1, ...) gives the full filtered sound for a t that is not a number.
    const auto weightOf = [] (float t) noexcept { return std::min (1.0f, 4.0f * std::abs (t)); };

    const float first = numFrames > 0 ? toneAt (0) : 0.0f;
    if (steady && first == designedTone)
    {
        // At rest on the designed value no frame can design: the counter only counts.
        const float w = weightOf (first);
        const bool gravel = first < 0.0f;
        for (int i = 0; i < numFrames; ++i)
            filterFrame (i, w, gravel);
        counter = (counter + numFrames) % framesPerDesign;
    }
    else
    {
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

            filterFrame (i, weightOf (t), t < 0.0f);
        }
    }

    updateCounter = counter;
    lowPassIc1 = lp1;
    lowPassIc2 = lp2;
    highPassIc1 = hp1;
    highPassIc2 = hp2;
    shelfS1 = s1;
    shelfS2 = s2;
}
