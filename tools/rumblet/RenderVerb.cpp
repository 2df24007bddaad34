/*
 * Turns a command line into one offline render and reports the result. renderVerb hands the
 * program a verb record whose last entry is run. run checks the options into a RenderJob, streams
 * the render into a WAV file, optionally saves the plug-in's state, and ends with printSummary.
 * The option checks come first, so a UsageError is thrown before JUCE starts or the output file is
 * opened.
 */
#include "rumblet/Verbs.h"

#include "host/PluginHost.h"
#include "rumblet/Render.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace rumblet
{
namespace
{
// Formats a linear gain with one decimal: 0.5 gives "-6.0 dBFS". Zero has no logarithm, so it
// takes the "-inf" branch, as would a NaN. JUCE's conversion has a default floor of -100 dB, so a
// tiny gain such as 0.000001 prints "-100.0 dBFS".
juce::String decibels (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain), 1) + " dBFS" : "-inf dBFS";
}

// What a host can know of the analysis: the Auto switch and the measurement in the saved state.
void printSummary (const juce::File& output, const RenderResult& result)
{
    const auto componentState = rblhost::componentStateOf (result.state);
    // Null when the bytes hold no readable XML. The three reads below then fall back to false and
    // 0, so the levels still print and a note closes the summary.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
    const bool autoOn = result.autoKickBalanceOn;
    const bool valid = xml != nullptr && xml->getBoolAttribute ("learnedValid");
    const bool needs = xml != nullptr && xml->getBoolAttribute ("needsRelearn");
    const double learned = xml != nullptr ? xml->getDoubleAttribute ("learnedDb") : 0.0;

    // The order of the tests matters: a state with both needsRelearn and learnedValid set reports
    // the relearn, at 0 %. With Auto off, neither attribute affects the status.
    juce::String status = "Auto off", progress = "0 %";
    if (autoOn && needs)
        status = "Relearn needed - click Relearn";
    else if (autoOn && valid)
        status = "Ready - adjust Trim if needed", progress = "100 %";
    else if (autoOn)
        status = "Learning - keep playing", progress = "below 100 %";

    std::cout << "Output: " << output.getFullPathName() << "\n";
    for (size_t c = 0; c < 2; ++c)
        std::cout << "  " << (c == 0 ? "left " : "right") << " peak " << decibels (result.peak[c])
                  << ", RMS " << decibels (result.rms[c]) << "\n";
    std::cout << "Auto Kick Balance: " << status << " (progress " << progress << ")\n";
    // Depends on learnedValid alone, so a stored correction is shown even while Auto is off.
    std::cout << "Learned correction: " << (valid ? juce::String (learned, 1) + " dB" : juce::String ("none")) << "\n";
    if (xml == nullptr)
        std::cout << "(the plug-in's state could not be read)\n";
}

// Returns 0 once everything is written, also when the tail was capped. Failures leave as
// exceptions: UsageError for bad options, Failure for a state file that cannot be written.
int run (const Arguments& args)
{
    RenderJob job;
    job.plugin = args.file ("--plugin");
    const auto output = args.file ("--out");
    if (job.plugin == juce::File() || output == juce::File())
        throw UsageError ("--plugin and --out are required");

    job.midi = args.file ("--midi");
    job.drums = args.file ("--drums");
    job.bass = args.file ("--bass");
    job.loadState = args.file ("--load-state");
    const auto saveState = args.file ("--save-state");
    job.sampleRate = args.number ("--rate", 48000.0, 8000.0, 384000.0);
    job.blockSize = args.integer ("--block", 512, 1, 65536);
    const int bits = args.integer ("--bits", 32, 16, 32);
    // The range check above still lets through values such as 20, which are refused here.
    if (bits != 16 && bits != 24 && bits != 32)
        throw UsageError ("--bits must be 16, 24 or 32 (float)");

    if (args.has ("--seconds") && args.has ("--tail"))
        throw UsageError ("--seconds and --tail exclude each other");
    // The comma keeps both assignments in the one branch. With neither option given, the job keeps
    // its untilQuiet default.
    if (args.has ("--seconds"))
        job.length = RenderLength::fixedTotal, job.seconds = args.number ("--seconds", 0.0, 0.001, 24.0 * 3600.0);
    else if (args.has ("--tail"))
        job.length = RenderLength::fixedTail, job.seconds = args.number ("--tail", 0.0, 0.0, 3600.0);
    job.maxTailSeconds = args.number ("--max-tail", defaultMaxTailSeconds, 0.0, 3600.0);

    for (const auto& pair : args.all ("--set"))
    {
        // Splits at the first "=", so a value may itself contain one: "a=b=c" sets a to "b=c".
        // Without any "=" JUCE returns the whole text as the ID, hence the separate contains test.
        // The ID is trimmed, the value is passed on as typed.
        const auto id = pair.upToFirstOccurrenceOf ("=", false, false).trim();
        if (! pair.contains ("=") || id.isEmpty())
            throw UsageError ("--set expects id=value, got \"" + pair.toStdString() + "\"");
        job.parameters.emplace_back (id, pair.fromFirstOccurrenceOf ("=", false, false));
    }
    for (const auto& timed : args.all ("--set-at"))
    {
        // Cuts at the first ":" and then at the first "=" after it: "1.5:kit=x" gives the time
        // 1.5, the ID kit and the value x. The time stays in a named string because end points
        // into it after strtod.
        const auto time = timed.upToFirstOccurrenceOf (":", false, false).trim().toStdString();
        const auto pair = timed.fromFirstOccurrenceOf (":", false, false);
        const auto id = pair.upToFirstOccurrenceOf ("=", false, false).trim();
        char* end = nullptr;
        const double seconds = std::strtod (time.c_str(), &end);
        // strtod stops at the first character it cannot use, so "1.5s" leaves end on the "s" and
        // is refused. Empty text would leave end on the terminator and pass as 0, and "inf" or
        // "nan" parse completely, so each needs its own test.
        if (! timed.contains (":") || time.empty() || end == nullptr || *end != '\0' || ! std::isfinite (seconds) || seconds < 0.0
            || ! pair.contains ("=") || id.isEmpty())
            throw UsageError ("--set-at expects seconds:id=value, got \"" + timed.toStdString() + "\"");
        job.changes.push_back ({ seconds, id, pair.fromFirstOccurrenceOf ("=", false, false) });
    }
    job.progress = progressWanted (args);
    job.allowMissingKit = args.has ("--allow-missing-kit");

    // Must come before the render, which needs JUCE initialised for GUI use. Declared ahead of the
    // sink, it is also destroyed after it, even when an exception unwinds.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    WavFileSink sink (output, job.sampleRate, bits);
    const auto result = render (job, sink);
    // Only reached when the render succeeds; if it throws, the sink's destructor removes the
    // partial file. Finishing before the state is saved means a failed state write still leaves a
    // complete WAV.
    sink.finish();

    if (saveState != juce::File() && ! saveState.replaceWithData (result.state.getData(), result.state.getSize()))
        throw Failure ("cannot write state " + saveState.getFullPathName().toStdString());

    // Goes to stderr so that stdout carries just the summary.
    if (result.tailCapped)
        std::cerr << "rumblet render: note: the output was still above " << quietLevelDb << " dBFS " << job.maxTailSeconds
                  << " s after the inputs ended; the render stops there (--max-tail)\n";

    printSummary (output, result);
    return 0;
}
} // namespace

Verb renderVerb()
{
    // The help repeats values set elsewhere: the defaults in run, and quietLevelDb, quietSeconds
    // and defaultMaxTailSeconds in Render.h. Change them together. Options with a nullptr
    // placeholder take no value, and the two marked true are those run reads as lists through
    // args.all.
    return { "render",
             "renders MIDI and recordings through a plug-in bundle into a WAV file",
             "--plugin <bundle.vst3> --out <file.wav> [options]",
             "Loads the bundle the way a DAW does and renders offline: the transport plays from the start,\n"
             "MIDI goes to the instrument, --drums to the FX edition's input and --bass to \"Bass Sidechain\".\n"
             "The file is written as the render runs. Unless --seconds or --tail says otherwise, the render\n"
             "lasts until the inputs end and the output has then stayed below -90 dBFS for 100 ms.\n"
             "Parameters are set by their IDs (kit, reverbAmount, highShelfDb, autoKickBalance,\n"
             "balanceTrimDb, internalDrums) with values as shown on screen, before the render (--set) or\n"
             "between two blocks of it (--set-at), as a host's automation moves them. Recordings must be\n"
             "at the render rate. The summary (levels, Auto Kick Balance status) goes to stdout.",
             {
                 { "--plugin", "<bundle.vst3>", "the plug-in to render through" },
                 { "--out", "<file.wav>", "the WAV file to write" },
                 { "--midi", "<file.mid>", "MIDI to play, every track merged" },
                 { "--drums", "<file.wav>", "a drum recording for the FX edition's input" },
                 { "--bass", "<file.wav>", "a bass recording for the sidechain" },
                 { "--rate", "<Hz>", "sample rate, default 48000" },
                 { "--block", "<frames>", "block size, default 512" },
                 { "--seconds", "<s>", "render exactly this long" },
                 { "--tail", "<s>", "render this long after the inputs end" },
                 { "--max-tail", "<s>", "the longest tail when rendering until quiet, default 60" },
                 { "--bits", "<32|24|16>", "32 is float, default 32" },
                 { "--set", "<id=value>", "sets a parameter before the render", true },
                 { "--set-at", "<s:id=value>", "sets a parameter from the block that holds s seconds on", true },
                 { "--load-state", "<file>", "restores a saved state before the parameters are set" },
                 { "--save-state", "<file>", "writes the state a host saves after the render" },
                 { "--allow-missing-kit", nullptr, "renders even when the kit does not load (built-in drums silent)" },
                 { "--progress", nullptr, "shows progress on stderr even when it is not a terminal" },
             },
             0,
             0,
             run };
}
} // namespace rumblet
