// Several instances of the built instrument in one process, as a musician runs one per mixer
// channel: resident memory per instance count, and how long each further instance takes from
// prepareToPlay to its kit in place; and what each instance costs playing beside the others, as
// one audio thread runs them one after another. Reads RBL_BENCH_BUNDLE (default: this build's Rumblet.vst3)
// and RBL_CONTENT_PATH (default: build/package/Content, which the test command builds).
//   build/bench/rumblet_instances_bench --benchmark_counters_tabular=true
#include "demo/DemoGroove.h"
#include "host/HostParameters.h"
#include "host/PluginHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
double residentMiB()
{
    juce::StringArray lines;
    juce::File ("/proc/self/status").readLines (lines);

    for (const auto& line : lines)
        if (line.startsWith ("VmRSS:"))
            return (double) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

    return 0.0;
}

juce::File bundle()
{
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("RBL_BENCH_BUNDLE", {});
    return juce::File (chosen.isNotEmpty() ? chosen : juce::String (RUMBLET_BUNDLE));
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

void useBenchContent()
{
    if (juce::SystemStats::getEnvironmentVariable ("RBL_CONTENT_PATH", {}).isEmpty())
        setenv ("RBL_CONTENT_PATH", RUMBLET_DEFAULT_BENCH_CONTENT, 1);
}

void instances (benchmark::State& state)
{
    useBenchContent();

    const auto count = (int) state.range (0);
    const juce::String kit (juce::SystemStats::getEnvironmentVariable ("RBL_BENCH_KIT", "Live Studio"));
    juce::AudioPluginFormatManager formats;

    for (auto _ : state)
    {
        const auto before = residentMiB();
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> held;
        double laterReadyMs = 0.0;

        for (int i = 0; i < count; ++i)
        {
            juce::String error;
            auto instance = rblhost::loadPlugin (formats, bundle(), 48000.0, 512, error);
            if (instance == nullptr)
            {
                state.SkipWithError (error.toRawUTF8());
                return;
            }
            if (auto* p = rblhost::findParameter (*instance, "kit"))
                rblhost::setParameterFromText (*p, kit);

            const auto start = juce::Time::getMillisecondCounterHiRes();
            instance->prepareToPlay (48000.0, 512);
            if (i > 0)
                laterReadyMs = juce::jmax (laterReadyMs, juce::Time::getMillisecondCounterHiRes() - start);
            held.push_back (std::move (instance));
        }

        state.counters["MiB"] = residentMiB() - before;
        state.counters["MiB_per_instance"] = (residentMiB() - before) / count;
        state.counters["later_ready_ms"] = laterReadyMs;
    }
}
} // namespace

// N instances on one kit, each fed the whole demo groove, rendered block by block in turn for
// 64 s of audio (48 kHz, block 512, every control at its default). Counts the CPU time of this
// thread only, in % of a core per audio second and instance: samples shared by every instance
// should cost no more each than one instance alone.
void playing (benchmark::State& state)
{
    useBenchContent();

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto count = (int) state.range (0);
    const juce::String kit (juce::SystemStats::getEnvironmentVariable ("RBL_BENCH_KIT", "Live Studio"));
    juce::AudioPluginFormatManager formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> held;

    for (int i = 0; i < count; ++i)
    {
        juce::String error;
        auto instance = rblhost::loadPlugin (formats, bundle(), rate, block, error);
        if (instance == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        if (auto* p = rblhost::findParameter (*instance, "kit"))
            rblhost::setParameterFromText (*p, kit);
        instance->prepareToPlay (rate, block);
        held.push_back (std::move (instance));
    }

    const auto groove = demo::groove (demo::grooveBars);
    const auto grooveSeconds = demo::tickSeconds (demo::grooveBars * 4.0 * demo::ticksPerQuarter);
    constexpr int loops = 4;
    const auto blocks = (int) std::ceil (loops * grooveSeconds * rate / block);
    const int channels = juce::jmax (held.front()->getTotalNumInputChannels(), held.front()->getTotalNumOutputChannels());
    juce::AudioBuffer<float> audio (channels, block);
    juce::MidiBuffer midi, given;

    for (auto _ : state)
    {
        double cpu = 0.0;
        std::vector<double> energy (held.size(), 0.0);
        for (int b = 0; b < blocks; ++b)
        {
            const auto blockStart = (juce::int64) b * block;
            midi.clear();
            for (int loop = 0; loop < loops; ++loop)
                for (const auto* event : groove)
                {
                    const auto frame = (juce::int64) std::llround ((demo::tickSeconds (event->message.getTimeStamp()) + loop * grooveSeconds) * rate);
                    if (frame >= blockStart && frame < blockStart + block)
                        midi.addEvent (event->message, (int) (frame - blockStart));
                }

            const auto start = threadCpuSeconds();
            for (size_t i = 0; i < held.size(); ++i)
            {
                audio.clear();
                given = midi; // a hosted plug-in hands back its MIDI output in place of its input
                held[i]->processBlock (audio, given);
                energy[i] += audio.getRMSLevel (0, 0, block);
            }
            cpu += threadCpuSeconds() - start;
        }
        // Every instance must have played: one without its kit would look cheap.
        if (std::any_of (energy.begin(), energy.end(), [] (double e) { return e <= 0.0; }))
        {
            state.SkipWithError ("an instance played silence");
            return;
        }
        const auto audioSeconds = (double) blocks * block / rate;
        state.counters["core_pct_per_instance"] = 100.0 * cpu / audioSeconds / count;
    }
}

BENCHMARK (instances)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (playing)->Arg (1)->Arg (8)->Iterations (3)->Unit (benchmark::kMillisecond);
