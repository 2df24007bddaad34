// Cost of one frame of the effects chain and of the kick balance analyser, as the audio thread
// pays it. Items are frames, so the reported time per iteration is nanoseconds per frame.
#include "dsp/EffectsChain.h"
#include "dsp/ExternalKickEstimator.h"
#include "dsp/KickBalanceAnalyzer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

// One second of deterministic drum-like input, looped.
std::vector<float> makeNoise (std::uint32_t seed)
{
    std::vector<float> samples ((size_t) sampleRate);
    for (auto& s : samples)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        s = (float) ((double) seed / 4294967295.0 * 2.0 - 1.0) * 0.5f;
    }
    return samples;
}

std::vector<float> makeSine (double frequency, double amplitude)
{
    std::vector<float> samples ((size_t) sampleRate);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = (float) (amplitude * std::sin (6.283185307179586 * frequency * (double) n / sampleRate));
    return samples;
}

// Reverb running at Cave Factor 7.5, Gravel Shine sweeping so its ramp never rests and the tone
// filters are redesigned every 16 frames.
void effectsChainFrame (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto left = makeNoise (1u), right = makeNoise (2u);
    rbl::EffectsChain chain;
    chain.prepare (sampleRate, -5.0f, 7.5f);
    size_t n = 0;
    int block = 0;

    for (auto _ : state)
    {
        if (n % blockSize == 0)
            chain.setControls (++block % 2 == 0 ? 5.0f : -5.0f, 7.5f);

        float l = left[n], r = right[n];
        chain.processFrame (l, r);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
        n = n + 1 == left.size() ? 0 : n + 1;
    }

    state.SetItemsProcessed (state.iterations());
}

// The analyser while measuring: kick and bass present, a kick window every quarter second. Once
// it has a result it is told to relearn, so the loop always pays the measuring path.
void kickBalanceAnalyzerFrame (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto kick = makeSine (60.0, 0.3), bass = makeSine (55.0, 0.3);
    rbl::KickBalanceAnalyzer analyzer;
    analyzer.prepare (sampleRate);
    analyzer.setEnabled (true);
    size_t n = 0;

    for (auto _ : state)
    {
        const bool onset = n % 12000 == 0;
        analyzer.processFrame (kick[n], kick[n], bass[n], bass[n], onset, true);

        if (n % 512 == 0 && ! analyzer.isMeasuring())
            analyzer.relearn();

        n = n + 1 == kick.size() ? 0 : n + 1;
    }

    state.SetItemsProcessed (state.iterations());
}

void externalKickEstimatorFrame (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto mix = makeNoise (3u);
    rbl::ExternalKickEstimator estimator;
    estimator.prepare (sampleRate);
    size_t n = 0;

    for (auto _ : state)
    {
        const auto estimate = estimator.process (mix[n], -mix[n]);
        benchmark::DoNotOptimize (estimate);
        n = n + 1 == mix.size() ? 0 : n + 1;
    }

    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (effectsChainFrame);
BENCHMARK (kickBalanceAnalyzerFrame);
BENCHMARK (externalKickEstimatorFrame);
