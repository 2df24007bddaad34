/*
 * Measures loudness and peaks of audio held in memory, with a small FFT beside them. Samples run
 * channel by channel through a two-stage weighting filter, their squares are summed across the
 * channels, and a mean of that energy is turned into decibels. The integrated figure gates the
 * mean over short blocks, while the figure for a single hit spreads the ungated energy over a
 * length the caller picks. Peaks are taken on the unweighted samples, both as stored and
 * interpolated between them. Silence reads as minus infinity, so callers must cope with non-finite
 * results.
 */
#include "kitconvert/Loudness.h"

#include "dsp/Biquad.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kitconvert
{
namespace
{
// ITU-R BS.1770 K-weighting at any rate, as two of the plug-in's own biquads; the sections'
// coefficients come from the recommendation's analogue prototypes.
struct KWeighting
{
    rbl::Biquad shelf, highPass;

    // Both sections are bilinear transforms: k = tan (pi f0 / rate) keeps the corner at the same
    // frequency whatever the rate. Dividing by a0 normalises the feedback side, so its leading
    // coefficient is 1 and needs no field.
    explicit KWeighting (double rate)
    {
        {
            const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
            const auto k = std::tan (juce::MathConstants<double>::pi * f0 / rate);
            const auto vh = std::pow (10.0, gainDb / 20.0);
            const auto vb = std::pow (vh, 0.4996667741545416);
            const auto a0 = 1.0 + k / q + k * k;
            shelf.b0 = (vh + vb * k / q + k * k) / a0;
            shelf.b1 = 2.0 * (k * k - vh) / a0;
            shelf.b2 = (vh - vb * k / q + k * k) / a0;
            shelf.a1 = 2.0 * (k * k - 1.0) / a0;
            shelf.a2 = (1.0 - k / q + k * k) / a0;
        }
        {
            const double f0 = 38.13547087602444, q = 0.5003270373238773;
            const auto k = std::tan (juce::MathConstants<double>::pi * f0 / rate);
            const auto a0 = 1.0 + k / q + k * k;
            // These three sum to zero, so a constant offset in a recording adds nothing to its
            // loudness once the filter has settled.
            highPass.b0 = 1.0;
            highPass.b1 = -2.0;
            highPass.b2 = 1.0;
            highPass.a1 = 2.0 * (k * k - 1.0) / a0;
            highPass.a2 = (1.0 - k / q + k * k) / a0;
        }
    }

    double process (double x) noexcept { return highPass.process (shelf.process (x)); }
};

double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity(); }
// The offset cancels the weighting's gain near 1 kHz: a full-scale 997 Hz sine in one channel
// reads about -3.01. Callers test for a positive mean square first.
double blockLoudness (double meanSquare) { return -0.691 + 10.0 * std::log10 (meanSquare); }

// 400 ms blocks overlapping by 75 %, an absolute gate at -70 LUFS and a relative gate 10 LU
// below the loudness of the blocks that pass the first.
double integratedLoudness (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto frames = (size_t) audio.getNumSamples();
    std::vector<double> power (frames, 0.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        // The filter remembers past samples, so each channel starts with a fresh one.
        KWeighting filter (rate);
        const auto* x = audio.getReadPointer (ch);
        for (size_t i = 0; i < frames; ++i)
        {
            const auto y = filter.process ((double) x[i]);
            power[i] += y * y;
        }
    }

    // sums[i] is the energy of the first i frames, so a block's energy is one subtraction.
    std::vector<double> sums (frames + 1, 0.0);
    for (size_t i = 0; i < frames; ++i)
        sums[i + 1] = sums[i] + power[i];

    const auto window = (size_t) std::llround (0.4 * rate);
    const auto hop = (size_t) std::llround (0.1 * rate);
    std::vector<double> blocks;
    // A last stretch shorter than a window is dropped. At 48 kHz the window is 19200 frames and
    // the hop 4800, so one second gives 7 blocks and anything under 400 ms gives none, which reads
    // as minus infinity.
    for (size_t start = 0; start + window <= frames; start += hop)
        blocks.push_back ((sums[start + window] - sums[start]) / (double) window);

    auto gatedMean = [&blocks] (double gateLufs) {
        double total = 0.0;
        size_t count = 0;
        for (auto b : blocks)
            if (b > 0.0 && blockLoudness (b) > gateLufs)
            {
                total += b;
                ++count;
            }
        return count > 0 ? total / (double) count : 0.0;
    };

    const auto absolute = gatedMean (-70.0);
    if (absolute <= 0.0)
        return -std::numeric_limits<double>::infinity();
    // The mean is of energies, not decibels. If the blocks passing the first gate average -14
    // LUFS, the second gate stands at -24.
    const auto relative = gatedMean (blockLoudness (absolute) - 10.0);
    return relative > 0.0 ? blockLoudness (relative) : -std::numeric_limits<double>::infinity();
}

// Inter-sample peaks: each channel interpolated at three points between its samples by a
// Blackman-windowed sinc of 32 taps.
double truePeak (const juce::AudioBuffer<float>& audio)
{
    constexpr int oversampling = 4, halfTaps = 16;
    // Row 0 stays zero and is skipped: its point falls on a stored sample, and its sinc would
    // divide zero by zero.
    std::array<std::array<double, 2 * halfTaps>, oversampling> phases {};
    for (int p = 1; p < oversampling; ++p)
        for (int k = 0; k < 2 * halfTaps; ++k)
        {
            // Tap k weighs sample n + k - halfTaps + 1 for the point n + p / 4.
            const auto t = (double) (k - halfTaps + 1) - (double) p / oversampling;
            const auto pi = juce::MathConstants<double>::pi;
            const auto sinc = std::sin (pi * t) / (pi * t);
            // t runs from -15.75 to 15.75, just inside the window, which reaches zero at 16 either
            // way.
            const auto w = 0.42 + 0.5 * std::cos (pi * t / halfTaps) + 0.08 * std::cos (2.0 * pi * t / halfTaps);
            phases[(size_t) p][(size_t) k] = sinc * w;
        }

    double peak = 0.0;
    const auto frames = audio.getNumSamples();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* x = audio.getReadPointer (ch);
        for (int n = 0; n < frames; ++n)
        {
            peak = std::max (peak, (double) std::abs (x[n]));
            for (int p = 1; p < oversampling; ++p)
            {
                double y = 0.0;
                for (int k = 0; k < 2 * halfTaps; ++k)
                {
                    const auto i = n + k - halfTaps + 1;
                    // Frames beyond either end count as silence.
                    if (i >= 0 && i < frames)
                        y += phases[(size_t) p][(size_t) k] * x[i];
                }
                peak = std::max (peak, std::abs (y));
            }
        }
    }
    return peak;
}
} // namespace

double hitLoudness (const juce::AudioBuffer<float>& audio, double rate, int frames)
{
    // The whole buffer counts even when it is longer than `frames`, which is just the divisor:
    // doubling it lowers the result by about 3 dB.
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        KWeighting filter (rate);
        const auto* x = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += juce::square (filter.process ((double) x[i]));
    }
    return sum > 0.0 ? blockLoudness (sum / std::max (1, frames)) : -std::numeric_limits<double>::infinity();
}

LevelMeasure measureLevels (const juce::AudioBuffer<float>& audio, double rate)
{
    LevelMeasure measure;
    measure.integratedLufs = integratedLoudness (audio, rate);
    measure.truePeakDb = toDb (truePeak (audio));
    double peak = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, (double) audio.getMagnitude (ch, 0, audio.getNumSamples()));
    measure.samplePeakDb = toDb (peak);
    return measure;
}

// Radix-2 FFT, in place (the size a power of two).
void fft (std::vector<std::complex<double>>& bins)
{
    const auto size = (int) bins.size();
    // Bit-reversal order: j counts up from its top bit while i counts normally. For size 8, i = 1,
    // 2, 3 gives j = 4, 2, 6. Testing i < j swaps a pair once instead of swapping it back.
    for (int i = 1, j = 0; i < size; ++i)
    {
        int bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (bins[(size_t) i], bins[(size_t) j]);
    }
    for (int length = 2; length <= size; length <<= 1)
    {
        // The negative angle makes this the forward transform; no scaling is applied.
        const auto step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi / length);
        for (int i = 0; i < size; i += length)
        {
            std::complex<double> w (1.0);
            for (int k = 0; k < length / 2; ++k, w *= step)
            {
                const auto u = bins[(size_t) (i + k)], v = bins[(size_t) (i + k + length / 2)] * w;
                bins[(size_t) (i + k)] = u + v;
                bins[(size_t) (i + k + length / 2)] = u - v;
            }
        }
    }
}
} // namespace kitconvert
