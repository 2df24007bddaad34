// Kit loading speed: rbl::readKit against the reference `flac -d` decoding the same FLAC files in
// the same run.
//
//   rumblet_library_bench [--content=/path/to/Content] [--benchmark_... options]
//
// Without --content it writes a synthetic kit (300 stereo 24-bit 48 kHz FLAC files of 2-5 s,
// decaying noise and tones over a -90 dB floor) into a temporary folder first. With --content it
// measures every catalog kit that folder holds. Needs the `flac` command on the PATH.
//
// A loaded kit lives in memory the process has never touched, and first touches can cost more
// than the decoding (notably in virtual machines), while `flac -d` reuses one small buffer. So
// besides readKit as the plug-in runs it, the program measures the first-touch floor (filling
// fresh buffers of the kit's sizes) and readKit with freed memory recycled by malloc (warm).

#include "library/KitCatalog.h"
#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "support/LibraryTestKits.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

struct KitFiles
{
    int kitIndex = 0;
    juce::StringArray flacPaths; // every distinct FLAC file the manifest names
    juce::int64 flacBytes = 0;
    juce::int64 samples = 0; // frames x channels, without the two padding frames
    juce::int64 decodedBytes = 0;
    std::vector<std::pair<int, int>> bufferShapes; // channels, frames of every decoded sample
};

constexpr double never = 1.0e30;

struct Best
{
    double readKitSeconds = never;
    double firstTouchSeconds = never;
    double flacSeconds = never;
    double warmReadKitSeconds = never;
};

std::map<int, Best> results;

double seconds (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

//==============================================================================
void writeSyntheticKit (const juce::File& content, int kitIndex, int numFiles)
{
    const auto kitFolder = content.getChildFile (rbl::KitCatalog::identity (kitIndex));
    juce::Random random (20240611);
    auto manifest = rbltest::TestLibrary::manifest (kitIndex);
    manifest.getDynamicObject()->setProperty ("headroomDb", -6.0);
    constexpr double rate = 48000.0;

    for (int f = 0; f < numFiles; ++f)
    {
        const auto name = "samples/hit-" + juce::String (f).paddedLeft ('0', 3) + ".flac";
        const auto frames = (int) (rate * (2.0 + 3.0 * random.nextDouble()));
        const auto decay = 0.15 + 0.6 * random.nextDouble();
        const auto tone = 50.0 + 400.0 * random.nextDouble();
        juce::AudioBuffer<float> buffer (2, frames);

        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto envelope = std::exp (-t / decay);
            const auto body = 0.5 * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * tone * t);

            for (int c = 0; c < 2; ++c)
            {
                const auto noise = 0.4 * envelope * (random.nextDouble() * 2.0 - 1.0) + 3.0e-5 * (random.nextDouble() * 2.0 - 1.0);
                buffer.setSample (c, i, (float) (body + noise));
            }
        }

        // Quality 5, as the library is encoded.
        rbltest::writeAudioFile (
            kitFolder.getChildFile (name), 2, frames, rate, 24,
            [&buffer] (int c, int i) { return buffer.getSample (c, i); }, 5);

        manifest.getProperty ("regions", {}).append (rbltest::TestLibrary::region (name, 35 + f % 24, 1 + (f / 24) % 4 * 32, juce::jmin (127, 32 + (f / 24) % 4 * 32), 1 + f / 96));
    }

    rbltest::writeKitManifest (kitFolder, manifest);
}

// What `flac -d` gets to decode: the distinct FLAC files of the kit, and what readKit makes of them.
KitFiles describeKit (const juce::File& content, int kitIndex)
{
    KitFiles kit;
    kit.kitIndex = kitIndex;
    const auto kitFolder = content.getChildFile (rbl::KitCatalog::identity (kitIndex));
    const auto manifest = juce::JSON::parse (kitFolder.getChildFile ("kit.json"));

    if (const auto* regions = manifest["regions"].getArray())
    {
        for (const auto& region : *regions)
        {
            const auto file = kitFolder.getChildFile (region["file"].toString());

            if (file.hasFileExtension ("flac") && ! kit.flacPaths.contains (file.getFullPathName()))
            {
                kit.flacPaths.add (file.getFullPathName());
                kit.flacBytes += file.getSize();
            }
        }
    }

    const auto loaded = rbl::readKit (content, kitIndex);
    kit.decodedBytes = loaded->decodedBytes;

    for (const auto& sample : loaded->samples)
    {
        kit.samples += (juce::int64) (sample->getNumFrames() - 2) * sample->getNumChannels();
        kit.bufferShapes.emplace_back (sample->getNumChannels(), sample->getNumFrames());
    }

    return kit;
}

//==============================================================================
void benchmarkReadKit (benchmark::State& state, juce::File content, KitFiles kit, double Best::*best)
{
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto loaded = rbl::readKit (content, kit.kitIndex);
        const auto elapsed = seconds (start);
        benchmark::DoNotOptimize (loaded.get());

        state.SetIterationTime (elapsed);
        results[kit.kitIndex].*best = std::min (results[kit.kitIndex].*best, elapsed);
    }

    state.SetBytesProcessed (state.iterations() * kit.flacBytes);
    state.SetItemsProcessed (state.iterations() * kit.samples);
    state.counters["decodedMiB"] = (double) kit.decodedBytes / (1024.0 * 1024.0);
    state.counters["files"] = kit.flacPaths.size();
}

// What any loader that keeps whole kits in memory pays: fresh buffers of the kit's sizes, filled once.
void benchmarkFirstTouch (benchmark::State& state, KitFiles kit)
{
    for (auto _ : state)
    {
        const auto start = Clock::now();
        std::vector<juce::AudioBuffer<float>> buffers;
        buffers.reserve (kit.bufferShapes.size());

        for (const auto& [channels, frames] : kit.bufferShapes)
            buffers.emplace_back (channels, frames).clear();

        const auto elapsed = seconds (start);
        benchmark::DoNotOptimize (buffers.data());

        state.SetIterationTime (elapsed);
        results[kit.kitIndex].firstTouchSeconds = std::min (results[kit.kitIndex].firstTouchSeconds, elapsed);
    }

    state.SetBytesProcessed (state.iterations() * kit.decodedBytes);
}

// The reference: one `flac -d` run over the same files, writing the WAV data to /dev/null.
void benchmarkFlacCommand (benchmark::State& state, KitFiles kit)
{
    juce::String command ("flac -d -s -f -c");

    for (const auto& path : kit.flacPaths)
        command << " " << path.quoted ('\'');

    command << " > /dev/null";

    for (auto _ : state)
    {
        const auto start = Clock::now();
        const auto exitCode = std::system (command.toRawUTF8());
        const auto elapsed = seconds (start);

        if (exitCode != 0)
        {
            state.SkipWithError ("flac -d failed (is the flac command installed?)");
            return;
        }

        state.SetIterationTime (elapsed);
        results[kit.kitIndex].flacSeconds = std::min (results[kit.kitIndex].flacSeconds, elapsed);
    }

    state.SetBytesProcessed (state.iterations() * kit.flacBytes);
    state.SetItemsProcessed (state.iterations() * kit.samples);
}
} // namespace

int main (int argc, char** argv)
{
    juce::File content;
    bool synthetic = false;
    std::vector<char*> benchmarkArgs;

    for (int i = 0; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg.startsWith ("--content="))
            content = juce::File (arg.fromFirstOccurrenceOf ("=", false, false));
        else
            benchmarkArgs.push_back (argv[i]);
    }

    int benchmarkArgc = (int) benchmarkArgs.size();
    benchmark::Initialize (&benchmarkArgc, benchmarkArgs.data());

    if (content == juce::File())
    {
        synthetic = true;
        content = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("rumblet-bench-content", "");
        const auto start = Clock::now();
        writeSyntheticKit (content, 1, 300);
        std::printf ("Synthetic kit written in %.1f s to %s\n", seconds (start), content.getFullPathName().toRawUTF8());
    }

    std::vector<KitFiles> kits;

    for (int k = 0; k < rbl::params::kit.numChoices; ++k)
    {
        if (! content.getChildFile (rbl::KitCatalog::identity (k)).getChildFile ("kit.json").existsAsFile())
            continue;

        try
        {
            kits.push_back (describeKit (content, k)); // also warms the page cache for both sides
        }
        catch (const std::exception& e)
        {
            std::printf ("%s: %s\n", rbl::KitCatalog::identity (k), e.what());
        }
    }

    const auto registerAll = [&] (const char* prefix, auto function, auto... args) {
        for (const auto& kit : kits)
            benchmark::RegisterBenchmark ((prefix + juce::String (rbl::KitCatalog::identity (kit.kitIndex))).toRawUTF8(), function, args..., kit)
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond)
                ->Iterations (5);
    };

    registerAll (
        "readKit/", [] (benchmark::State& state, juce::File folder, KitFiles kit) { benchmarkReadKit (state, folder, kit, &Best::readKitSeconds); }, content);
    registerAll ("firstTouch/", benchmarkFirstTouch);
    registerAll ("flacCommand/", benchmarkFlacCommand);

#if defined(__GLIBC__)
    // Last, as it changes malloc for the rest of the run: freed buffers (up to 32 MiB each) stay
    // with malloc and serve the next load.
    registerAll (
        "readKitWarmMemory/", [] (benchmark::State& state, juce::File folder, KitFiles kit) {
            mallopt (M_MMAP_THRESHOLD, 32 * 1024 * 1024);
            mallopt (M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
            benchmarkReadKit (state, folder, kit, &Best::warmReadKitSeconds);
        },
        content);
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\n%-16s %5s %8s %8s | %9s %9s %9s %9s | %8s %8s %8s | %6s %6s\n", "kit", "files", "FLAC", "decoded",
                 "readKit", "1st touch", "flac -d", "warm", "readKit", "flac -d", "warm", "ratio", "warm");
    std::printf ("%-16s %5s %8s %8s | %9s %9s %9s %9s | %8s %8s %8s | %6s %6s\n", "", "", "MiB", "MiB",
                 "ms", "ms", "ms", "ms", "Ms/s", "Ms/s", "Ms/s", "", "ratio");

    for (const auto& kit : kits)
    {
        const auto& best = results[kit.kitIndex];
        const auto column = [] (double value, int width, int decimals = 1, const char* suffix = "") {
            return (value < never ? juce::String (value, decimals) + suffix : juce::String ("-")).paddedLeft (' ', width).toStdString();
        };
        const auto ms = [&] (double s) { return column (s < never ? s * 1000.0 : never, 9); };
        const auto rate = [&] (double s) { return s < never ? (double) kit.samples / s / 1.0e6 : never; };
        const auto ratio = [&] (double s) { return column (s < never && best.flacSeconds < never ? best.flacSeconds / s : never, 6, 2, "x"); };

        std::printf ("%-16s %5d %8.1f %8.1f | %s %s %s %s | %s %s %s | %s %s\n",
                     rbl::KitCatalog::identity (kit.kitIndex), kit.flacPaths.size(),
                     (double) kit.flacBytes / 1048576.0, (double) kit.decodedBytes / 1048576.0,
                     ms (best.readKitSeconds).c_str(), ms (best.firstTouchSeconds).c_str(),
                     ms (best.flacSeconds).c_str(), ms (best.warmReadKitSeconds).c_str(),
                     column (rate (best.readKitSeconds), 8).c_str(), column (rate (best.flacSeconds), 8).c_str(),
                     column (rate (best.warmReadKitSeconds), 8).c_str(),
                     ratio (best.readKitSeconds).c_str(), ratio (best.warmReadKitSeconds).c_str());
    }

    std::printf ("Best of 5 runs each. Ms/s: million decoded samples per second. ratio: readKit throughput / flac -d\n"
                 "throughput (goal: at least 1.5x). 1st touch: filling fresh buffers of the kit's sizes, a cost\n"
                 "readKit includes and flac -d does not have. warm: readKit with freed memory reused by malloc.\n");

    if (synthetic)
        content.deleteRecursively();

    return 0;
}
