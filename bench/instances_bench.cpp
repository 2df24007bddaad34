// Several instances of the built instrument in one process, as a musician runs one per mixer
// channel: resident memory per instance count, and how long each further instance takes from
// prepareToPlay to its kit in place. Reads RBL_BENCH_BUNDLE (default: this build's Rumblet.vst3)
// and RBL_CONTENT_PATH (default: build/package/Content, which the test command builds).
//   build/bench/rumblet_instances_bench --benchmark_counters_tabular=true
#include "host/HostParameters.h"
#include "host/PluginHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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

void instances (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("RBL_CONTENT_PATH", {}).isEmpty())
        setenv ("RBL_CONTENT_PATH", RUMBLET_DEFAULT_BENCH_CONTENT, 1);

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

BENCHMARK (instances)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);
