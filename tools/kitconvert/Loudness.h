#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

// Loudness and peak measures after ITU-R BS.1770-4, for setting and checking kit levels.
namespace kitconvert
{
struct LevelMeasure
{
    double integratedLufs = -std::numeric_limits<double>::infinity(); // gated, as BS.1770-4 defines it
    double truePeakDb = -std::numeric_limits<double>::infinity();     // 4x oversampled, dBTP
    double samplePeakDb = -std::numeric_limits<double>::infinity();   // dBFS
};

// Channels are weighted 1 each (left and right of a stereo mix).
LevelMeasure measureLevels (const juce::AudioBuffer<float>& audio, double rate);

// The K-weighted energy of the whole buffer spread over `frames` frames, summed over the
// channels, in dB (-0.691 dB as BS.1770 offsets loudness): what one hit adds to a groove's
// loudness when it is struck once every `frames`.
double hitLoudness (const juce::AudioBuffer<float>& audio, double rate, int frames);

// Radix-2 FFT, in place (the size a power of two): the spectra the converter and `rumblet kits`
// look at.
void fft (std::vector<std::complex<double>>& bins);
} // namespace kitconvert
