/*
 * Checks a converted kit on disk in two independent ways. The first pass reads the kit's JSON
 * manifest, tests its regions note by note and velocity by velocity, then decodes each referenced
 * sample and measures its format, onset and ending. It gathers problems and running totals in one
 * result. The second pass loads the same kit through the plug-in's own reader and compares what it
 * holds with those totals, so the first pass has to run before it.
 */
#include "kitconvert/LibraryCheck.h"

#include "kitconvert/KitBuilder.h"
#include "kitconvert/KitPlans.h"
#include "library/KitCatalog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "library/DrumKit.h"
#include "library/KitReader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <type_traits>

namespace kitconvert
{
namespace
{
// Upper bound for all decoded samples of one kit together, in bytes: 1024 * 1024 * 1024. A total
// exactly on it still passes.
constexpr juce::int64 decodedLimit = 1073741824;

// The fields of one manifest region that the note checks need. It is filled by position in braces,
// so the order of the members matters.
struct RegionEntry
{
    int low, high, rr, choke, chokes; // chokes: -1 when absent
};
} // namespace

// Problems are collected rather than thrown, so one run reports as many as it can. It returns
// early only when the manifest or its region list cannot be used, because everything later reads
// from them.
KitCheck checkKit (const juce::File& contentFolder, int catalogIndex, const CutSettings& cut)
{
    KitCheck check;
    auto fail = [&check] (const juce::String& problem) {
        check.ok = false;
        check.problems.add (problem);
    };

    const juce::String identity = rbl::KitCatalog::identity (catalogIndex);
    const auto kitFolder = contentFolder.getChildFile (identity);
    const auto manifest = juce::JSON::parse (kitFolder.getChildFile ("kit.json").loadFileAsString());

    if (! manifest.isObject())
    {
        fail ("kit.json missing or not a JSON object");
        return check;
    }
    // A missing property reads as 0 or as an empty string, so it goes through the same comparison
    // as a wrong value.
    if ((int) manifest["formatVersion"] != LibraryConstants::formatVersion || manifest["id"].toString() != identity)
        fail ("wrong formatVersion or id");
    if (manifest["loudnessProfile"].toString() != LibraryConstants::loudnessProfile
        || manifest["contentVersion"].toString() != LibraryConstants::contentVersion)
        fail ("wrong loudnessProfile or contentVersion");
    if (identity == "live.studio" && manifest["velocityMode"].toString() != "normalized")
        fail ("live.studio must use the normalized velocity mode");

    const auto* regions = manifest["regions"].getArray();
    // The null test must come first: getArray gives null when "regions" is absent or not an array.
    if (regions == nullptr || regions->isEmpty() || regions->size() > LibraryConstants::regionLimit)
    {
        fail ("region list missing, empty or too long");
        return check;
    }
    check.regions = regions->size();

    std::map<int, std::vector<RegionEntry>> byNote;
    std::set<juce::String> files;
    for (const auto& region : *regions)
    {
        const auto file = region["file"].toString();
        // getChildFile resolves ".." and absolute paths, so the test below looks at where the path
        // really ends up. An empty name resolves to the kit folder itself, which is not its own
        // child.
        const auto resolved = kitFolder.getChildFile (file);
        if (file.isEmpty() || ! resolved.isAChildOf (kitFolder))
            fail ("sample path outside the kit: " + file);
        // A set, so a sample shared by several regions is decoded and counted once.
        files.insert (file);

        const int note = region["note"];
        byNote[note].push_back ({ (int) region["lo"], (int) region["hi"], (int) region["rr"], (int) region["choke"],
                                  region.hasProperty ("chokes") ? (int) region["chokes"] : -1 });
    }
    check.notes = (int) byNote.size();

    for (auto& [note, entries] : byNote)
    {
        check.perNote << (check.perNote.isEmpty() ? "" : " ") << note << ":" << (int) entries.size();

        if (note < 0 || note > 127)
            fail ("note out of range: " + juce::String (note));

        // Every velocity 1..127 plays positions 1..k (k may differ between velocities: a band whose
        // alternates could not be matched has fewer), each position once.
        std::map<int, std::vector<RegionEntry>> byPosition;
        for (const auto& e : entries)
            byPosition[e.rr].push_back (e);
        // The map's keys are distinct and sorted, so starting at 1 and ending at the map's size
        // rules out gaps. Positions 1 and 3 alone give size 2 but last key 3, and fail.
        if (byPosition.begin()->first != 1 || byPosition.rbegin()->first != (int) byPosition.size())
            fail ("note " + juce::String (note) + ": sequence positions not numbered 1.." + juce::String ((int) byPosition.size()));

        for (const auto& e : entries)
        {
            if (e.low < 1 || e.high < e.low || e.high > 127)
                fail ("note " + juce::String (note) + " rr " + juce::String (e.rr) + ": velocities out of range at " + juce::String (e.low)
                      + ".." + juce::String (e.high));
            // The open hat is in the hi-hat group; the closed and pedal hats close it without
            // joining it; the triangles and the cuicas are pairs of their own; nothing else chokes.
            const auto wanted = note == 46               ? std::make_pair (hiHatChokeGroup, -1)
                              : note == 42 || note == 44 ? std::make_pair (0, hiHatChokeGroup)
                              : note == 80 || note == 81 ? std::make_pair (triangleChokeGroup, -1)
                              : note == 78 || note == 79 ? std::make_pair (cuicaChokeGroup, -1)
                                                         : std::make_pair (0, -1);
            // The plan's closesHiHat does not appear here as a group: a closed or pedal hat must
            // carry choke 0 and name the open hat's group in "chokes".
            if (std::make_pair (e.choke, e.chokes) != wanted)
                fail ("note " + juce::String (note) + ": wrong choke group " + juce::String (e.choke) + ", chokes " + juce::String (e.chokes));
        }
        // Tested per velocity because bands may differ between positions. With bands 1..60 and
        // 62..127 on position 1, velocity 61 finds nothing; with 1..64 and 64..127, velocity 64
        // counts two regions on one position. Both fail.
        for (int velocity = 1; velocity <= 127; ++velocity)
        {
            std::map<int, int> playing; // position -> regions holding the velocity
            for (const auto& e : entries)
                if (e.low <= velocity && velocity <= e.high)
                    ++playing[e.rr];
            const auto positions = playing.empty() ? 0 : playing.rbegin()->first;
            if (playing.empty() || playing.begin()->first != 1 || positions != (int) playing.size()
                || std::any_of (playing.begin(), playing.end(), [] (const auto& p) { return p.second != 1; }))
            {
                fail ("note " + juce::String (note) + ": velocity " + juce::String (velocity)
                      + " does not play positions 1.." + juce::String (positions) + " once each");
                // One report per note is enough; a wide gap would otherwise repeat it for each
                // velocity.
                break;
            }
        }
    }

    // Only absence is reported here, so a kit may also play notes outside the required range.
    for (auto required : requiredNotes())
        if (byNote.find (required) == byNote.end())
            fail ("note " + juce::String (required) + " has no region");

    juce::FlacAudioFormat flac;
    for (const auto& file : files)
    {
        const auto resolved = kitFolder.getChildFile (file);
        check.fileBytes += resolved.getSize();
        // The released stream passes to the reader; the true argument has it deleted if no reader
        // can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (resolved.createInputStream().release(), true));
        if (reader == nullptr)
        {
            fail ("cannot decode " + file);
            continue;
        }

        const auto length = reader->lengthInSamples;
        const auto channels = (int) reader->numChannels;
        if (length < 1 || (double) length > reader->sampleRate * 30.0 || channels < 1 || channels > 2 || reader->bitsPerSample != 24
            || reader->sampleRate != cut.storedRate)
            fail (file + ": " + juce::String (length) + " frames, " + juce::String (channels) + " channels, "
                  + juce::String ((int) reader->bitsPerSample) + " bits");

        // The two extra frames stay silent after the clear and match the size counted in
        // decodedBytes below.
        juce::AudioBuffer<float> buffer (juce::jmax (1, channels), (int) length + 2);
        buffer.clear();
        if (! reader->read (&buffer, 0, (int) length, 0, true, channels > 1))
            fail ("read failed: " + file);

        // Every hit is aligned: the first frame at the onset threshold follows the pre-roll (quiet
        // files, aligned on half their peak, cross it later or never).
        const auto threshold = (float) std::pow (10.0, cut.onsetThresholdDb / 20.0);
        // At 48 kHz a pre-roll of 1 ms would be 48 frames, and an onset at frame 47, 48 or 49
        // would pass.
        const auto preRoll = (int) std::llround (reader->sampleRate * cut.preRollMs / 1000.0);
        int onset = 0;
        while (onset < (int) length && buffer.getMagnitude (onset, 1) < threshold * 0.9999f)
            ++onset;
        // Too early an onset always fails. A late one fails only if the peak is at least twice the
        // threshold, since below that half the peak lies under the threshold and the crossing
        // comes later by design.
        if (onset < preRoll - 1 || (onset > preRoll + 1 && buffer.getMagnitude (0, (int) length) >= 2.0f * threshold))
            fail (file + ": onset at frame " + juce::String (onset) + " instead of " + juce::String (preRoll));
        // The last frame must be exactly zero on every channel, not just quiet.
        if (length > 0 && buffer.getMagnitude ((int) length - 1, 1) != 0.0f)
            fail (file + ": does not end on silence");

        // Four bytes per float sample, two extra frames included: 48000 mono frames count as 48002
        // * 4 = 192008 bytes. The plug-in reader's total is compared with this sum for equality,
        // so both must count alike.
        check.decodedBytes += (length + 2) * channels * 4;
        check.longestSeconds = juce::jmax (check.longestSeconds, (double) length / reader->sampleRate);
        ++check.files;
    }

    if (check.decodedBytes > decodedLimit)
        fail ("decoded size " + juce::String (check.decodedBytes) + " exceeds 1 GiB");

    // Nothing unreferenced left in the Audio folder.
    for (const auto& entry : juce::RangedDirectoryIterator (kitFolder.getChildFile ("Audio"), false, "*", juce::File::findFiles))
        if (files.count ("Audio/" + entry.getFile().getFileName()) == 0)
            fail ("unreferenced file Audio/" + entry.getFile().getFileName());

    return check;
}

// Takes the result of checkKit for the same kit as expected. It sets ok on both the normal and the
// exception path and returns a line of text for the report either way.
juce::String loadWithPluginReader (const juce::File& contentFolder, int catalogIndex, const KitCheck& expected, bool& ok)
{
    try
    {
        const auto kit = rbl::readKit (contentFolder, catalogIndex);
        size_t regions = 0;
        int notes = 0;
        for (const auto& list : kit->regionsByNote)
        {
            regions += list.size();
            // Empty lists are skipped, to match checkKit, which counts only notes that have a
            // region.
            notes += list.empty() ? 0 : 1;
        }
        // Regions, notes and decoded bytes must all agree; the sample count is only reported.
        ok = (int) regions == expected.regions && notes == expected.notes && kit->decodedBytes == expected.decodedBytes;
        return juce::String (ok ? "" : "MISMATCH ") + "rbl::readKit: " + juce::String ((int) regions) + " regions on " + juce::String (notes) + " notes, "
             + juce::String ((int) kit->samples.size()) + " samples, " + juce::String (kit->decodedBytes) + " decoded bytes";
    }
    catch (const std::exception& e)
    {
        ok = false;
        return "rbl::readKit failed: " + juce::String (e.what());
    }
}
} // namespace kitconvert
