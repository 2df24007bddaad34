#include "core/Vectors.h"
#include "engine/DrumEngine.h"
#include "engine/VoiceMixing.h"
#include "library/ContentLoader.h"
#include "support/MemoryKit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

// Cost of DrumEngine::renderFrame with 1, 16, 64 and 192 voices sounding at 48 kHz, and of the
// two voice mixers alone, wide and portable (run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=N so that a drifting machine drifts for both alike).
//
// Counters:
//   ns_per_voice_frame  time of one voice for one output frame
//   realtime_factor     seconds of audio rendered per second of CPU time (>= 33 means < 3 % of a core)
//   core_percent        share of one core needed to render in real time
//
// The voices read long samples from spread start offsets, half of them 44.1 kHz mono (so the
// read position is fractional), half 48 kHz stereo, on kick and other notes, so both output
// pairs and both interpolations are exercised the way a dense pattern would.

namespace
{
constexpr double engineRate = 48000.0;
constexpr int blockFrames = 256;
constexpr double sampleSeconds = 20.0;
constexpr double restartSeconds = 15.0; // re-strike before any voice can reach its end
constexpr int notes[] = { 35, 36, 38, 40, 42, 44, 45, 47, 48, 49, 50, 51, 52, 53, 55, 57 };
constexpr int numNotes = (int) (sizeof (notes) / sizeof (notes[0]));
constexpr int regionsPerNote = 12;

const rbl::DecodedSample* addNoise (rbltest::MemoryKit& kit, double rate, int channels, juce::uint32 seed)
{
    juce::Random random ((juce::int64) seed);
    return kit.addSample (channels, (int) (sampleSeconds * rate), rate,
                          [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

rbl::DrumKit* makeBenchKit()
{
    rbltest::MemoryKit kit;
    const rbl::DecodedSample* samples[] = { addNoise (kit, 44100.0, 1, 1), addNoise (kit, 48000.0, 2, 2) };

    for (int n = 0; n < numNotes; ++n)
    {
        for (int r = 0; r < regionsPerNote; ++r)
        {
            auto region = rbltest::region (samples[(n + r) % 2], 1, 127, r + 1);
            region.startOffset = (n * regionsPerNote + r) * 211; // spread up to about one second
            region.gain = 0.5f;
            region.panLeft = 1.0f;
            region.panRight = std::sqrt (0.5f);
            region.pitchRatio = r % 3 == 0 ? std::pow (2.0, 30.0 / 1200.0) : 1.0;
            kit.add (notes[n], region);
        }
    }

    return kit.release();
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void strike (rbl::DrumEngine& engine, int voices)
{
    for (int i = 0; i < voices; ++i)
        engine.noteOn (notes[i % numNotes], (float) (40 + (i * 7) % 88) / 127.0f);
}

// Frame by frame (the reference path), or the whole block as one run (the processor's path
// between two events).
template <bool inRuns>
void renderEngine (benchmark::State& state)
{
    const auto voices = (int) state.range (0);
    rbl::ContentLoader loader (false); // no built-in drums: nothing is loaded from disk
    rbl::DrumEngine engine { loader.getKitHandoff() };
    engine.prepare (engineRate);
    engine.installKit (makeBenchKit(), true);
    strike (engine, voices);

    if (engine.getActiveVoiceCount() != voices)
    {
        state.SkipWithError ("not every voice started");
        return;
    }

    const auto restartFrames = (int) (restartSeconds * engineRate);
    int framesSinceStrike = 0;
    float kickLeft = 0.0f, kickRight = 0.0f, mainLeft = 0.0f, mainRight = 0.0f;
    std::array<std::array<float, blockFrames>, 4> run {};
    double cpuSeconds = 0.0;
    auto segmentStart = threadCpuSeconds();

    for (auto _ : state)
    {
        if constexpr (inRuns)
        {
            engine.renderRun (run[0].data(), run[1].data(), run[2].data(), run[3].data(), blockFrames);
            benchmark::DoNotOptimize (run.data());
            benchmark::ClobberMemory();
        }
        else
        {
            for (int frame = 0; frame < blockFrames; ++frame)
            {
                engine.renderFrame (kickLeft, kickRight, mainLeft, mainRight);
                benchmark::DoNotOptimize (kickLeft);
                benchmark::DoNotOptimize (kickRight);
                benchmark::DoNotOptimize (mainLeft);
                benchmark::DoNotOptimize (mainRight);
            }
        }

        framesSinceStrike += blockFrames;

        if (framesSinceStrike >= restartFrames)
        {
            cpuSeconds += threadCpuSeconds() - segmentStart;
            state.PauseTiming();
            engine.prepare (engineRate); // frees every voice at once
            strike (engine, voices);
            framesSinceStrike = 0;
            state.ResumeTiming();
            segmentStart = threadCpuSeconds();
        }
    }

    cpuSeconds += threadCpuSeconds() - segmentStart;

    if (engine.getActiveVoiceCount() != voices)
        state.SkipWithError ("voices ended during the measurement");

    // Plain figures from this thread's CPU time, so they print without rate units.
    const auto frames = (double) state.iterations() * blockFrames;
    const auto realtimeFactor = frames / engineRate / cpuSeconds;
    state.counters["ns_per_voice_frame"] = cpuSeconds * 1.0e9 / (frames * voices);
    state.counters["realtime_factor"] = realtimeFactor;
    state.counters["core_percent"] = 100.0 / realtimeFactor;
    state.counters["voices"] = voices;
}

void BM_RenderFrame (benchmark::State& state) { renderEngine<false> (state); }
void BM_RenderRun (benchmark::State& state) { renderEngine<true> (state); }

// One mixer over runs of 128 frames of many voices reading a long stereo sample, each from its
// own place, as the voices of a groove do: interpolated at 48 kHz samples played at 44.1 kHz
// (mixVoice, its positions chained beforehand), or on whole frames (mixWholeVoice). Arguments:
// wide path (1) or portable (0), mono (1) or stereo (0).
template <bool interpolated>
void mixVoices (benchmark::State& state)
{
    const bool wide = state.range (0) != 0, mono = state.range (1) != 0;
    if (wide && ! rbl::useWideVectors())
    {
        state.SkipWithError ("no wide path on this processor");
        return;
    }

    constexpr int frames = 128, voices = 48;
    rbltest::MemoryKit noise;
    const auto* sample = addNoise (noise, 48000.0, 2, 3);
    const float* left = sample->buffer.getReadPointer (0);
    const float* right = mono ? left : sample->buffer.getReadPointer (1);
    const int usable = sample->getNumFrames() / 2; // a start, plus the offset below, plus a run stay inside
    std::vector<float> gains ((size_t) frames, 1.0f), outLeft ((size_t) frames), outRight ((size_t) frames);
    std::vector<double> positions ((size_t) voices * (frames + 1));
    std::vector<int> starts ((size_t) voices);
    const double step = 48000.0 / 44100.0;

    for (int v = 0; v < voices; ++v)
        starts[(size_t) v] = (int) ((juce::int64) usable * v / voices);

    rbl::allowWideVectors (wide);
    double cpuSeconds = 0.0;
    juce::int64 voiceFrames = 0;
    int offset = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int v = 0; v < voices; ++v)
            rbl::chainReadPositions ((double) (starts[(size_t) v] + offset) + 0.25, step, frames, positions.data() + v * (frames + 1));
        state.ResumeTiming();

        const auto start = threadCpuSeconds();
        for (int v = 0; v < voices; ++v)
        {
            const int first = starts[(size_t) v] + offset;
            if constexpr (interpolated)
                rbl::mixVoice ({ positions.data() + v * (frames + 1), frames, left, right, 0.5f, 1.0f, 1.0f, 0.7f, gains.data(), outLeft.data(),
                                 outRight.data(), true, sample->getNumFrames() });
            else
                rbl::mixWholeVoice ({ frames, left + first, right + first, 0.5f, 1.0f, 1.0f, 0.7f, gains.data(), outLeft.data(), outRight.data(), true });
        }
        cpuSeconds += threadCpuSeconds() - start;
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::ClobberMemory();

        voiceFrames += (juce::int64) voices * frames;
        offset = (offset + frames) % (sample->getNumFrames() / 4); // the voices move on through the sample
    }

    rbl::allowWideVectors (true);
    state.counters["ns_per_voice_frame"] = cpuSeconds * 1.0e9 / (double) voiceFrames;
}

void BM_MixVoice (benchmark::State& state) { mixVoices<true> (state); }
void BM_MixWholeVoice (benchmark::State& state) { mixVoices<false> (state); }
} // namespace

BENCHMARK (BM_RenderFrame)->Arg (1)->Arg (16)->Arg (64)->Arg (192)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RenderRun)->Arg (1)->Arg (16)->Arg (64)->Arg (192)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MixVoice)->Args ({ 1, 0 })->Args ({ 0, 0 })->Args ({ 1, 1 })->Args ({ 0, 1 })->ArgNames ({ "wide", "mono" });
BENCHMARK (BM_MixWholeVoice)->Args ({ 1, 0 })->Args ({ 0, 0 })->Args ({ 1, 1 })->Args ({ 0, 1 })->ArgNames ({ "wide", "mono" });
