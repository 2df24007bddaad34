#include "KitBuilder.h"

#include "library/KitCatalog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>


namespace kitconvert
{
namespace
{
static_assert (CutSettings().maxSeconds <= rbl::maxSampleSeconds);


juce::String fileStem (const juce::String& sourceFile)
{
    auto stem = juce::File::createFileWithoutCheckingPath ("/" + sourceFile).getFileNameWithoutExtension();
    juce::String safe;
    for (auto c : stem)
        safe += (juce::CharacterFunctions::isLetterOrDigit (c) || c == '-' || c == '_') ? c : (juce::juce_wchar) '_';
    return safe.isEmpty() ? juce::String ("sample") : safe;
}

// Fixed decimals without a negative zero, so identical input always gives identical text.
juce::String number (double value, int decimals)
{
    const auto scale = std::pow (10.0, decimals);
    auto rounded = std::round (value * scale) / scale;
    if (rounded == 0.0)
        rounded = 0.0;
    auto text = juce::String (rounded, decimals);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}
} // namespace

std::vector<VelocityRun> velocityRuns (const std::vector<SourceLayer>& layers)
{
    std::vector<VelocityRun> runs;
    if (layers.empty())
        return runs;

    constexpr double tolerance = 1.0e-9;
    for (int velocity = 1; velocity <= 127; ++velocity)
    {
        const auto v = velocity / 127.0;
        size_t chosen = layers.size();
        for (size_t i = 0; i < layers.size() && chosen == layers.size(); ++i)
            if (v >= layers[i].minVelocity - tolerance && v <= layers[i].maxVelocity + tolerance)
                chosen = i;

        if (chosen == layers.size())
        {
            auto best = std::numeric_limits<double>::max();
            for (size_t i = 0; i < layers.size(); ++i)
            {
                const auto distance = v < layers[i].minVelocity ? layers[i].minVelocity - v : v - layers[i].maxVelocity;
                if (distance < best)
                {
                    best = distance;
                    chosen = i;
                }
            }
        }

        if (! runs.empty() && runs.back().layer == chosen)
            runs.back().high = velocity;
        else
            runs.push_back ({ chosen, velocity, velocity });
    }
    return runs;
}

std::vector<VelocityRun> velocityBands (const VelocityRun& run)
{
    std::vector<VelocityRun> bands;
    for (auto top = run.high; top >= run.low;)
    {
        const auto low = std::max (run.low, (int) std::ceil (top / VelocityShape::bandRatio));
        bands.insert (bands.begin(), { run.layer, low, top });
        top = low - 1;
    }
    return bands;
}

std::vector<Alternate> alternatesFor (size_t layer, size_t numLayers, bool ringing)
{
    std::vector<Alternate> result { { layer, 0, VelocityShape::startInPreRoll[0] } };
    // Nearest neighbours first, the louder one before the softer.
    for (int distance = 1; (int) result.size() < VelocityShape::sequenceLength && distance < (int) numLayers; ++distance)
        for (const auto candidate : { (int) layer + distance, (int) layer - distance })
            if (candidate >= 0 && candidate < (int) numLayers && (int) result.size() < VelocityShape::sequenceLength)
                result.push_back ({ (size_t) candidate, 0, VelocityShape::startInPreRoll[result.size()] });
    // Too few layers: the layer itself again, detuned further.
    for (int sign = 1; (int) result.size() < VelocityShape::sequenceLength; sign = -sign)
        result.push_back ({ layer, sign * VelocityShape::repeatDetuneCents, VelocityShape::startInPreRoll[result.size()] });
    if (ringing)
        for (size_t position = 1; position < result.size(); ++position)
            result[position].cents = position == 1 ? VelocityShape::ringDetuneCents : -VelocityShape::ringDetuneCents;
    return result;
}

PanSetting panFromChannelGains (double leftGain, double rightGain)
{
    PanSetting result;
    const auto nearSide = std::max (leftGain, rightGain);
    if (nearSide <= 0.0)
    {
        result.levelDb = -60.0;
        return result;
    }

    const auto left = leftGain / nearSide;
    const auto right = rightGain / nearSide;
    // The plug-in keeps the near side at unity and gives the far side sqrt (1 - |pan|).
    if (left < 1.0)
        result.pan = 1.0 - left * left;
    else if (right < 1.0)
        result.pan = -(1.0 - right * right);
    result.levelDb = 20.0 * std::log10 (nearSide);
    return result;
}

KitBuild planKit (const KitPlan& plan, SourceKit source, std::vector<SourceKit> lenders)
{
    KitBuild kit;
    kit.plan = &plan;
    kit.identity = KitCatalog::identity (plan.catalogIndex);
    kit.displayName = KitCatalog::displayName (plan.catalogIndex);
    kit.source = std::move (source);
    kit.lenders = std::move (lenders);

    std::map<juce::String, size_t> sampleBySource;
    std::map<juce::String, int> stemUse;

    auto sampleFor = [&] (const SourceKit& from, int lender, const juce::String& sourceFile)
    {
        const auto key = from.folder.getChildFile (sourceFile).getFullPathName();
        if (auto found = sampleBySource.find (key); found != sampleBySource.end())
            return found->second;

        auto stem = fileStem (sourceFile);
        if (const auto uses = ++stemUse[stem.toLowerCase()]; uses > 1)
            stem << "-" << uses;

        kit.samples.push_back ({ sourceFile, "Audio/" + stem + ".flac", lender });
        sampleBySource[key] = kit.samples.size() - 1;
        return kit.samples.size() - 1;
    };

    for (const auto& mapping : plan.notes)
    {
        int lender = -1;
        if (mapping.fromKit != nullptr)
            for (size_t i = 0; i < kit.lenders.size(); ++i)
                if (kit.lenders[i].folder.getFileName() == mapping.fromKit)
                    lender = (int) i;
        if (mapping.fromKit != nullptr && lender < 0)
            throw std::runtime_error (("Kit plan for " + kit.identity + " borrows from " + juce::String (mapping.fromKit)
                                       + ", which was not read").toStdString());
        const auto& from = lender < 0 ? kit.source : kit.lenders[(size_t) lender];

        const auto* instrument = from.findInstrument (mapping.instrument);
        if (instrument == nullptr)
        {
            juce::StringArray names;
            for (const auto& i : from.instruments)
                names.add ("\"" + i.name + "\"");
            throw std::runtime_error (("Kit " + from.folder.getFullPathName() + " has no instrument \""
                                       + juce::String (mapping.instrument) + "\"; it has " + names.joinIntoString (", "))
                                          .toStdString());
        }

        std::vector<SourceLayer> layers;
        for (const auto& layer : instrument->layers)
        {
            if (layer.fileName.isEmpty())
                continue;
            if (from.folder.getChildFile (layer.fileName).existsAsFile())
                layers.push_back (layer);
            else
                kit.remarks.add ("\"" + instrument->name + "\": sample " + layer.fileName + " is not installed; its layer is left out");
        }
        if (layers.empty())
            throw std::runtime_error (("Instrument \"" + instrument->name + "\" has no installed samples").toStdString());

        const auto pan = panFromChannelGains (instrument->panLeftGain, instrument->panRightGain);
        const auto linear = instrument->volume * instrument->gain;
        const auto baseGainDb = (linear > 0.0 ? 20.0 * std::log10 (linear) : -60.0) + pan.levelDb;

        // Neighbours by recorded loudness: Hydrogen's layer order says nothing about it.
        std::vector<size_t> byVelocity (layers.size());
        for (size_t i = 0; i < layers.size(); ++i)
            byVelocity[i] = i;
        std::stable_sort (byVelocity.begin(), byVelocity.end(), [&layers] (size_t a, size_t b)
                          { return layers[a].minVelocity < layers[b].minVelocity; });
        const auto rankOf = [&byVelocity] (size_t layer)
        { return (size_t) (std::find (byVelocity.begin(), byVelocity.end(), layer) - byVelocity.begin()); };

        for (const auto& run : velocityRuns (layers))
        {
            auto alternates = alternatesFor (rankOf (run.layer), layers.size(), ringsOn (mapping.note));
            if (! alternatesOn (mapping.note))
                alternates.resize (1);
            for (const auto& band : velocityBands (run))
                for (size_t position = 0; position < alternates.size(); ++position)
                {
                    const auto& layer = layers[byVelocity[alternates[position].layer]];
                    PlannedRegion region;
                    region.sampleIndex = sampleFor (from, lender, layer.fileName);
                    region.note = mapping.note;
                    region.low = band.low;
                    region.high = band.high;
                    region.sequence = (int) position + 1;
                    region.chokeGroup = mapping.chokeGroup;
                    region.pan = pan.pan;
                    region.baseGainDb = baseGainDb;
                    region.startInPreRoll = alternates[position].startInPreRoll;

                    const auto cents = (int) std::lround (100.0 * (instrument->pitchSemitones + layer.pitchSemitones))
                                     + mapping.pitchCents + alternates[position].cents;
                    region.pitchCents = juce::jlimit (-2400, 2400, cents);

                    kit.regions.push_back (region);
                }
        }
    }

    // Pieces the kit lacks: name what stands in for them.
    std::map<juce::String, std::vector<const NoteSource*>> notesByInstrument;
    for (const auto& mapping : plan.notes)
        notesByInstrument[(mapping.fromKit != nullptr ? juce::String (mapping.fromKit) + ": " : juce::String())
                          + mapping.instrument].push_back (&mapping);
    for (const auto& [name, mappings] : notesByInstrument)
        if (mappings.size() > 1)
        {
            juce::StringArray list;
            for (const auto* m : mappings)
                list.add (juce::String (m->note)
                          + (m->pitchCents != 0 ? " (" + juce::String (m->pitchCents > 0 ? "+" : "") + juce::String (m->pitchCents) + " cents)" : juce::String()));
            kit.remarks.add ("\"" + name + "\" plays notes " + list.joinIntoString (", "));
        }
    for (auto required : requiredNotes())
        if (std::none_of (kit.regions.begin(), kit.regions.end(), [required] (const PlannedRegion& r) { return r.note == required; }))
            throw std::runtime_error (("Kit plan for " + kit.identity + " misses note " + juce::String (required)).toStdString());

    if ((int) kit.regions.size() > LibraryConstants::regionLimit)
        throw std::runtime_error ("Too many regions");

    return kit;
}

juce::File sourceFileOf (const KitBuild& kit, const PlannedSample& sample)
{
    const auto& from = sample.lender < 0 ? kit.source : kit.lenders[(size_t) sample.lender];
    return from.folder.getChildFile (sample.sourceFile);
}

int startOffsetFrames (const PlannedRegion& region, const CutSettings& cut)
{
    return (int) std::lround (region.startInPreRoll * cut.storedRate * cut.preRollMs / 1000.0);
}

void shapeVelocity (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut)
{
    const auto normalized = kit.plan->normalizedVelocity;
    // A cymbal's level is its whole ringing, which a groove hears pile up; anything else is heard
    // by its strike.
    const auto played = [&] (const PlannedRegion& region)
    {
        if (ringsOn (region.note))
            return results[region.sampleIndex].pieceLoudness;
        return playedLevelDb (results[region.sampleIndex], std::pow (2.0, region.pitchCents / 1200.0), startOffsetFrames (region, cut), cut);
    };

    // Each note's reference: its first full-velocity region, brought to the loudness every kit
    // gives that piece, so the kits balance alike on any groove. The pan counts: the plug-in
    // lowers the far side, so a piece panned hard plays quieter in all.
    const auto panLossDb = [] (double pan) { return 10.0 * std::log10 ((2.0 - std::abs (pan)) / 2.0); };
    std::map<int, double> fullVelocityDb;
    for (const auto& region : kit.regions)
        if (region.high == 127 && region.sequence == 1)
            fullVelocityDb.emplace (region.note, pieceLoudnessFor (region.note) - results[region.sampleIndex].pieceLoudness
                                                     - panLossDb (region.pan) + played (region));

    for (auto& region : kit.regions)
    {
        const auto levelDb = played (region);
        // The engine plays the band's top at full gain ("normalized": at top / 127).
        auto gainDb = fullVelocityDb[region.note] + VelocityShape::curveDb (region.high) - VelocityShape::curveDb (127) - levelDb
                    - (normalized ? 20.0 * std::log10 (region.high / 127.0) : 0.0);
        if (! std::isfinite (gainDb))
            gainDb = -60.0;
        if (gainDb < -60.0 || gainDb > 12.0)
        {
            // The softest velocities reach the floor first; that is expected and not worth a line each.
            if (gainDb > 12.0 || region.high > 8)
                kit.remarks.add ("note " + juce::String (region.note) + " " + kit.samples[region.sampleIndex].sourceFile
                                 + " at velocity " + juce::String (region.high) + ": gain " + number (gainDb, 2)
                                 + " dB limited to -60..+12 dB");
            gainDb = juce::jlimit (-60.0, 12.0, gainDb);
        }
        region.gainDb = gainDb;
    }
}

void applyLoudness (KitBuild& kit, const std::vector<SampleResult>& results, double grooveLufsAtUnity, double grooveTruePeakAtUnityDb)
{
    // The headroom scales every region alike, so the groove's levels move by exactly that much.
    kit.headroomDb = std::isfinite (grooveLufsAtUnity)
                         ? std::round ((LibraryConstants::grooveLufs - grooveLufsAtUnity) * 10.0) / 10.0
                         : 0.0;
    kit.grooveLufs = grooveLufsAtUnity + kit.headroomDb;
    kit.grooveTruePeakDb = grooveTruePeakAtUnityDb + kit.headroomDb;

    kit.loudestPeakDb = -std::numeric_limits<double>::infinity();
    for (const auto& region : kit.regions)
        if (region.high == 127)
            kit.loudestPeakDb = std::max (kit.loudestPeakDb, results[region.sampleIndex].peakDb + region.gainDb + kit.headroomDb);
}

juce::String levelProblems (const KitBuild& kit)
{
    juce::StringArray problems;
    if (! std::isfinite (kit.grooveLufs))
        problems.add ("the demo groove is silent");
    if (kit.loudestPeakDb > LibraryConstants::loudestHitDb)
        problems.add ("a full-velocity hit peaks at " + juce::String (kit.loudestPeakDb, 1) + " dBFS, above "
                      + juce::String (LibraryConstants::loudestHitDb, 0) + " dBFS");
    if (kit.grooveTruePeakDb >= LibraryConstants::grooveTruePeakDb)
        problems.add ("the demo groove peaks at " + juce::String (kit.grooveTruePeakDb, 1) + " dBTP, not below "
                      + juce::String (LibraryConstants::grooveTruePeakDb, 0) + " dBTP");
    return problems.joinIntoString ("; ");
}

juce::String manifestText (const KitBuild& kit, const CutSettings& cut)
{
    juce::String text;
    text << "{\n"
         << "  \"formatVersion\": " << LibraryConstants::formatVersion << ",\n"
         << "  \"id\": " << quoted (kit.identity) << ",\n"
         << "  \"name\": " << quoted (kit.displayName) << ",\n"
         << "  \"loudnessProfile\": " << quoted (LibraryConstants::loudnessProfile) << ",\n"
         << "  \"contentVersion\": " << quoted (LibraryConstants::contentVersion) << ",\n"
         << "  \"headroomDb\": " << number (kit.headroomDb, 1) << ",\n";
    if (kit.plan->normalizedVelocity)
        text << "  \"velocityMode\": \"normalized\",\n";
    text << "  \"source\": " << quoted (kit.plan->sourceKit) << ",\n";
    juce::StringArray rates;
    for (auto rate : kit.sourceRates)
        rates.add (juce::String (rate));
    text << "  \"sourceRates\": [" << rates.joinIntoString (", ") << "],\n"
         << "  \"regions\": [\n";

    for (size_t i = 0; i < kit.regions.size(); ++i)
    {
        const auto& r = kit.regions[i];
        text << "    { \"file\": " << quoted (kit.samples[r.sampleIndex].file)
             << ", \"note\": " << r.note
             << ", \"lo\": " << r.low
             << ", \"hi\": " << r.high
             << ", \"rr\": " << r.sequence;
        if (r.chokeGroup != 0)
            text << ", \"choke\": " << r.chokeGroup;
        if (const auto offset = startOffsetFrames (r, cut); offset > 0)
            text << ", \"offset\": " << offset;
        text << ", \"gainDb\": " << number (r.gainDb, 2)
             << ", \"pan\": " << number (r.pan, 3);
        if (r.pitchCents != 0)
            text << ", \"pitchCents\": " << r.pitchCents;
        text << " }" << (i + 1 < kit.regions.size() ? "," : "") << "\n";
    }

    text << "  ]\n}\n";
    return text;
}
} // namespace kitconvert
