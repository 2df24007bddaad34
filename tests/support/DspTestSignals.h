#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Small signal helpers shared by the DSP tests.
namespace dsptest
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Deterministic white noise in -1..1 (xorshift), the same on every run.
class Noise
{
public:
    explicit Noise (std::uint32_t seed = 0x9e3779b9u) : state (seed) {}

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) ((double) state / 2147483647.5 - 1.0);
    }

private:
    std::uint32_t state;
};

// Gain in dB of a mono process (sample in, sample out) for a sine at frequency, measured as the
// RMS ratio over a whole number of periods (at least 10, at least a quarter second) after the
// filter has settled for half a second.
template <typename Process>
double measureGainDb (double sampleRate, double frequency, Process&& process)
{
    const auto settleFrames = (std::int64_t) (0.5 * sampleRate);
    const auto periods = std::max (10.0, std::ceil (0.25 * frequency));
    const auto measureFrames = (std::int64_t) std::llround (periods * sampleRate / frequency);

    double inputEnergy = 0.0, outputEnergy = 0.0;

    for (std::int64_t n = 0; n < settleFrames + measureFrames; ++n)
    {
        const auto x = std::sin (twoPi * frequency * (double) n / sampleRate);
        const auto y = (double) process (x);

        if (n >= settleFrames)
        {
            inputEnergy += x * x;
            outputEnergy += y * y;
        }
    }

    return 10.0 * std::log10 (outputEnergy / inputEnergy);
}

// One period of a sine, repeated by index: cheap enough to drive seconds of audio.
class SineTable
{
public:
    // frequency must divide the rate into a whole number of frames per period.
    SineTable (double sampleRate, double frequency, double amplitude)
    {
        const auto frames = (size_t) std::llround (sampleRate / frequency);
        values.resize (frames);
        for (size_t n = 0; n < frames; ++n)
            values[n] = (float) (amplitude * std::sin (twoPi * (double) n / (double) frames));
    }

    float operator() (std::int64_t frame) const noexcept
    {
        return values[(size_t) (frame % (std::int64_t) values.size())];
    }

private:
    std::vector<float> values;
};
} // namespace dsptest
