#pragma once

#include <cmath>

namespace rbl
{
// A second-order section in transposed direct form II with normalised coefficients, all in
// double. The design functions follow the Audio EQ Cookbook with Q = 1/sqrt(2) and set the
// coefficients only: a redesign never touches the states, so a filter can be retuned while
// signal runs through it.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clearState() noexcept
    {
        s1 = 0.0;
        s2 = 0.0;
    }

    void copyCoefficientsFrom (const Biquad& other) noexcept
    {
        b0 = other.b0;
        b1 = other.b1;
        b2 = other.b2;
        a1 = other.a1;
        a2 = other.a2;
    }

    void setHighPass (double frequency, double sampleRate) noexcept
    {
        const auto w0 = twoPi * frequency / sampleRate;
        const auto c = std::cos (w0);
        const auto alpha = std::sin (w0) / sqrt2;
        const auto a0 = 1.0 + alpha;

        b0 = (1.0 + c) / (2.0 * a0);
        b1 = -(1.0 + c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void setLowPass (double frequency, double sampleRate) noexcept
    {
        const auto w0 = twoPi * frequency / sampleRate;
        const auto c = std::cos (w0);
        const auto alpha = std::sin (w0) / sqrt2;
        const auto a0 = 1.0 + alpha;

        b0 = (1.0 - c) / (2.0 * a0);
        b1 = (1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    // gainDb is the boost (or cut) well above the corner; the corner itself gets half of it.
    void setHighShelf (double frequency, double sampleRate, double gainDb) noexcept
    {
        const auto A = std::pow (10.0, gainDb / 40.0);
        const auto w0 = twoPi * frequency / sampleRate;
        const auto c = std::cos (w0);
        const auto beta = 2.0 * std::sqrt (A) * std::sin (w0) / sqrt2;
        const auto a0 = (A + 1.0) - (A - 1.0) * c + beta;

        b0 = A * ((A + 1.0) + (A - 1.0) * c + beta) / a0;
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
        b2 = A * ((A + 1.0) + (A - 1.0) * c - beta) / a0;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
        a2 = ((A + 1.0) - (A - 1.0) * c - beta) / a0;
    }

    static constexpr double twoPi = 6.283185307179586476925286766559;
    static constexpr double sqrt2 = 1.4142135623730950488016887242097;
};
} // namespace rbl
