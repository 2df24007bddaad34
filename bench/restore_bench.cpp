// Opening a project: an instance that restores a state for a kit other than the first, against
// loading that kit alone. Each measurement runs in a fresh process, so that its peak resident
// memory is its own.
//
//   rumblet_restore_bench --content=/path/to/Content [--kit=0..3, default 3] [--runs=5]
//
// "kit alone": rbl::readKit of the kit. "again": the same in a process that has read and freed
// the kit once before, so that the decoder's code and the allocator's own structures are already
// resident and only what a load holds is measured. "restore": construct the instrument edition
// (which starts loading kit 0 at once), restore a state for the kit, then prepareToPlay, which
// waits until the kit is installed. Peak memory is the process's peak resident size during the
// measurement minus what it held before. "files paged in" is how much of the program's and its
// libraries' files became resident meanwhile (counted at the end: code runs first, so nearly all
// of it is in by the peak); "peak without them" takes it off the peak.

#include "library/KitCatalog.h"
#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "processor/RumbletProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

double residentMiB()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1048576.0;
}

// Linux: the peak resident size starts again from the present one.
void restartPeak()
{
    if (auto* f = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", f);
        std::fclose (f);
    }
}

// A figure of /proc/self/status in MiB, "VmHWM: %ld kB" say.
double statusMiB (const char* format)
{
    long kib = 0;
    if (auto* f = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof (line), f) != nullptr)
            if (std::sscanf (line, format, &kib) == 1)
                break;
        std::fclose (f);
    }
    return (double) kib / 1024.0;
}

double peakMiB() { return statusMiB ("VmHWM: %ld kB"); }

// Resident pages backed by files: code and read-only data of the program and its libraries.
double fileBackedMiB() { return statusMiB ("RssFile: %ld kB"); }

juce::MemoryBlock stateFor (int kit)
{
    juce::XmlElement state ("RBL_STATE");
    state.setAttribute ("kitId", rbl::KitCatalog::identity (kit));
    state.setAttribute ("contentVersion", rbl::libraryContentVersion);
    state.setAttribute ("effectsVersion", 2);
    state.setAttribute ("externalSource", 0);
    state.setAttribute ("externalAnalysisVersion", 2);
    auto* kitParam = state.createNewChildElement ("PARAM");
    kitParam->setAttribute ("id", "kit");
    kitParam->setAttribute ("value", kit);
    auto* drums = state.createNewChildElement ("PARAM");
    drums->setAttribute ("id", "internalDrums");
    drums->setAttribute ("value", 1);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

// Runs in the child: prints "<ms> <peak MiB above the start> <decoded MiB> <MiB of files paged
// in>". The last is what the load brought in of the program's and libraries' code (the first
// load in a process runs the decoder's for the first time): shared, clean pages the system can
// drop, not memory the load holds.
int measure (const std::string& mode, const juce::File& content, int kit)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (mode == "again")
    {
        rbl::readKit (content, kit).reset();
        malloc_trim (0);
    }

    restartPeak();
    const auto before = residentMiB();
    const auto filesBefore = fileBackedMiB();
    const auto start = Clock::now();
    double decodedMiB = 0.0;

    if (mode == "alone" || mode == "again")
    {
        const auto loaded = rbl::readKit (content, kit);
        decodedMiB = (double) loaded->decodedBytes / 1048576.0;
    }
    else
    {
        rbl::RumbletProcessor processor (false);
        const auto state = stateFor (kit);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        processor.setPlayConfigDetails (0, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);

        if (processor.getEngine().getCurrentKitIndex() != kit)
        {
            std::fprintf (stderr, "kit %d was not installed\n", kit);
            return 1;
        }

        decodedMiB = (double) processor.getEngine().getCurrentKit()->decodedBytes / 1048576.0;
    }

    const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    std::printf ("%.1f %.1f %.1f %.2f\n", ms, peakMiB() - before, decodedMiB, fileBackedMiB() - filesBefore);
    return 0;
}

struct Figures
{
    double ms = 0.0, peak = 0.0, decoded = 0.0, files = 0.0;
};

Figures runChild (const char* self, const std::string& mode, const juce::String& content, int kit)
{
    const auto command = juce::String ("'") + self + "' --measure=" + mode + " --content='" + content + "' --kit=" + juce::String (kit);
    Figures f;

    if (auto* pipe = popen (command.toRawUTF8(), "r"))
    {
        if (std::fscanf (pipe, "%lf %lf %lf %lf", &f.ms, &f.peak, &f.decoded, &f.files) != 4)
            f.ms = -1.0;
        pclose (pipe);
    }

    return f;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    juce::String content, mode;
    int kit = 3, runs = 5;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg.startsWith ("--content="))
            content = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (arg.startsWith ("--measure="))
            mode = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (arg.startsWith ("--kit="))
            kit = arg.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        else if (arg.startsWith ("--runs="))
            runs = std::max (1, arg.fromFirstOccurrenceOf ("=", false, false).getIntValue());
    }

    if (content.isEmpty() || kit < 0 || kit >= rbl::params::kit.numChoices)
    {
        std::fprintf (stderr, "usage: rumblet_restore_bench --content=<Content folder> [--kit=0..3] [--runs=N]\n");
        return 2;
    }

    // The instance finds the library where a user's would.
    setenv (rbl::contentPathVariable, content.toRawUTF8(), 1);

    if (mode.isNotEmpty())
        return measure (mode.toStdString(), juce::File (content), kit);

    std::printf ("Kit %s, %d runs each, fresh process per run (medians)\n", rbl::KitCatalog::identity (kit), runs);
    std::printf ("%-10s %10s %16s %12s %14s %18s\n", "", "ms", "peak MiB above", "kit MiB", "files paged in", "peak without them");
    double aloneMs = 0.0;

    for (const char* scenario : { "alone", "again", "restore" })
    {
        // An instance starts with kit 0: there is nothing to restore away from.
        if (kit == 0 && std::string (scenario) == "restore")
            continue;

        std::vector<double> ms, peak, files, own;
        double decoded = 0.0;

        for (int r = 0; r < runs; ++r)
        {
            const auto f = runChild (argv[0], scenario, content, kit);
            if (f.ms < 0.0)
            {
                std::fprintf (stderr, "%s failed\n", scenario);
                return 1;
            }
            ms.push_back (f.ms);
            peak.push_back (f.peak);
            files.push_back (f.files);
            own.push_back (f.peak - f.files);
            decoded = f.decoded;
        }

        std::printf ("%-10s %10.1f %16.2f %12.2f %14.2f %18.2f\n", scenario, median (ms), median (peak), decoded, median (files),
                     median (own));

        if (std::string (scenario) == "alone")
            aloneMs = median (ms);
        else if (std::string (scenario) == "restore")
            std::printf ("restore / alone: %.2f\n", median (ms) / aloneMs);
    }

    return 0;
}
