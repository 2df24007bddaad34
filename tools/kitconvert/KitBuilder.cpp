/*
 * Plans which recording plays at which note, velocity and alternate position, then sets pitch,
 * start, pan and gain from measurements and writes the result as a manifest. planKit fills a
 * KitBuild with samples, regions and runs; playedForms lists the ways each sample may be heard.
 * The steps after that take results indexed like kit.samples: matchAlternates settles the
 * alternates, placeOnStage pans them, shapeVelocity levels them, applyLoudness adds the headroom.
 * Each relies on what earlier steps stored in the regions, so the order matters. levelProblems and
 * manifestText only read the finished build.
 */
#include "kitconvert/KitBuilder.h"

#include "kitconvert/LevelTargets.h"
#include "library/KitCatalog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <map>
#include <tuple>
#include <stdexcept>

namespace kitconvert
{
namespace
{
static_assert (CutSettings().maxSeconds <= rbl::maxSampleSeconds);

// Reduces a source path to a name for the output file: "Kicks/Kick 01.wav" gives "Kick_01".
// Different sources can end up with the same stem, such as "a b.wav" and "a_b.wav", so the caller
// has to tell them apart.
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
    // Zeros are trimmed only behind a decimal point, or 10 would turn into 1. 1.50 becomes 1.5 and
    // 10.00 becomes 10.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

// Backslashes are doubled before quotes are escaped; the other way round, the backslash put before
// each quote would be doubled too.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}
} // namespace

// Finds the layer that plays each MIDI velocity and merges neighbouring velocities with the same
// answer into one run. With layers 0..0.5 and 0.5..1, velocity 63 is 0.496 and takes the first, 64
// is 0.504 and takes the second: runs 1..63 and 64..127. The runs cover 1..127 in rising order
// without gaps; a layer may own several runs, or none when earlier layers hide it.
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

        // No layer covers this velocity, so the one with the nearest border takes it, the earlier
        // in file order on a tie. Between layers ending at 0.4 and starting at 0.6, velocity 63
        // (0.496) goes to the first and 64 (0.504) to the second.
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

// Divides 1..127 into cells whose top is at most bandRatio times their bottom, the grid on which
// gains are set. Built once on first use, then shared by reference. The layer field of a cell is a
// plain 0 and carries no meaning.
const std::vector<VelocityRun>& velocityCells()
{
    static const auto cells = [] {
        std::vector<VelocityRun> result;
        for (int top = 127; top >= 1;)
        {
            // Works from 127 downwards and inserts at the front, so the cells end up rising. A
            // ratio of 2 would give 64..127, 32..63, 16..31 and so on to 1..1. The ratio must not
            // be below 1, or low would lie above top and the loop would not end.
            const auto low = std::max (1, (int) std::ceil (top / VelocityShape::bandRatio));
            result.insert (result.begin(), { 0, low, top });
            top = low - 1;
        }
        return result;
    }();
    return cells;
}

const VelocityRun& velocityCellOf (int velocity)
{
    const auto& cells = velocityCells();
    const auto found = std::find_if (cells.begin(), cells.end(), [velocity] (const VelocityRun& c) { return velocity <= c.high; });
    return found != cells.end() ? *found : cells.back();
}

// Cuts a run at the cell borders so each piece lies in one cell and can have its own gain. On a
// grid with 32..63 and 64..127, a run of 50..127 becomes 50..63 and 64..127.
std::vector<VelocityRun> velocityBands (const VelocityRun& run)
{
    std::vector<VelocityRun> bands;
    for (const auto& cell : velocityCells())
        if (const auto low = std::max (run.low, cell.low), high = std::min (run.high, cell.high); low <= high)
            bands.push_back ({ run.layer, low, high });
    return bands;
}

// planKit passes a rank in its velocity order as layer, and the returned layers are ranks too, not
// places in the file. With a sequenceLength of 3, rank 1 of 4 gives 1, 2, 0; a single layer gives
// itself three times, the second and third lowered by one and two times repeatDetuneCents.
std::vector<Alternate> alternatesFor (size_t layer, size_t numLayers, bool ringing)
{
    std::vector<Alternate> result { { layer, 0, VelocityShape::startInPreRoll[0] } };
    // Nearest neighbours first, the louder one before the softer.
    for (int distance = 1; (int) result.size() < VelocityShape::sequenceLength && distance < (int) numLayers; ++distance)
        for (const auto candidate : { (int) layer + distance, (int) layer - distance })
            if (candidate >= 0 && candidate < (int) numLayers && (int) result.size() < VelocityShape::sequenceLength)
                result.push_back ({ (size_t) candidate, 0, VelocityShape::startInPreRoll[result.size()] });
    // Too few layers: the layer itself again, detuned further down each time.
    for (int step = 1; (int) result.size() < VelocityShape::sequenceLength; ++step)
        result.push_back ({ layer, -step * VelocityShape::repeatDetuneCents, VelocityShape::startInPreRoll[result.size()] });
    // On ringing notes this replaces the cents set above for every position, the first included:
    // each is lowered by ringLeadCents, and by ringDetuneCents more for each step along the
    // sequence.
    if (ringing)
        for (size_t position = 0; position < result.size(); ++position)
            result[position].cents = -VelocityShape::ringLeadCents - (int) position * VelocityShape::ringDetuneCents;
    return result;
}

// Splits two channel gains into a pan and a common level. Left 0.5 and right 1 give pan 0.75 at 0
// dB, because sqrt (1 - 0.75) is 0.5; both at 0.5 give the centre at -6 dB. With both silent there
// is no ratio to take, so the level is set to -60 dB.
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

// Builds the whole plan from names and velocity ranges, without measured levels. Each note goes
// from instrument to installed layers, to velocity runs, to bands, to one region per alternate
// position. The build keeps a pointer to plan, so plan must outlive it, while source and lenders
// are moved in. Throws when a lender, an instrument, all samples of an instrument or a required
// note is absent.
KitBuild planKit (const KitPlan& plan, SourceKit source, std::vector<SourceKit> lenders)
{
    KitBuild kit;
    kit.plan = &plan;
    kit.identity = rbl::KitCatalog::identity (plan.catalogIndex);
    kit.displayName = rbl::KitCatalog::displayName (plan.catalogIndex);
    kit.source = std::move (source);
    kit.lenders = std::move (lenders);

    std::map<juce::String, size_t> sampleBySource;
    std::map<juce::String, int> stemUse;

    // Gives each source file one entry, keyed by full path, however many notes and layers use it.
    // Returns an index rather than a reference because kit.samples keeps growing. The same index
    // later selects the file's entry in results.
    auto sampleFor = [&] (const SourceKit& from, int lender, const juce::String& sourceFile) {
        const auto key = from.folder.getChildFile (sourceFile).getFullPathName();
        if (auto found = sampleBySource.find (key); found != sampleBySource.end())
            return found->second;

        auto stem = fileStem (sourceFile);
        // Counted in lower case because some file systems can't keep names apart that differ by
        // case alone: Kick.wav from one folder and kick.wav from another become Kick.flac and
        // kick-2.flac.
        if (const auto uses = ++stemUse[stem.toLowerCase()]; uses > 1)
            stem << "-" << uses;

        kit.samples.push_back ({ sourceFile, "Audio/" + stem + ".flac", lender, {}, false });
        sampleBySource[key] = kit.samples.size() - 1;
        return kit.samples.size() - 1;
    };

    for (const auto& mapping : plan.notes)
    {
        // -1 stands for the kit's own source; otherwise this is the index into kit.lenders, found
        // by folder name.
        int lender = -1;
        if (mapping.fromKit != nullptr)
            for (size_t i = 0; i < kit.lenders.size(); ++i)
                if (kit.lenders[i].folder.getFileName() == mapping.fromKit)
                    lender = (int) i;
        if (mapping.fromKit != nullptr && lender < 0)
            throw std::runtime_error (("Kit plan for " + kit.identity + " borrows from " + juce::String (mapping.fromKit)
                                       + ", which was not read")
                                          .toStdString());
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

        // From here on, layer indices refer to this filtered list, not to instrument->layers. If
        // an absent file leaves a gap in the velocities, velocityRuns fills it with the nearest
        // remaining layer.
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
        // byVelocity turns a rank into a layer index, and rankOf does the reverse. The order is
        // taken from the lower velocity limit, file order deciding between equals: minima of 0.5,
        // 0 and 0.25 give {1, 2, 0}, so layer 0 has rank 2.
        for (size_t i = 0; i < layers.size(); ++i)
            byVelocity[i] = i;
        std::stable_sort (byVelocity.begin(), byVelocity.end(), [&layers] (size_t a, size_t b) { return layers[a].minVelocity < layers[b].minVelocity; });
        const auto rankOf = [&byVelocity] (size_t layer) { return (size_t) (std::find (byVelocity.begin(), byVelocity.end(), layer) - byVelocity.begin()); };

        const auto runs = velocityRuns (layers);
        // Instrument and layer tuning, the plan's shift and the alternate's detune add up to one
        // figure, held within two octaves either way: 0.5 and 1 semitones with a shift of -200
        // give -50 cents.
        const auto centsOf = [&] (const SourceLayer& layer, int alternateCents) {
            return juce::jlimit (-2400, 2400, (int) std::lround (100.0 * (instrument->pitchSemitones + layer.pitchSemitones)) + mapping.pitchCents + alternateCents);
        };
        for (const auto& run : runs)
        {
            // Given and answered in ranks, hence rankOf here and byVelocity where the regions are
            // made. Notes without alternates keep position 1 alone and get no planned run, so
            // matchAlternates leaves their regions as they are.
            auto alternates = alternatesFor (rankOf (run.layer), layers.size(), ringsOn (mapping.note));
            if (! alternatesOn (mapping.note))
                alternates.resize (1);

            // What else may play positions 2..3: the layers that play velocities of their own,
            // nearest first, then the layer itself detuned.
            int runIndex = -1;
            if (alternates.size() > 1)
            {
                // Records what matchAlternates may choose from. sampleFor enters every candidate
                // in kit.samples now, so each has an index and can be measured before the choice
                // is made. own is what position 1 plays, and candidates gets one list per later
                // position.
                PlannedRun planned;
                planned.note = mapping.note;
                const auto& own = layers[run.layer];
                planned.own = { sampleFor (from, lender, own.fileName), centsOf (own, alternates.front().cents) };
                const auto rank = (int) rankOf (run.layer);
                for (size_t position = 1; position < alternates.size(); ++position)
                {
                    const auto detune = ringsOn (mapping.note) ? alternates[position].cents : 0;
                    std::vector<AlternateCandidate> list;
                    for (int distance = 1; distance < (int) layers.size(); ++distance)
                        for (const auto candidate : { rank + distance, rank - distance })
                            if (candidate >= 0 && candidate < (int) layers.size())
                            {
                                const auto layer = byVelocity[(size_t) candidate];
                                // A layer hidden behind others at every velocity has no run and is
                                // skipped as a candidate. The list stays in order of distance,
                                // louder first, which the choice later relies on.
                                if (std::any_of (runs.begin(), runs.end(), [layer] (const VelocityRun& r) { return r.layer == layer; }))
                                    list.push_back ({ sampleFor (from, lender, layers[layer].fileName), centsOf (layers[layer], detune) });
                            }
                    // The layer itself closes the list, so the list is never empty, even for an
                    // instrument with one layer. Ringing notes offer it at this position's detune,
                    // the others at one and two steps down.
                    if (ringsOn (mapping.note))
                        list.push_back ({ planned.own.sampleIndex, centsOf (own, detune) });
                    else
                        for (const auto cents : { -VelocityShape::repeatDetuneCents, -2 * VelocityShape::repeatDetuneCents })
                            list.push_back ({ planned.own.sampleIndex, centsOf (own, cents) });
                    planned.candidates.push_back (std::move (list));
                }
                kit.runs.push_back (std::move (planned));
                runIndex = (int) kit.runs.size() - 1;
            }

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
                    // closesHiHat is a marker, not a group: such a note belongs to no group itself
                    // but chokes hiHatChokeGroup.
                    region.chokeGroup = mapping.chokeGroup == closesHiHat ? 0 : mapping.chokeGroup;
                    if (mapping.chokeGroup == closesHiHat)
                        region.chokesGroup = hiHatChokeGroup;
                    region.pan = pan.pan;
                    region.baseGainDb = baseGainDb;
                    region.startInPreRoll = alternates[position].startInPreRoll;
                    region.run = runIndex;
                    region.pitchCents = centsOf (layer, alternates[position].cents);

                    kit.regions.push_back (region);
                }
        }

        // A drum's layer that ends early continues with the tails of its louder layers, nearest
        // first, then of its softer ones.
        if (tailContinuesOn (mapping.note))
            for (size_t rank = 0; rank < layers.size(); ++rank)
            {
                const auto& layer = layers[byVelocity[rank]];
                // Layers that never became samples need no continuation. A file used by two notes
                // keeps the list from the first, since a list that already has entries is left
                // alone.
                const auto found = sampleBySource.find (from.folder.getChildFile (layer.fileName).getFullPathName());
                if (found == sampleBySource.end())
                    continue;
                kit.samples[found->second].continuesOwnTail = true;
                if (! kit.samples[found->second].continuations.empty())
                    continue;
                auto& list = kit.samples[found->second].continuations;
                // Rank 1 of 4 gets ranks 2 and 3, then 0.
                for (auto other = rank + 1; other < layers.size(); ++other)
                    list.push_back (from.folder.getChildFile (layers[byVelocity[other]].fileName));
                for (auto other = rank; other-- > 0;)
                    list.push_back (from.folder.getChildFile (layers[byVelocity[other]].fileName));
            }
    }

    // Pieces the kit lacks: name what stands in for them.
    std::map<juce::String, std::vector<const NoteSource*>> notesByInstrument;
    for (const auto& mapping : plan.notes)
        notesByInstrument[(mapping.fromKit != nullptr ? juce::String (mapping.fromKit) + ": " : juce::String())
                          + mapping.instrument]
            .push_back (&mapping);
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

// The start has two parts: a share of the pre-roll planned for the position, and the frames
// matchAlternates adds to line up the transients. At 48000 Hz with 10 ms of pre-roll, a share of
// 0.5 is 240 frames; an alignment of 12 makes it 252.
int startOffsetFrames (const PlannedRegion& region, const CutSettings& cut)
{
    return (int) std::lround (region.startInPreRoll * cut.storedRate * cut.preRollMs / 1000.0) + region.alignFrames;
}

PlayedForm playedForm (const PlannedRegion& region, const CutSettings& cut)
{
    return { std::pow (2.0, region.pitchCents / 1200.0), startOffsetFrames (region, cut) };
}

// The played form with the alignment taken out again. seatPan finds energies by an exactly equal
// form, and playedForms lists the regions' forms this way, so an aligned start must not enter the
// lookup.
PlayedForm energyForm (const PlannedRegion& region, const CutSettings& cut)
{
    return { std::pow (2.0, region.pitchCents / 1200.0), startOffsetFrames (region, cut) - region.alignFrames };
}

namespace
{
PlayedForm formOf (const AlternateCandidate& candidate)
{
    return { std::pow (2.0, candidate.pitchCents / 1200.0), 0 };
}
} // namespace

// The outer index is the sample index. Candidates are included although many will never be played,
// since matchAlternates weighs them before choosing. Equal forms are entered once, as when several
// bands of a run share theirs.
std::vector<std::vector<PlayedForm>> playedForms (const KitBuild& kit, const CutSettings& cut)
{
    std::vector<std::vector<PlayedForm>> forms (kit.samples.size());
    const auto add = [&forms] (size_t sample, const PlayedForm& form) {
        auto& list = forms[sample];
        if (std::find (list.begin(), list.end(), form) == list.end())
            list.push_back (form);
    };
    for (const auto& region : kit.regions)
        add (region.sampleIndex, energyForm (region, cut));
    for (const auto& run : kit.runs)
        for (const auto& list : run.candidates)
            for (const auto& candidate : list)
                add (candidate.sampleIndex, formOf (candidate));
    return forms;
}

// Pans a recording only by what its own stereo image is off the note's seat. With a seat of 4 dB
// to the right and a recording already 1.5 dB to the right, 2.5 dB are lacking; less the tolerance
// of 1 dB, 1.5 dB remain, a pan of about 0.29. Being off by 0.6 dB gives 0.
double seatPan (int note, const SampleResult& result, const PlayedForm& form)
{
    // Within seatToleranceDb of its seat a recording keeps its own image.
    constexpr double seatToleranceDb = 1.0;
    double ownSideDb = 0.0;
    const auto found = std::find_if (result.played.begin(), result.played.end(), [&form] (const PlayedEnergy& e) { return e.form == form; });
    // The ratio needs energy in both channels. Mono recordings, a silent channel or a form that
    // wasn't measured leave ownSideDb at 0, as if the recording sat in the centre.
    if (found != result.played.end() && found->channels.size() == 2 && found->channels[0] > 0.0 && found->channels[1] > 0.0)
        ownSideDb = 10.0 * std::log10 (found->channels[1] / found->channels[0]);
    const auto offDb = seatSideDbFor (note) - ownSideDb;
    return panForSideDb (offDb > 0.0 ? std::max (0.0, offDb - seatToleranceDb) : std::min (0.0, offDb + seatToleranceDb));
}

// Chooses what each alternate position of a run plays, so the positions sound like the same stroke
// repeated. The run's own layer comes first, the candidates of each later position are ranked
// against it, then the transients are aligned and positions that still stand out are dropped.
// Last, sample, pitch, alignment and match gain are written back to the regions. The pans found
// here serve the measuring only; region.pan is left to placeOnStage, which therefore has to come
// after.
void matchAlternates (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut)
{
    struct Chosen
    {
        AlternateCandidate candidate;
        double pan = 0.0;
        int alignFrames = 0;
        // The gain that brings this position's strike to the first one's; empty when it has no
        // match, which makes shapeVelocity level it by its own measured strike.
        std::optional<double> matchDb;
        bool matches = true; // false: no candidate matched, it is levelled on its first hitLevelMs alone
    };

    // The measures a position is matched on, in dB, and how far each may stray (StrokeMatch).
    using Measured = std::tuple<std::vector<double>, StrokeMeasures, double>;
    std::map<std::tuple<size_t, int, int, double, int>, Measured> measured; // each way a file is played is measured once
    const auto measure = [&] (const AlternateCandidate& c, int note, double pan, int offset) {
        const auto& result = results[c.sampleIndex];
        auto form = formOf (c);
        form.offset = offset;
        const auto stroke = playedStroke (result, form, pan, cut);
        std::vector<double> m { stroke.peakDb, stroke.first10msDb, stroke.first100msDb };
        if (ringsOn (note))
            m.push_back (playedLoudness (result, formOf (c), pan));
        // And as a session at the other common rate plays it, where every file is interpolated
        // (at the stored rate only the detuned ones are): one gain must hold at both.
        auto other = form;
        // A lower session rate needs more file frames per output frame: 48000 over 44100 raises
        // the ratio by 1.088. Transient frames from this stroke count at that other rate.
        other.pitchRatio *= cut.storedRate / StrokeMatch::otherSessionRate;
        const auto otherStroke = playedStroke (result, other, pan, cut);
        for (auto db : { otherStroke.peakDb, otherStroke.first10msDb, otherStroke.first100msDb })
            m.push_back (db);
        return std::make_tuple (m, stroke, otherStroke.transientFrames);
    };
    const auto measuresOf = [&] (const AlternateCandidate& c, int note, double pan, int offset) -> const Measured& {
        // The note counts only through ringsOn, so the key holds that instead, and notes alike in
        // it share entries. Adding to a std::map doesn't move its entries, so the returned
        // reference stays valid while others are measured.
        const auto key = std::make_tuple (c.sampleIndex, c.pitchCents, ringsOn (note) ? 1 : 0, pan, offset);
        auto found = measured.find (key);
        if (found == measured.end())
            found = measured.emplace (key, measure (c, note, pan, offset)).first;
        return found->second;
    };
    const auto halfWidths = [] (int note) {
        // Same order and length as the measures above, with wholeHitDb present under the same
        // condition; fit and the checks below pair the two lists by index.
        std::vector<double> halfWidth { StrokeMatch::peakDb, StrokeMatch::first10msDb, StrokeMatch::first100msDb };
        if (ringsOn (note))
            halfWidth.push_back (StrokeMatch::wholeHitDb);
        for (auto width : { StrokeMatch::peakDb, StrokeMatch::first10msDb, StrokeMatch::first100msDb })
            halfWidth.push_back (width);
        return halfWidth;
    };
    // The least s at which one gain puts every measure within s x its half-width of the layer's,
    // and that gain.
    const auto fit = [&halfWidths] (int note, const std::vector<double>& own, const std::vector<double>& other) {
        const auto halfWidth = halfWidths (note);
        std::vector<double> d;
        for (size_t k = 0; k < own.size(); ++k)
            d.push_back (other[k] - own[k]);
        if (! std::all_of (d.begin(), d.end(), [] (double x) { return std::isfinite (x); }))
            return std::make_pair (std::numeric_limits<double>::infinity(), 0.0);
        // Two measures can share a gain only when their differences lie no further apart than s
        // times both half-widths together, so the worst pair sets s. Differences of 3 and 1 dB
        // with half-widths of 1 give s = 2 / 2 = 1; the loop below then narrows the gain to -2 dB,
        // which leaves +1 and -1.
        double s = 0.0;
        for (size_t j = 0; j < d.size(); ++j)
            for (size_t k = 0; k < d.size(); ++k)
                s = std::max (s, (d[j] - d[k]) / (halfWidth[j] + halfWidth[k]));
        double low = -std::numeric_limits<double>::infinity(), high = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < d.size(); ++k)
        {
            low = std::max (low, -d[k] - s * halfWidth[k]);
            high = std::min (high, -d[k] + s * halfWidth[k]);
        }
        return std::make_pair (s, (low + high) / 2.0);
    };

    const auto correlationFrames = (int) std::lround (cut.storedRate * StrokeMatch::correlationMs / 1000.0);
    // A later transient can only be lined up by skipping part of its pre-roll, never its onset.
    const auto skippable = std::floor (cut.storedRate * cut.preRollMs / 1000.0) - 1.0;
    std::vector<std::vector<Chosen>> chosenByRun;
    std::map<int, std::pair<int, int>> unmatchedByNote; // positions without a matching layer, of all
    std::map<int, std::pair<int, int>> droppedByNote;   // positions left out, of all
    for (const auto& run : kit.runs)
    {
        std::vector<Chosen> chosen { { run.own, seatPan (run.note, results[run.own.sampleIndex], formOf (run.own)), 0, std::nullopt, true } };
        // The first position is the yardstick for all others, measured at its own pan and without
        // alignment. Its strays are zeros because it is compared with itself.
        const auto [ownMeasures, ownStroke, ownOtherTransient] = measuresOf (run.own, run.note, chosen.front().pan, 0);
        std::vector<StrokeMeasures> chosenStrokes { ownStroke };
        const auto halfWidth = halfWidths (run.note);
        // Each chosen position's measures against the layer's, at the gain that matches it.
        std::vector<std::vector<double>> chosenStrays { std::vector<double> (ownMeasures.size(), 0.0) };
        for (const auto& list : run.candidates)
        {
            // Each candidate's shortfall: how far beyond the match its stroke, the brightness of
            // all positions with it and its likeness to a chosen one go (1 = at the limit).
            // Preferred: the nearest other recording that matches; then, while no other recording
            // plays the run, the layer itself at another pitch, when it matches and does not repeat
            // its waveform (its transient and brightness are the layer's). A position nothing
            // matches is left out once the run alternates: fewer positions rather than a limp or
            // a late stroke. Only a run with no second position at all keeps the nearest that does
            // not repeat a waveform, as it strikes, levelled on its first hitLevelMs.
            const auto hasOther = std::any_of (chosen.begin() + 1, chosen.end(), [&run] (const Chosen& x) {
                return x.candidate.sampleIndex != run.own.sampleIndex;
            });
            double bestRank = std::numeric_limits<double>::infinity();
            const AlternateCandidate* pick = nullptr;
            StrokeMeasures pickStroke;
            std::vector<double> pickStrays;
            bool pickMatches = false;
            for (const auto& c : list)
            {
                if (std::any_of (chosen.begin(), chosen.end(), [&c] (const Chosen& x) { return x.candidate == c; }))
                    continue;
                const auto pan = seatPan (run.note, results[c.sampleIndex], formOf (c));
                auto [measures, stroke, otherTransient] = measuresOf (c, run.note, pan, 0);
                // Measured from where it will start: a later transient skips part of its pre-roll.
                if (const auto later = stroke.transientFrames - ownStroke.transientFrames; later > 0.0 && later <= skippable)
                    std::tie (measures, std::ignore, otherTransient) = measuresOf (c, run.note, pan, (int) std::lround (later * formOf (c).pitchRatio));
                // At the other rate the transients must land together too, where the quarter of
                // the peak may fall on another cycle of a slow attack.
                const auto otherApart = std::abs (otherTransient - ownOtherTransient) / StrokeMatch::otherSessionRate * 1000.0;
                double brightest = stroke.centroidHz, dullest = stroke.centroidHz, likeness = 0.0;
                double earliest = stroke.transientFrames, latest = stroke.transientFrames;
                for (const auto& other : chosenStrokes)
                {
                    brightest = std::max (brightest, other.centroidHz);
                    dullest = std::min (dullest, other.centroidHz);
                    earliest = std::min (earliest, other.transientFrames);
                    latest = std::max (latest, other.transientFrames);
                    likeness = std::max (likeness, strokeCorrelation (stroke, other, correlationFrames));
                }
                const auto repeats = likeness >= StrokeMatch::correlation;
                // How far apart, at their gains, it and each chosen position strike, against twice
                // the half-widths (what a drummer would hear).
                const auto gain = fit (run.note, ownMeasures, measures).second;
                std::vector<double> strays;
                double apart = std::isfinite (gain) ? 0.0 : std::numeric_limits<double>::infinity();
                for (size_t k = 0; k < measures.size(); ++k)
                {
                    strays.push_back (measures[k] + gain - ownMeasures[k]);
                    for (const auto& other : chosenStrays)
                        apart = std::max (apart, std::abs (strays.back() - other[k]) / (2.0 * halfWidth[k]));
                }
                // A much softer layer raised that far would reach the most a region's gain gives.
                if (! std::isfinite (apart) || gain > StrokeMatch::mostRaiseDb
                    || std::any_of (strays.begin(), strays.end(), [] (double x) { return ! std::isfinite (x); }))
                    apart = std::numeric_limits<double>::infinity();
                // Each term is scaled so that 1 is its limit, and the largest decides. Brightness
                // is compared as a ratio on a log scale: at the limit it gives 1, at the limit's
                // square root 0.5. Transients too far apart to be aligned give 2, a plain failure,
                // and a repeated waveform adds 100, so neither can match whatever the other terms
                // say.
                const auto shortfall = std::max ({ apart / StrokeMatch::accept,
                                                   std::log (brightest / std::max (1.0, dullest)) / std::log (StrokeMatch::brightness),
                                                   latest - earliest > skippable ? 2.0 : 0.0,
                                                   otherApart / StrokeMatch::transientMs })
                                     + (repeats ? 100.0 : 0.0);
                const auto self = c.sampleIndex == run.own.sampleIndex;
                const auto matches = shortfall <= 1.0;
                // The lowest rank wins, and an infinite one can't be picked. 0 is another
                // recording that matches, 1 the layer itself when it matches and no other
                // recording plays yet. The rest apply only while the run has one position: from 2
                // for other recordings in list order, so the fourth entry gets 2.003, from 500 for
                // those that repeat a waveform, from 1000 for the layer itself.
                const auto rank = matches && ! self ? 0.0
                                : matches           ? (hasOther ? std::numeric_limits<double>::infinity() : 1.0)
                                : chosen.size() > 1 ? std::numeric_limits<double>::infinity()
                                : self              ? 1000.0 + shortfall
                                : repeats           ? 500.0 + shortfall
                                                    : 2.0 + 0.001 * (double) (&c - list.data());
                if (rank < bestRank)
                {
                    bestRank = rank;
                    pick = &c;
                    pickStroke = stroke;
                    pickStrays = strays;
                    pickMatches = matches;
                }
                if (bestRank == 0.0)
                    break; // the nearest matching recording
            }
            auto& dropped = droppedByNote[run.note];
            ++dropped.second;
            if (pick == nullptr && chosen.size() > 1)
            {
                ++dropped.first;
                continue;
            }
            // Reached only while the run has a single position, when every candidate was skipped
            // or ranked infinite. The last entry is the layer itself, detuned; it stays marked as
            // unmatched.
            if (pick == nullptr)
                pick = &list.back();
            auto& count = unmatchedByNote[run.note];
            count.first += pickMatches ? 0 : 1;
            ++count.second;
            chosen.push_back ({ *pick, seatPan (run.note, results[pick->sampleIndex], formOf (*pick)), 0, std::nullopt, true });
            chosen.back().matches = pickMatches;
            chosenStrokes.push_back (pickStroke);
            if (pickMatches)
                chosenStrays.push_back (pickStrays);
        }

        // Repeats because dropping a position can change the earliest and latest transient and
        // with them every alignment. Each pass either leaves the loop or removes one position, and
        // two positions are enough to leave, so it ends.
        for (;;)
        {
            // Every transient at one moment, as far as skipping part of a pre-roll (never an onset)
            // can move it: the later ones skip up to that much.
            std::vector<double> transients;
            for (const auto& c : chosen)
                transients.push_back (std::get<1> (measuresOf (c.candidate, run.note, c.pan, 0)).transientFrames);
            const auto earliest = *std::min_element (transients.begin(), transients.end());
            const auto latest = *std::max_element (transients.begin(), transients.end());
            // Transients at 480, 500 and 460 with 479 frames to skip meet at 460, so at a ratio of
            // 1 the starts move by 20, 40 and 0. When the spread is too wide, 100 to 700, the
            // moment is 221: the latest skips its full 479 and the earliest, which can't be
            // delayed, stays at 0.
            const auto moment = std::max (earliest, latest - skippable);
            for (size_t i = 0; i < chosen.size(); ++i)
                chosen[i].alignFrames = std::max (0, (int) std::lround ((transients[i] - moment) * formOf (chosen[i].candidate).pitchRatio));

            // Where each matched position then strikes against the first, at its gain (at either
            // rate a start a few frames later can move a sharp peak); one that strays beyond the
            // match from another is left out while two positions remain.
            std::vector<std::vector<double>> strays;
            std::vector<double> otherTransients;
            std::vector<size_t> matched;
            // Measured again with the new starts, since the candidates were judged before all
            // positions were aligned together. The gains found here are the ones stored.
            const auto [first, firstStroke, firstOther] = measuresOf (chosen.front().candidate, run.note, chosen.front().pan, chosen.front().alignFrames);
            chosen.front().matchDb = 0.0;
            for (size_t i = 0; i < chosen.size(); ++i)
            {
                if (! chosen[i].matches)
                    continue;
                const auto [measures, stroke, other] = measuresOf (chosen[i].candidate, run.note, chosen[i].pan, chosen[i].alignFrames);
                if (i > 0)
                    chosen[i].matchDb = fit (run.note, first, measures).second;
                strays.emplace_back();
                for (size_t k = 0; k < measures.size(); ++k)
                    strays.back().push_back (measures[k] + *chosen[i].matchDb - first[k]);
                otherTransients.push_back (other);
                matched.push_back (i);
            }
            size_t worst = 0;
            double worstApart = 0.0;
            // a starts at 1, so the first position is compared but never named as the worst.
            // Values that aren't finite count as the largest number and so go first. matched holds
            // indices into chosen, which is what the erase below needs.
            for (size_t a = 1; a < matched.size(); ++a)
                for (size_t b = 0; b < matched.size(); ++b)
                {
                    double apart = std::abs (otherTransients[a] - otherTransients[b]) / StrokeMatch::otherSessionRate * 1000.0 / (2.0 * StrokeMatch::transientMs);
                    for (size_t k = 0; k < halfWidth.size(); ++k)
                        apart = std::max (apart, std::abs (strays[a][k] - strays[b][k]) / (2.0 * halfWidth[k]));
                    if (! std::isfinite (apart) || apart > worstApart)
                    {
                        worstApart = std::isfinite (apart) ? apart : std::numeric_limits<double>::max();
                        worst = matched[a];
                    }
                }
            if (worstApart <= StrokeMatch::placed || chosen.size() <= 2)
                break;
            chosen.erase (chosen.begin() + (std::ptrdiff_t) worst);
            ++droppedByNote[run.note].first;
        }
        chosenByRun.push_back (std::move (chosen));
    }

    for (const auto& [note, count] : unmatchedByNote)
        if (count.first > 0)
            kit.remarks.add ("note " + juce::String (note) + ": " + juce::String (count.first) + " of " + juce::String (count.second)
                             + " alternate positions have no layer that strikes like theirs; the nearest plays, levelled as before");
    for (const auto& [note, count] : droppedByNote)
        if (count.first > 0)
            kit.remarks.add ("note " + juce::String (note) + ": " + juce::String (count.first) + " of " + juce::String (count.second)
                             + " alternate positions left out: no other layer strikes like theirs");

    // A position left out plays no region; the ones kept are numbered 1.. in order.
    kit.regions.erase (std::remove_if (kit.regions.begin(), kit.regions.end(),
                                       [&chosenByRun] (const PlannedRegion& region) {
                                           return region.run >= 0 && (size_t) region.sequence > chosenByRun[(size_t) region.run].size();
                                       }),
                       kit.regions.end());
    for (auto& region : kit.regions)
    {
        if (region.run < 0)
            continue;
        // The sequence number now means the place among the positions kept: when the planned
        // second of three was dropped, regions numbered 2 take the third's choice and those
        // numbered 3 are already gone. The choice holds for all bands of the run.
        const auto& c = chosenByRun[(size_t) region.run][(size_t) region.sequence - 1];
        region.sampleIndex = c.candidate.sampleIndex;
        region.pitchCents = c.candidate.pitchCents;
        region.alignFrames = c.alignFrames;
        region.matchDb = c.matchDb;
    }
}

// Finds the pan that the plug-in's law turns into this level difference: 3 dB gives about 0.5,
// because the far side then has half the power. 0 dB gives 0.
double panForSideDb (double sideDb)
{
    // Only the far side is lowered: by sideDb on the left to move right, on the right to move left.
    const auto far = 1.0 - std::pow (10.0, -std::abs (sideDb) / 10.0);
    return sideDb >= 0.0 ? far : -far;
}

// Replaces the pan taken from the source kit by one measured on the recording that will play. It
// needs the final sample and pitch of each region, and shapeVelocity needs its pans, so it belongs
// between the two.
void placeOnStage (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut)
{
    for (auto& region : kit.regions)
        region.pan = seatPan (region.note, results[region.sampleIndex], energyForm (region, cut));
}

// Sets gainDb of every region so that each band, averaged over its alternates, lands on the note's
// loudness curve. Each band gets a target at its top, then the strike and loudness of each
// alternate, then one common gain minus each strike. It reads pan, matchDb and alignFrames, so
// those have to be final.
void shapeVelocity (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut)
{
    const auto normalized = kit.plan->normalizedVelocity;

    // The alternates of each band, by note and velocity range.
    std::map<std::tuple<int, int, int>, std::vector<PlannedRegion*>> bands;
    // The pointers stay valid because no region is added or removed here. Regions arrive in
    // planned order, so a band's first entry is position 1, which the matched strikes below refer
    // to.
    for (auto& region : kit.regions)
        bands[{ region.note, region.low, region.high }].push_back (&region);

    // Averages power, not decibels: 0 and -10 dB give 0.55 of full power, -2.6 dB rather than -5.
    const auto powerMeanDb = [] (const std::vector<double>& levels) {
        double sum = 0.0;
        for (auto db : levels)
            sum += std::pow (10.0, db / 10.0);
        return 10.0 * std::log10 (sum / (double) levels.size());
    };

    for (auto& [key, band] : bands)
    {
        const auto [note, low, high] = key;

        // Inside a band the engine's law rises at a slope of its own (20 or 10 dB a decade),
        // from the gain at the band's top. The line is drawn through the whole cell, centred on
        // the curve, so a band cut short by a layer border plays on the same line and kits that
        // share a law play each velocity alike, whatever their layers.
        const auto& cell = velocityCellOf (high);
        const auto slopeDb = [normalized] (int v) { return (normalized ? 20.0 : 10.0) * std::log10 ((double) v); };
        // Through the curve at the cell's top, the line stays above it down to the bottom, by
        // strayDb there at most: it is lowered by half of that.
        const auto strayDb = slopeDb (cell.low) - slopeDb (cell.high) - VelocityShape::curveDb (cell.low) + VelocityShape::curveDb (cell.high);
        // Curve values count from velocity 127. The last two terms move down the line from the
        // cell's top to the band's and cancel out when both are the same.
        const auto lineAtTopDb = pieceLoudnessFor (note) + VelocityShape::curveDb (cell.high) - VelocityShape::curveDb (127) - strayDb / 2.0
                               + slopeDb (high) - slopeDb (cell.high);
        // The engine plays the band's top at full gain ("normalized": at top / 127).
        const auto lawAtTopDb = normalized ? 20.0 * std::log10 (high / 127.0) : 0.0;

        // Each alternate's loudness in a groove and its strike, at unity gain. A cymbal's strike is
        // its ringing.
        // Alternates matched at the stroke (matchAlternates) strike as the first position does, raised
        // by their match.
        std::vector<double> loudness, strike, excess;
        for (const auto* region : band)
        {
            const auto& result = results[region->sampleIndex];
            loudness.push_back (playedLoudness (result, energyForm (*region, cut), region->pan));
            // The final gain is the band's gain minus the strike, so subtracting matchDb here ends
            // up adding it to the first position's gain. The first has no earlier strike to refer
            // to and is measured.
            if (region->matchDb.has_value() && ! strike.empty())
                strike.push_back (strike.front() - *region->matchDb);
            else
                strike.push_back (ringsOn (note) ? loudness.back() : playedLevelDb (result, playedForm (*region, cut), region->pan, cut));
            excess.push_back (loudness.back() - strike.back());
        }
        const auto allFinite = std::all_of (excess.begin(), excess.end(), [] (double x) { return std::isfinite (x); });
        // Alternates matched on their strike; together on the curve.
        const auto bandGainDb = allFinite ? lineAtTopDb - lawAtTopDb - powerMeanDb (excess) : 0.0;

        for (size_t position = 0; position < band.size(); ++position)
        {
            auto& region = *band[position];
            // One alternate without a finite level leaves no usable mean, so the whole band goes
            // to the floor of -60 dB.
            auto gainDb = allFinite ? bandGainDb - strike[position] : -60.0;
            if (gainDb < -60.0 || gainDb > 12.0)
            {
                // The softest velocities reach the floor first; that is expected and not worth a line each.
                if (gainDb > 12.0 || region.high > VelocityShape::floorVelocity)
                    kit.remarks.add ("note " + juce::String (region.note) + " " + kit.samples[region.sampleIndex].sourceFile
                                     + " at velocity " + juce::String (region.high) + ": gain " + number (gainDb, 2)
                                     + " dB limited to -60..+12 dB");
                gainDb = juce::jlimit (-60.0, 12.0, gainDb);
            }
            region.gainDb = gainDb;
        }
    }
}

// Expects groove figures measured with the shaped gains but without headroom, which is added here.
// It only records levels: gainDb stays as it is, and headroomDb goes to the manifest as a field of
// its own.
void applyLoudness (KitBuild& kit, const std::vector<SampleResult>& results, double grooveLufsAtUnity, double grooveTruePeakAtUnityDb)
{
    // The headroom scales every region alike, so the groove's levels move by exactly that much.
    kit.headroomDb = LibraryConstants::headroomDb;
    kit.grooveLufs = grooveLufsAtUnity + kit.headroomDb;
    kit.grooveTruePeakDb = grooveTruePeakAtUnityDb + kit.headroomDb;

    kit.loudestPeakDb = -std::numeric_limits<double>::infinity();
    // Velocity 127 stands for the hardest hit, so other regions are passed over. With a headroom
    // of -6 dB, a recording peaking at -1 dB with a gain of 4 counts as -3.
    for (const auto& region : kit.regions)
        if (region.high == 127)
            kit.loudestPeakDb = std::max (kit.loudestPeakDb, results[region.sampleIndex].peakDb + region.gainDb + kit.headroomDb);
}

// Returns an empty text when all levels are within their limits, otherwise every problem found,
// joined by semicolons. The edges differ: a groove exactly at the tolerance or a hit exactly at
// its limit passes, a true peak exactly at its limit doesn't.
juce::String levelProblems (const KitBuild& kit)
{
    juce::StringArray problems;
    if (! std::isfinite (kit.grooveLufs))
        problems.add ("the demo groove is silent");
    else if (std::abs (kit.grooveLufs - kitLevels::grooveLufs) > kitLevels::grooveToleranceLu)
        problems.add ("the demo groove plays at " + juce::String (kit.grooveLufs, 1) + " LUFS, more than "
                      + juce::String (kitLevels::grooveToleranceLu, 1) + " LU from " + juce::String (kitLevels::grooveLufs, 1)
                      + " LUFS");
    if (kit.loudestPeakDb > kitLevels::loudestHitAtMostDb)
        problems.add ("a full-velocity hit peaks at " + juce::String (kit.loudestPeakDb, 1) + " dBFS, above "
                      + juce::String (kitLevels::loudestHitAtMostDb, 0) + " dBFS");
    if (kit.grooveTruePeakDb >= kitLevels::grooveTruePeakBelowDb)
        problems.add ("the demo groove peaks at " + juce::String (kit.grooveTruePeakDb, 1) + " dBTP, not below "
                      + juce::String (kitLevels::grooveTruePeakBelowDb, 0) + " dBTP");
    return problems.joinIntoString ("; ");
}

// Writes the JSON piece by piece, which fixes the order of the keys and the decimals. cut must
// hold the settings the samples were cut with, because the offsets are computed from its stored
// rate and pre-roll.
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
        // This and the other conditional keys are written only when they say something; an offset
        // or pitch of 0 is left out.
        if (r.chokeGroup != 0)
            text << ", \"choke\": " << r.chokeGroup;
        if (r.chokesGroup.has_value())
            text << ", \"chokes\": " << *r.chokesGroup;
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
