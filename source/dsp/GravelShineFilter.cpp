#include "dsp/GravelShineFilter.h"

#include <algorithm>
#include <cmath>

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
} // namespace

void GravelShineFilter::reset() noexcept
{
    for (int channel = 0; channel < 2; ++channel)
    {
        lowPass[channel].clearState();
        highPass[channel].clearState();
        shelf[channel].clearState();
    }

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
    shelf[0].setHighShelf (shelfCorner, sampleRate, (double) shelfGainDb);

    // Left and right share the coefficients; only their states differ.
    for (int channel = 0; channel < 2; ++channel)
    {
        lowPass[channel].setPrewarpedCorner (lowPassG);
        highPass[channel].setPrewarpedCorner (highPassG);
    }

    shelf[1].copyCoefficientsFrom (shelf[0]);
}

void GravelShineFilter::process (float t, double sampleRate, float& left, float& right) noexcept
{
    // A t that is not a number compares unequal, so it counts as a change.
    if (updateCounter == 0 && ! (t == designedTone))
    {
        design (t, sampleRate);
        designedTone = t;
    }

    updateCounter = (updateCounter + 1) % framesPerDesign;

    // min (1, ...) gives the full filtered sound for a t that is not a number.
    const float w = std::min (1.0f, 4.0f * std::abs (t));
    const bool gravel = t < 0.0f;

    left = processChannel (0, finiteOrZero (left), gravel, w);
    right = processChannel (1, finiteOrZero (right), gravel, w);
}

float GravelShineFilter::processChannel (int channel, float x, bool gravel, float w) noexcept
{
    const auto low = lowPass[channel].processLowPass (x);
    const auto high = (float) highPass[channel].processHighPass (x);
    const auto shelved = shelf[channel].process (high);
    const auto selected = (float) (gravel ? low : shelved);
    return (selected - x) * w + x;
}
