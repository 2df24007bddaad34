/*
 * Measures each kit of the plug-in against fixed level limits. run writes the demo groove and the
 * full-velocity hits to temporary MIDI files, renders both through the plug-in once per kit index
 * and prints a table row for each. Limits that are missed are collected as text, so the table is
 * finished before one Failure lists them together. The number of kits comes from the plug-in
 * itself, through the callback that renderKit hands to the render.
 */
#include "rumblet/Verbs.h"

#include "demo/DemoGroove.h"
#include "host/HostParameters.h"
#include "kitconvert/LevelTargets.h"
#include "kitconvert/Loudness.h"
#include "rumblet/Render.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace rumblet
{
namespace
{
using kitLevels::grooveTruePeakBelowDb, kitLevels::loudestHitAtMostDb, kitLevels::kitSpreadAtMostLu;

void writeMidi (const juce::File& path, const juce::MidiMessageSequence& drums)
{
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (demo::ticksPerQuarter);
    juce::MidiMessageSequence tempoTrack;
    // A tempo event holds microseconds per quarter note, so 120 beats per minute would be stored
    // as 500000. It sits at tick 0 in a track of its own, ahead of any note.
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / demo::tempo)), 0);
    midiFile.addTrack (tempoTrack);
    midiFile.addTrack (drums);

    juce::FileOutputStream stream (path);
    // The checks run from left to right: JUCE opens an existing file at its end, so the stream
    // goes back to the start and cuts off old content before the new bytes are written.
    if (! stream.openedOk() || ! stream.setPosition (0) || ! stream.truncate().wasOk() || ! midiFile.writeTo (stream))
        throw Failure ("cannot write " + path.getFullPathName().toStdString());
}

struct KitRender
{
    kitconvert::LevelMeasure measure;
    juce::String kitName;
    int kitCount = 0;
};

KitRender renderKit (const juce::File& plugin, const juce::File& midi, int kit)
{
    RenderJob job;
    job.plugin = plugin;
    job.midi = midi;
    job.parameters = { { "kit", juce::String (kit) } };

    KitRender result;
    // render calls this once the kit has been set and before the first block. Capturing result by
    // reference is sound because render returns before renderKit does.
    job.onReady = [&result, kit] (juce::AudioPluginInstance& instance) {
        if (auto* parameter = rblhost::findParameter (instance, "kit"))
        {
            result.kitCount = parameter->getNumSteps();
            // getText expects a value from 0 to 1: with 5 steps, kit 2 becomes 2 / 4 = 0.5. The
            // floor of 1 avoids a division by zero when there is a single step.
            result.kitName = parameter->getText ((float) kit / (float) juce::jmax (1, result.kitCount - 1), 64);
        }
    };

    BufferSink sink;
    render (job, sink);
    result.measure = kitconvert::measureLevels (sink.audio(), job.sampleRate);
    return result;
}

juce::String db (double value) { return std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf"); }

int run (const Arguments& args)
{
    const auto plugin = args.file ("--plugin");
    if (plugin == juce::File())
        throw UsageError ("--plugin is required");

    useContentOption (args);

    // JUCE's message handling has to exist before a plug-in is loaded and outlast it, so this
    // stands ahead of the renders.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::TemporaryFile grooveFile (".mid"), hitsFile (".mid");
    writeMidi (grooveFile.getFile(), demo::groove (demo::grooveBars));
    writeMidi (hitsFile.getFile(), demo::fullVelocityHits());

    juce::StringArray problems;
    // The two start crossed, so the first measured kit replaces both. If no kit is measured they
    // stay crossed, and the spread is skipped below.
    double loudest = -1000.0, quietest = 1000.0;

    std::cout << "| Kit | Name | Groove (LUFS) | Groove true peak (dBTP) | Loudest full-velocity hit (dBFS) |\n"
                 "|---|---|---|---|---|\n";

    // One is only a start that lets the loop run; the first render replaces it with the real
    // count. Without a "kit" parameter the count becomes 0 and the loop ends after one row.
    int kitCount = 1;
    for (int kit = 0; kit < kitCount; ++kit)
    {
        const auto groove = renderKit (plugin, grooveFile.getFile(), kit);
        const auto hits = renderKit (plugin, hitsFile.getFile(), kit).measure;
        kitCount = groove.kitCount;

        std::cout << "| " << kit << " | " << groove.kitName << " | " << db (groove.measure.integratedLufs) << " | "
                  << db (groove.measure.truePeakDb) << " | " << db (hits.samplePeakDb) << " |\n"
                  << std::flush;

        const auto lufs = groove.measure.integratedLufs;
        const auto prefix = "kit " + juce::String (kit) + ": ";
        // A silent kit is reported once and kept out of the spread, which a loudness of minus
        // infinity would make infinite.
        if (! std::isfinite (lufs))
        {
            problems.add (prefix + "the groove is silent (no library, or the kit did not load)");
            continue;
        }
        // The negated comparison also catches a value that is not a number. A peak exactly at the
        // limit is a problem here, while a hit exactly at its own limit passes.
        if (! (groove.measure.truePeakDb < grooveTruePeakBelowDb))
            problems.add (prefix + "the groove's true peak is not below " + juce::String (grooveTruePeakBelowDb, 0) + " dBTP");
        if (! (hits.samplePeakDb <= loudestHitAtMostDb))
            problems.add (prefix + "a full-velocity hit peaks above " + juce::String (loudestHitAtMostDb, 0) + " dBFS");
        loudest = juce::jmax (loudest, lufs);
        quietest = juce::jmin (quietest, lufs);
    }

    if (loudest >= quietest)
    {
        const auto spread = loudest - quietest;
        std::cout << "\nSpread of the groove's loudness between kits: " << juce::String (spread, 1) << " LU\n";
        if (spread > kitSpreadAtMostLu)
            problems.add ("the kits are more than " + juce::String (kitSpreadAtMostLu, 0) + " LU apart");
    }

    if (! problems.isEmpty())
        throw Failure (problems.joinIntoString ("; ").toStdString());
    return 0;
}
} // namespace

Verb levelsVerb()
{
    return { "levels",
             "meters every kit as a user hears it and checks the levels the library promises",
             "--plugin <Rumblet.vst3> [--content <folder>]",
             "Renders the demo groove and every General MIDI drum note once at full velocity through the\n"
             "instrument's bundle with each kit, Cave Factor and Gravel Shine at 0, and meters them after\n"
             "ITU-R BS.1770-4: the groove's integrated loudness and true peak, the hits' sample peak.\n"
             "Prints a table and exits 1 when a kit's groove reaches -3 dBTP, a hit peaks above -6 dBFS\n"
             "or the kits' loudness lies more than 1 LU apart.",
             {
                 { "--plugin", "<Rumblet.vst3>", "the instrument's bundle" },
                 { "--content", "<folder>", "the library to meter, instead of the one the plug-in finds" },
             },
             0,
             0,
             run };
}
} // namespace rumblet
