// rumblet_kitconvert: builds Rumblet's Content folder (the four catalog kits) from the acoustic
// drum kits in Debian's hydrogen-drumkits, hydrogen-data and avldrums.lv2-soundfont packages, with
// the General MIDI percussion of fluid-soundfont-gm.
#include "kitconvert/GrooveLevel.h"
#include "kitconvert/HydrogenKit.h"
#include "kitconvert/KitBuilder.h"
#include "kitconvert/KitPlans.h"
#include "kitconvert/LibraryCheck.h"
#include "kitconvert/Loudness.h"
#include "kitconvert/Provenance.h"
#include "kitconvert/SampleConversion.h"
#include "kitconvert/SoundFont.h"
#include "kitconvert/SoundFontKit.h"
#include "library/ContentLoader.h"
#include "library/KitCatalog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>

namespace kitconvert
{
namespace
{
// The rate the kits are levelled at: the demo's rate.
constexpr double grooveRate = 48000.0;

// The default for --source. The SoundFont folder below has no such option, so fonts are looked up
// there whatever --source says.
const juce::File defaultSourceRoot ("/usr/share/hydrogen/data/drumkits");
// Candidate packages for the lookup that finds where a Hydrogen kit came from. The fonts have
// their own list below, because they are looked up by file and not by kit folder.
const juce::StringArray sourcePackages { "hydrogen-drumkits", "hydrogen-data" };
const juce::File soundFontRoot ("/usr/share/sounds/sf2");
const juce::StringArray soundFontPackages { "avldrums.lv2-soundfont", "fluid-soundfont-gm" };
// The General MIDI fonts' drum kit.
constexpr int drumBank = 128, drumProgram = 0;

// The extension alone, in either case, decides whether a lender is read as a font or as a Hydrogen
// kit folder, and which wording its provenance gets.
bool isSoundFontName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".sf2");
}

juce::File defaultContentFolder()
{
    // Asks the plug-in's own loader, so a run without arguments writes to the folder the plug-in
    // takes as its default.
    return rbl::ContentLoader::getDefaultContentFolder();
}

// The defaults stand until parseArguments overwrites them. It also turns an empty kit list into
// the full one, so run simply works through the list it is given.
struct Options
{
    juce::File contentFolder = defaultContentFolder();
    juce::File sourceRoot = defaultSourceRoot;
    std::vector<int> kits; // catalog indices; empty = all
    // At least one thread even if the CPU count comes back as 0. --jobs is held to 1..64, and text
    // that is not a number reads as 0 and so becomes 1.
    int threads = juce::jmax (1, juce::SystemStats::getNumCpus());
    bool verify = true;
    bool verbose = false;
    juce::File showSoundFont;                     // --show-sf2: list a font's presets and zones, convert nothing
    std::optional<SoundFontSelection> showPreset; // --preset: only this one
};

void printUsage()
{
    // Goes to standard output, also after a bad argument, where main has just written the error
    // itself to standard error.
    std::cout << "usage: rumblet_kitconvert [options] [ContentFolder]\n"
                 "\n"
                 "Builds Rumblet's sample library from the drum kits of the Debian packages\n"
                 "hydrogen-drumkits, hydrogen-data, avldrums.lv2-soundfont and fluid-soundfont-gm ("
                     + soundFontRoot.getFullPathName() + ").\n"
                                                         "ContentFolder defaults to\n"
                                                         "  "
              << defaultContentFolder().getFullPathName() << "\n"
                                                             "Kit folders already there are replaced; nothing else in the folder is touched.\n"
                                                             "\n"
                                                             "options:\n"
                                                             "  --source DIR   Hydrogen drumkits folder (default "
              << defaultSourceRoot.getFullPathName() << ")\n"
                                                        "  --kit ID       convert only this kit (live.studio, live.virtuosity, live.big-rusty,\n"
                                                        "                 live.unruly); may be repeated\n"
                                                        "  --jobs N       conversion threads (default: number of CPUs)\n"
                                                        "  --no-verify    skip reading the finished kits back\n"
                                                        "  --verbose      one line per sample file\n"
                                                        "  --show-sf2 F   list the presets and zones of the SoundFont 2 file F as the converter\n"
                                                        "                 reads it (or why it refuses it), and convert nothing\n"
                                                        "  --preset B:P   with --show-sf2: only preset B:P, and how long its printed zones play\n"
                                                        "  --help\n";
}

// Returns false (after printing why) when the arguments are not usable.
bool parseArguments (const juce::StringArray& args, Options& options)
{
    // Unusable arguments leave this function as std::invalid_argument, which main reports together
    // with the usage. Options may stand before or after the folder, and this flag catches a second
    // folder.
    bool haveFolder = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Taking a value moves the loop index on, so the value is not examined as an option
        // afterwards: `--kit --verbose` looks up a kit called --verbose. When nothing follows the
        // option, the error names the option.
        auto value = [&]() -> juce::String {
            if (i + 1 >= args.size())
                throw std::invalid_argument ((arg + " needs a value").toStdString());
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            // Leaves the program at once, so whatever follows --help is not looked at, while a bad
            // argument before it has already been reported as an error.
            printUsage();
            std::exit (0);
        }
        else if (arg == "--source")
            options.sourceRoot = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--kit")
        {
            // The lookup yields a catalog index or nothing. The index is what gets stored, and the
            // kits are later converted in the order they were named.
            const auto id = value();
            const auto index = rbl::KitCatalog::findIdentity (id);
            if (! index)
                throw std::invalid_argument (("unknown kit " + id).toStdString());
            options.kits.push_back (*index);
        }
        else if (arg == "--jobs")
            options.threads = juce::jlimit (1, 64, value().getIntValue());
        else if (arg == "--no-verify")
            options.verify = false;
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--show-sf2")
            options.showSoundFont = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--preset")
        {
            // Split at the first colon: 128:0 gives bank 128 and program 0. Because the text may
            // hold just digits and colons, a minus sign or a letter is refused before the numbers
            // are read; a side left empty reads as 0.
            const auto text = value();
            if (! text.containsOnly ("0123456789:") || ! text.containsChar (':'))
                throw std::invalid_argument (("--preset takes BANK:PROGRAM, got " + text).toStdString());
            options.showPreset = SoundFontSelection { text.upToFirstOccurrenceOf (":", false, false).getIntValue(),
                                                      text.fromFirstOccurrenceOf (":", false, false).getIntValue() };
        }
        else if (arg.startsWith ("-"))
            throw std::invalid_argument (("unknown option " + arg).toStdString());
        else if (! haveFolder)
        {
            // getChildFile takes an absolute path as it stands and resolves a relative one against
            // the working directory, so both forms work here and for --source and --show-sf2.
            options.contentFolder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
            haveFolder = true;
        }
        else
            throw std::invalid_argument ("more than one Content folder given");
    }

    // Tested after the loop because the two options may come in either order.
    if (options.showPreset && options.showSoundFont == juce::File())
        throw std::invalid_argument ("--preset needs --show-sf2");
    // With no --kit, the list becomes every index the plug-in's kit parameter offers, counted from
    // 0.
    if (options.kits.empty())
        for (int i = 0; i < rbl::params::kit.numChoices; ++i)
            options.kits.push_back (i);
    return true;
}

juce::String formatDb (double db)
{
    // A silent file or groove measures as minus infinity, which is spelled out here instead of
    // being left to the number formatting.
    return std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf");
}

juce::String describeLayout (const std::vector<SampleResult>& results)
{
    // The description itself is the key, so files with the same layout collapse into one count,
    // and the map's sorting keeps the order the same from run to run. Twelve alike files give, for
    // example, "12 x 44100 Hz stereo (source 44100 Hz 16-bit)".
    std::map<juce::String, int> layouts;
    for (const auto& r : results)
        ++layouts[juce::String ((int) r.sampleRate) + " Hz " + (r.channels == 1 ? "mono" : "stereo")
                  + " (source " + juce::String ((int) r.sourceRate) + " Hz " + juce::String (r.sourceBits) + "-bit)"];
    juce::StringArray parts;
    for (const auto& [layout, count] : layouts)
        parts.add (juce::String (count) + " x " + layout);
    return parts.joinIntoString (", ");
}

// Writes PROVENANCE.txt for one finished kit. lenderPackages must run parallel to kit.lenders, and
// results to kit.samples, since both are read by the same index. Call it once the levels are
// applied and the remarks gathered, because it prints the headroom, the groove's measured levels
// and the notes.
juce::String provenanceText (const KitBuild& kit, const PackageInfo& package, const std::vector<PackageInfo>& lenderPackages,
                             const CutSettings& cut, const std::vector<SampleResult>& results)
{
    juce::String text;
    text << "Rumblet kit \"" << kit.identity << "\" (" << kit.displayName << ")\n"
         << "=================================================================\n\n"
         << (kit.plan->soundFont ? "Made from preset 0:0 of the SoundFont \"" + juce::String (kit.plan->sourceKit)
                                 : "Made from the Hydrogen drum kit \"" + kit.source.folder.getFileName())
         << "\"";
    // The name from the kit's own description is added just where it says something the folder
    // name does not.
    if (! kit.plan->soundFont && kit.source.name.isNotEmpty() && kit.source.name != kit.source.folder.getFileName())
        text << " (\"" << kit.source.name << "\")";
    text << "\n";

    // An empty package name means the lookup found no installed package; the text then says so
    // instead of leaving a gap.
    if (package.package.isNotEmpty())
        text << "in the Debian package " << package.package << ", version " << package.version
             << " (source package " << package.sourcePackage << "),\n";
    else
        text << "(not found in an installed Debian package)\n";
    text << "installed at " << (kit.plan->soundFont ? soundFontRoot.getChildFile (kit.plan->sourceKit) : kit.source.folder).getFullPathName() << ".\n\n"
         << (kit.plan->soundFont ? juce::String()
                                 : "Author (drumkit.xml):  " + kit.source.author + "\n" + "Licence (drumkit.xml): " + kit.source.licence + "\n")
         << "Licence (Debian):      " << package.licenceName << "\n"
         << "The licence's full text is in LICENSE.txt beside this file.\n\n";

    if (package.filesParagraph.fields.size() > 0)
        text << "Copyright entry in " << package.copyrightFile.getFullPathName() << ":\n\n"
             << package.filesParagraph.text << "\n";

    // Pieces the kit lacks come from other kits of the packages, each file from one kit alone.
    for (size_t i = 0; i < kit.lenders.size(); ++i)
    {
        const auto& lender = kit.lenders[i];
        const auto& info = lenderPackages[i];
        // A borrowed font is unpacked into a staging folder that bears the font's file name, so
        // the folder name still ends in .sf2. The text below uses that name to point at the
        // installed font, since the staging path is gone when the run ends.
        const auto font = isSoundFontName (lender.folder.getFileName());
        text << (font ? "Pieces borrowed from preset " + juce::String (drumBank) + ":" + juce::String (drumProgram) + " (\"" + lender.name
                            + "\") of the SoundFont \""
                      : juce::String ("Pieces borrowed from the Hydrogen drum kit \""))
             << lender.folder.getFileName() << "\" (files marked [" << lender.folder.getFileName() << "] below)\n";
        if (info.package.isNotEmpty())
            text << "in the Debian package " << info.package << ", version " << info.version << ",\n";
        text << "installed at " << (font ? soundFontRoot.getChildFile (lender.folder.getFileName()) : lender.folder).getFullPathName() << ".\n"
             << (font ? juce::String()
                      : "Author (drumkit.xml):  " + lender.author + "\n" + "Licence (drumkit.xml): " + lender.licence + "\n")
             << "Licence (Debian):      " << info.licenceName << " (full text in LICENSE.txt)\n\n";
        // Hydrogen lenders supply recordings as files, but a font's files are rendered from its
        // zones, so the reader is told how they were made and how they are named.
        if (font)
            text << "Each file is a print of the font's zones for its key, as a sampler holding the key\n"
                 << "until the hit has died plays them: the sample within its offsets, looped as the zone\n"
                 << "loops, under the zone's volume envelope and lowpass filter; a stereo pair of zones\n"
                 << "(left and right samples) is one stereo file. Files are named by the font's sample\n"
                 << "numbers (\"-zoneN\": printed through zone N).\n\n";
        if (info.filesParagraph.fields.size() > 0)
            text << "Copyright entry in " << info.copyrightFile.getFullPathName() << ":\n\n"
                 << info.filesParagraph.text << "\n";
    }

    // The figures come from the cut settings and the velocity constants and follow them when they
    // change; the sentences around them do not, so a change to a conversion step needs a change
    // here too. Levels below the peak are stored as negative decibels and negated for print,
    // because the text already says "below".
    text << "Changes made to the recordings\n"
         << "------------------------------\n"
         << "- Converted to 24-bit FLAC at " << juce::String ((int) cut.storedRate) << " Hz with the original channel count;\n"
         << "  recordings at another rate were resampled with libsamplerate (SRC_SINC_BEST_QUALITY),\n"
         << "  those at that rate keep their sample values except at the two fades below. The\n"
         << "  unmodified recordings are in the package named above.\n"
         << "- Silence before each hit removed: every file starts " << juce::String (cut.preRollMs, 1)
         << " ms before it first reaches " << juce::String (cut.onsetThresholdDb, 0) << " dBFS\n"
         << "  (half its peak for files that never get that loud), with a fade-in over that time;\n"
         << "  a hit that starts sooner gets that much silence in front.\n"
         << "- The decayed tail removed once the level stays " << juce::String (-cut.tailBelowPeakDb, 0)
         << " dB below the file's peak (or below " << juce::String (cut.tailFloorDb, 0) << " dBFS),\n"
         << "  ending with a " << juce::String (cut.fadeOutMs, 0) << " ms fade-out; no file is longer than "
         << juce::String (cut.maxSeconds, 0) << " s. A kick, snare or tom recording that would fade out above\n"
         << "  " << juce::String (-cut.earlyEndDb, 0) << " dB below its peak continues with the tail of another layer of the same drum\n"
         << "  or, where none rings longer, with its own last stretch repeated as it decays (listed below).\n"
         << "- Mapped to General MIDI drum notes. Velocity ranges follow the Hydrogen layers, cut into\n"
         << "  narrow bands whose gains put every hit on one curve: " << juce::String (VelocityShape::curveDbPerDecade, 0)
         << " x log10 ((v + " << juce::String (VelocityShape::curveEase, 0) << ") / "
         << juce::String (127.0 + VelocityShape::curveEase, 0) << ") dB against\n"
         << "  the full-velocity hit. A band's level is the K-weighted energy of its whole hits as the\n"
         << "  plug-in plays them (start, pitch and pan included), averaged over its alternates: what it\n"
         << "  adds to a groove. Each piece plays at the loudness every Rumblet kit gives that piece.\n"
         << "  Pans put each piece where it sits from the drummer's seat, the same side in every kit.\n"
         << "- On the pieces a groove repeats (kick, snare, side stick, hi-hats, toms, cymbals), two or\n"
         << "  three alternates per band, played in turn: the layer itself, then the nearest layers that\n"
         << "  strike like it (peak, first 10 ms and first " << juce::String (cut.hitLevelMs, 0) << " ms at 48 and 44.1 kHz, brightness,\n"
         << "  transient; cymbals also their whole ringing), gain-matched to it there, each started where\n"
         << "  its transient lands with the others'. A position no layer matches is left out; only where\n"
         << "  no other layer matches at all, the layer itself plays, detuned by -" << VelocityShape::repeatDetuneCents << " and -"
         << 2 * VelocityShape::repeatDetuneCents << " cents.\n"
         << "  On cymbals the positions are detuned by -" << VelocityShape::ringLeadCents << ", -"
         << VelocityShape::ringLeadCents + VelocityShape::ringDetuneCents << " and -"
         << VelocityShape::ringLeadCents + 2 * VelocityShape::ringDetuneCents << " cents, so their ringing drifts apart between strokes.\n"
         << "- A piece the kit lacks is played by its nearest piece (listed below; a reused piece is\n"
         << "  retuned so fills still step).\n"
         << "- The headroom of every kit of the library, " << juce::String (kit.headroomDb, 1) << " dB, brings this kit's demo groove to "
         << formatDb (kit.grooveLufs) << " LUFS\n"
         << "  integrated (ITU-R BS.1770-4); its true peak is then " << formatDb (kit.grooveTruePeakDb)
         << " dBTP and no full-velocity hit peaks above " << formatDb (kit.loudestPeakDb) << " dBFS.\n\n";

    if (! kit.remarks.isEmpty())
    {
        text << "Notes\n-----\n";
        for (const auto& remark : kit.remarks)
            text << "- " << remark << "\n";
        text << "\n";
    }

    text << "Files\n-----\n";
    for (size_t i = 0; i < kit.samples.size(); ++i)
    {
        // Several velocity bands, and even several notes, can play one file. Each note is listed
        // once, however many regions on it use the sample.
        juce::StringArray notes;
        for (const auto& region : kit.regions)
            if (region.sampleIndex == i)
                notes.addIfNotAlreadyThere (juce::String (region.note));
        const auto& sample = kit.samples[i];
        // A negative lender index marks the kit's own recording; otherwise it is a position in
        // kit.lenders. The same choice decides which kit's madeFrom table is asked about the file,
        // as a file name means something only within its own kit.
        const auto& from = sample.lender >= 0 ? kit.lenders[(size_t) sample.lender] : kit.source;
        const auto madeFrom = from.madeFrom.find (sample.sourceFile);
        text << sample.file << " <- "
             << (sample.lender >= 0 ? "[" + kit.lenders[(size_t) sample.lender].folder.getFileName() + "] " : juce::String())
             << sample.sourceFile << (madeFrom != from.madeFrom.end() ? " (" + madeFrom->second + ")" : juce::String())
             << " (note " << notes.joinIntoString (", ")
             << "; " << juce::String ((double) results[i].frames / results[i].sampleRate, 3) << " s)\n";
    }
    return text;
}

// The kit's own licence, then each further licence a borrowed piece comes under.
juce::String licenceFileText (const PackageInfo& own, const std::vector<PackageInfo>& lenders)
{
    auto text = licenceText (own);
    // Starting the list with the kit's own licence means a lender under that same licence adds
    // nothing. addIfNotAlreadyThere returns true just for a new name, so two lenders sharing one
    // further licence bring its text in once. Licences are compared by name, not by text.
    juce::StringArray written { own.licenceName };
    for (const auto& lender : lenders)
        if (written.addIfNotAlreadyThere (lender.licenceName))
            text << "\n==== Borrowed pieces ====\n\n"
                 << licenceText (lender);
    return text;
}

bool writeText (const juce::File& file, const juce::String& text)
{
    // UTF-8 without a byte order mark and with plain line feeds, so the files have the same line
    // endings on whatever system wrote them. A failure comes back as false, and the caller decides
    // what to remove.
    return file.replaceWithText (text, false, false, "\n");
}

int showSoundFont (const juce::File& file, std::optional<SoundFontSelection> only)
{
    const auto font = readSoundFont (file, only);
    std::cout << file.getFullPathName() << ": " << (int) font.presets.size() << " presets, " << (int) font.samples.size() << " samples\n";
    for (const auto& preset : font.presets)
    {
        std::cout << "preset " << preset.bank << ":" << preset.program << " \"" << preset.name << "\", "
                  << (int) preset.zones.size() << " zones\n";
        // The first length is that of the stored sample, its frame count over its own rate. A zone
        // that is not plain is also rendered at its lowest key, to show how long it plays with its
        // loop and envelope; this takes real work for each such zone.
        for (const auto& z : preset.zones)
            std::cout << "  keys " << z.keyLow << "-" << z.keyHigh << " vel " << z.velocityLow << "-" << z.velocityHigh
                      << " \"" << font.samples[z.sample].name << "\" (" << z.instrument << ") root " << z.rootKey
                      << " tune " << z.tuneCents << " att " << z.attenuationDb << " dB pan " << z.pan
                      << " class " << z.exclusiveClass << " " << (int) font.samples[z.sample].sampleRate << " Hz "
                      << juce::String ((font.samples[z.sample].end - font.samples[z.sample].start) / font.samples[z.sample].sampleRate, 2) << " s"
                      << (z.print.plain() ? juce::String() : ", printed " + juce::String ((double) font.print (z, z.keyLow).size() / font.samples[z.sample].sampleRate, 2) + " s") << "\n";
    }
    return 0;
}

// Works in passes: plan the requested kits, convert their samples together, then level, describe
// and swap in one kit after another, and last read the finished kits back. Errors leave as
// exceptions; a return of 1 means the kits were written but a check failed. Kits swapped in before
// a later one fails stay in place.
int run (const Options& options)
{
    // Comes before anything touches the Content folder, so listing a font creates no folders.
    if (options.showSoundFont != juce::File())
        return showSoundFont (options.showSoundFont, options.showPreset);

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    // One set of settings serves the conversion, the manifests, the provenance text and the final
    // check. They must agree, because the check judges the files by the same limits they were cut
    // to.
    const CutSettings cut;

    if (! options.contentFolder.createDirectory())
        throw std::runtime_error (("Cannot create " + options.contentFolder.getFullPathName()).toStdString());

    // Kits are written beside their final place and swapped in only when complete. The staging
    // folder is laid out as a Content folder, so the plug-in's reader can play a kit there; the
    // samples of a SoundFont source are unpacked beside the kits, in .sources.
    const auto stagingRoot = options.contentFolder.getChildFile (".staging");
    // An earlier run that stopped midway may have left files here, and they would otherwise mix
    // with the new kits.
    stagingRoot.deleteRecursively();

    // These three lists grow together, one entry per requested kit. Position k is the k-th kit
    // asked for, not catalog index k: with a single --kit there is just position 0.
    std::vector<KitBuild> kits;
    std::vector<PackageInfo> packages;
    std::vector<std::vector<PackageInfo>> lenderPackages;
    // Shared across the kits of this run, so a font that several of them borrow from is printed
    // once.
    std::map<juce::String, SourceKit> lentFonts;
    for (auto index : options.kits)
    {
        // The catalog index is also the position in kitPlans(), so the plans must stand in catalog
        // order.
        const auto& plan = kitPlans()[(size_t) index];
        // For a font this is where its samples will be unpacked; for a Hydrogen kit it is the
        // installed folder, which is read in place.
        const auto folder = plan.soundFont ? stagingRoot.getChildFile (".sources").getChildFile (rbl::KitCatalog::identity (plan.catalogIndex))
                                           : options.sourceRoot.getChildFile (plan.sourceKit);

        // Lenders and the package entries for them are added in pairs, in the order the plan first
        // mentions them. The provenance text relies on the two having the same order.
        std::vector<SourceKit> lenders;
        lenderPackages.emplace_back();
        juce::StringArray lenderNames;
        // A null fromKit means the note uses the kit's own recordings. A lender named by several
        // notes is read at its first mention, because adding a name already in the list returns
        // false.
        for (const auto& mapping : plan.notes)
            if (mapping.fromKit != nullptr && lenderNames.addIfNotAlreadyThere (mapping.fromKit))
            {
                if (isSoundFontName (mapping.fromKit))
                {
                    // A font's drum kit, printed once for every kit that borrows from it.
                    const auto font = soundFontRoot.getChildFile (mapping.fromKit);
                    // The map creates an empty entry on first access, and its unset folder marks
                    // the font as not yet printed. The entry is then copied into the lenders, not
                    // moved, so the next kit that borrows from the font still finds it here.
                    auto& lent = lentFonts[mapping.fromKit];
                    if (lent.folder == juce::File())
                        lent = readSoundFontKit (font, drumBank, drumProgram, stagingRoot.getChildFile (".sources").getChildFile (mapping.fromKit));
                    lenders.push_back (lent);
                    lenderPackages.back().push_back (findFilePackageInfo (font, soundFontPackages, { "sf2/" + font.getFileName() }));
                    continue;
                }
                const auto lenderFolder = options.sourceRoot.getChildFile (mapping.fromKit);
                lenders.push_back (readHydrogenKit (lenderFolder));
                lenderPackages.back().push_back (findPackageInfo (lenderFolder, sourcePackages));
            }

        if (plan.soundFont)
        {
            const auto font = soundFontRoot.getChildFile (plan.sourceKit);
            // A font that makes up a whole kit is read from preset 0:0, unlike a lending font,
            // which uses the drum bank. The provenance text spells out 0:0 as well, so the two
            // must change together.
            kits.push_back (planKit (plan, readSoundFontKit (font, 0, 0, folder), std::move (lenders)));
            packages.push_back (findFilePackageInfo (font, soundFontPackages, { "sf2/" + font.getFileName() }));
        }
        else
        {
            kits.push_back (planKit (plan, readHydrogenKit (folder), std::move (lenders)));
            packages.push_back (findPackageInfo (folder, sourcePackages));
        }

        // A different package is no reason to stop: the kit is still built, and its provenance
        // names the package that was found.
        if (packages.back().package != plan.expectedPackage)
            std::cout << "warning: " << folder.getFullPathName() << " is not from " << plan.expectedPackage
                      << " (found: " << (packages.back().package.isEmpty() ? juce::String ("no package") : packages.back().package) << ")\n";
    }

    std::vector<juce::File> staging;
    std::vector<SampleJob> jobs;
    // Where each kit's jobs begin in the shared list. If the first kit has 120 samples and the
    // second 80, this holds 0 and 120, and the second kit's results are 120 to 199.
    std::vector<size_t> firstJob;
    for (const auto& kit : kits)
    {
        staging.push_back (stagingRoot.getChildFile (kit.identity));
        staging.back().deleteRecursively();
        if (! staging.back().createDirectory())
            throw std::runtime_error (("Cannot write into " + options.contentFolder.getFullPathName()).toStdString());

        firstJob.push_back (jobs.size());
        // One form per sample, in the order of kit.samples, worked out now because each job
        // carries its form into the conversion.
        const auto forms = playedForms (kit, cut);
        for (size_t i = 0; i < kit.samples.size(); ++i)
        {
            const auto& sample = kit.samples[i];
            jobs.push_back ({ sourceFileOf (kit, sample),
                              staging.back().getChildFile (sample.file), forms[i], sample.continuations, sample.continuesOwnTail });

            // Made here, once: two conversion threads creating the same folder race, and the
            // loser's mkdir fails.
            if (! jobs.back().destination.getParentDirectory().createDirectory())
                throw std::runtime_error (("Cannot write into " + staging.back().getFullPathName()).toStdString());
        }
    }

    // Removes the staging tree and nothing else, so kits already in the Content folder are left
    // alone. The failures tested below call it before they throw, as the exception itself would
    // leave the tree behind.
    auto cleanUp = [&stagingRoot] { stagingRoot.deleteRecursively(); };

    // The kits' jobs go in as one list, so the threads are not left idle at the end of each kit.
    // The results are read back by job index. One failed sample ends the run before any kit has
    // been replaced, and the first failure in the list is the one reported.
    const auto results = convertSamples (jobs, cut, options.threads);
    for (size_t i = 0; i < results.size(); ++i)
        if (! results[i].ok)
        {
            cleanUp();
            throw std::runtime_error (("Sample conversion failed: " + results[i].error).toStdString());
        }

    for (size_t k = 0; k < kits.size(); ++k)
    {
        auto& kit = kits[k];
        // Copies out this kit's share, so that kitResults[i] belongs to kit.samples[i] in
        // everything that follows.
        const std::vector<SampleResult> kitResults (results.begin() + (std::ptrdiff_t) firstJob[k],
                                                    results.begin() + (std::ptrdiff_t) (firstJob[k] + kit.samples.size()));
        const auto& folder = staging[k];

        // The level: every band on its piece's loudness, then the demo groove played through the
        // kit without headroom, to check it lands where the library's headroom should put it.
        matchAlternates (kit, kitResults, cut);

        // Pans are set before the velocity bands are shaped, since a band's level is taken from
        // its hits as they are played, with start, pitch and pan included.
        placeOnStage (kit, kitResults, cut);
        shapeVelocity (kit, kitResults, cut);
        // Gathers the distinct rates of the kit's own recordings, in ascending order. Borrowed
        // files are passed over, because their rates say nothing about the source this kit is
        // named after.
        for (size_t i = 0; i < kitResults.size(); ++i)
            if (const auto rate = (int) kitResults[i].sourceRate;
                kit.samples[i].lender < 0 && std::find (kit.sourceRates.begin(), kit.sourceRates.end(), rate) == kit.sourceRates.end())
                kit.sourceRates.push_back (rate);
        std::sort (kit.sourceRates.begin(), kit.sourceRates.end());
        // The groove is first measured without headroom. The manifest has to be on disk for that,
        // because the kit is loaded from the staging folder just as it would be from a Content
        // folder.
        kit.headroomDb = 0.0;
        if (! writeText (folder.getChildFile ("kit.json"), manifestText (kit, cut)))
        {
            cleanUp();
            throw std::runtime_error (("Cannot write into " + folder.getFullPathName()).toStdString());
        }
        LevelMeasure unity;
        try
        {
            // A failure here means the kit as written cannot be played, so the error is passed on
            // with the kit's identity in front; otherwise a run over several kits would not show
            // which one it was.
            unity = measureLevels (renderGroove (stagingRoot, kit.plan->catalogIndex, grooveRate), grooveRate);
        }
        catch (const std::exception& e)
        {
            cleanUp();
            throw std::runtime_error ((kit.identity + " does not load: " + juce::String (e.what())).toStdString());
        }
        // Takes the readings made at zero headroom. The manifest on disk still carries 0 dB at
        // this point, which is why kit.json is written a second time below.
        applyLoudness (kit, kitResults, unity.integratedLufs, unity.truePeakDb);
        // An empty text means the levels are within their limits. A kit outside them ends the run
        // here, while the previous version is still in place.
        if (const auto problems = levelProblems (kit); problems.isNotEmpty())
        {
            cleanUp();
            throw std::runtime_error ((kit.identity + " misses its level limits: " + problems).toStdString());
        }

        for (size_t i = 0; i < kitResults.size(); ++i)
        {
            // From here to the end of the loop the conversion's special cases become remarks. They
            // have to be added before the provenance text is built, which prints them as its
            // notes.
            const auto& r = kitResults[i];
            if (r.quietOnset)
                kit.remarks.add (kit.samples[i].sourceFile + " is quiet (peak " + formatDb (r.peakDb) + " dBFS): aligned on half its peak");
            if (r.hitLengthLimit)
                kit.remarks.add (kit.samples[i].sourceFile + " was cut to " + juce::String (cut.maxSeconds, 0) + " s");
            // A negative decay rate marks a tail that was extended with its own last stretch, and
            // its sign is dropped for print: -12.5 reads as "12.5 dB a second". Otherwise the text
            // stays empty, and the branches below test for that.
            const auto ownTail = r.ownTailDecayDbPerSecond < 0.0
                                   ? "its own last stretch, repeated as it decays (" + formatDb (-r.ownTailDecayDbPerSecond) + " dB a second)"
                                   : juce::String();
            // Three cases, tried in order: other layers carried the tail on, perhaps with the
            // file's own stretch after them; the own stretch did it alone; or nothing did. The
            // last is reported just where candidates existed and the end is still too loud. With a
            // limit of -40 dB, a file ending at -30 dB counts, as -30 is above -40.
            if (! r.continuedWith.isEmpty())
                kit.remarks.add (kit.samples[i].sourceFile + " ends " + formatDb (-r.endDb) + " dB below its peak; its tail continues with "
                                 + r.continuedWith.joinIntoString (", then ") + ", each from where it has decayed as far, at the level reached"
                                 + (ownTail.isNotEmpty() ? ", then with " + ownTail : juce::String())
                                 + (r.continuedEndDb > cut.earlyEndDb ? ", and still ends " + formatDb (-r.continuedEndDb) + " dB below it" : juce::String()));
            else if (ownTail.isNotEmpty())
                kit.remarks.add (kit.samples[i].sourceFile + " ends " + formatDb (-r.endDb) + " dB below its peak; no other layer rings longer, so its tail continues with "
                                 + ownTail);
            else if (r.endDb > cut.earlyEndDb && ! kit.samples[i].continuations.empty())
                kit.remarks.add (kit.samples[i].sourceFile + " ends " + formatDb (-r.endDb) + " dB below its peak, and no other layer continues it");
        }

        // kit.json now carries the final headroom and replaces the one written for measuring. The
        // writes stop at the first that fails, and the kit is then not swapped in.
        if (! writeText (folder.getChildFile ("kit.json"), manifestText (kit, cut))
            || ! writeText (folder.getChildFile ("PROVENANCE.txt"), provenanceText (kit, packages[k], lenderPackages[k], cut, kitResults))
            || ! writeText (folder.getChildFile ("LICENSE.txt"), licenceFileText (packages[k], lenderPackages[k])))
        {
            cleanUp();
            throw std::runtime_error (("Cannot write into " + folder.getFullPathName()).toStdString());
        }

        std::cout << kit.identity << " <- " << kit.plan->sourceKit << " ("
                  << (packages[k].package.isEmpty() ? juce::String ("no package") : packages[k].package + " " + packages[k].version)
                  << ", " << packages[k].licenceName << "): " << (int) kit.regions.size() << " regions, "
                  << (int) kit.samples.size() << " files, " << describeLayout (kitResults)
                  << "; headroom " << juce::String (kit.headroomDb, 1) << " dB: demo groove " << formatDb (kit.grooveLufs)
                  << " LUFS, " << formatDb (kit.grooveTruePeakDb) << " dBTP; loudest full-velocity hit " << formatDb (kit.loudestPeakDb) << " dBFS\n";

        if (options.verbose)
        {
            for (size_t i = 0; i < kit.samples.size(); ++i)
            {
                const auto& r = kitResults[i];
                std::cout << "  " << kit.samples[i].file << ": " << juce::String ((double) r.sourceFrames / r.sampleRate, 3)
                          << " s -> " << juce::String ((double) r.frames / r.sampleRate, 3) << " s, peak "
                          << formatDb (r.peakDb) << " dBFS, onset " << juce::String (r.onsetMs, 2) << " ms"
                          << "\n";
            }
            for (const auto& remark : kit.remarks)
                std::cout << "  note: " << remark << "\n";
        }

        // Swap the finished kit in.
        const auto target = options.contentFolder.getChildFile (kit.identity);
        // The old kit is set aside under a dotted name and deleted after the new folder has taken
        // its place, so the samples are not gone before their replacement is there. A leftover of
        // that name from a stopped run is removed first. Staging lies inside the Content folder,
        // so the swap can be a rename instead of a copy.
        const auto retired = options.contentFolder.getChildFile ("." + kit.identity + ".old");
        retired.deleteRecursively();
        if (target.exists() && ! target.moveFileTo (retired))
        {
            cleanUp();
            throw std::runtime_error (("Cannot replace " + target.getFullPathName()).toStdString());
        }
        if (! folder.moveFileTo (target))
        {
            cleanUp();
            throw std::runtime_error (("Cannot create " + target.getFullPathName()).toStdString());
        }
        retired.deleteRecursively();
    }

    // Waits until the last kit is in place, because the later kits are still staged here while the
    // earlier ones are swapped in. The unpacked font samples go with it.
    stagingRoot.deleteRecursively();

    const auto convertedMs = juce::Time::getMillisecondCounterHiRes();
    std::cout << "Converted " << (int) kits.size() << " kits (" << (int) jobs.size() << " files) into "
              << options.contentFolder.getFullPathName() << " in " << juce::String ((convertedMs - startMs) / 1000.0, 1)
              << " s with " << options.threads << " threads\n";

    if (! options.verify)
        return 0;

    // A failed check does not end the loop, so one run reports the problems of every converted
    // kit. It does not undo anything either: the kits are already in place, and the failure shows
    // in the exit code.
    bool allOk = true;
    for (const auto& kit : kits)
    {
        // Reads the kit from its final folder, not from staging, so the swap is covered by the
        // check too.
        const auto check = checkKit (options.contentFolder, kit.plan->catalogIndex, cut);
        std::cout << "check " << kit.identity << ": " << (check.ok ? "ok" : "FAILED") << ", " << check.regions << " regions on "
                  << check.notes << " notes, " << check.files << " files, " << juce::String ((double) check.fileBytes / 1048576.0, 1)
                  << " MiB on disk, " << juce::String (check.decodedBytes) << " bytes decoded, longest "
                  << juce::String (check.longestSeconds, 2) << " s\n"
                  << "  regions per note: " << check.perNote << "\n";
        for (const auto& problem : check.problems)
            std::cout << "  problem: " << problem << "\n";
        allOk = allOk && check.ok;

        // Starts as true so that a build without the plug-in's reader, which returns an empty
        // text, does not count as a failure. The figures from the check above are handed over for
        // the reader's own to be compared with.
        bool readerOk = true;
        const auto loaded = loadWithPluginReader (options.contentFolder, kit.plan->catalogIndex, check, readerOk);
        if (loaded.isNotEmpty())
            std::cout << "  " << loaded << "\n";
        allOk = allOk && readerOk;
    }

    std::cout << "Total " << juce::String ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0, 1) << " s\n";
    return allOk ? 0 : 1;
}
} // namespace
} // namespace kitconvert

// Exit codes: 0 when the work is done, 1 when the run or a check failed, 2 when the arguments were
// not usable.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    // Starts at 1 to skip the program's name. Decoding as UTF-8 keeps folder names with accented
    // letters intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    kitconvert::Options options;
    try
    {
        // Parsing has its own try block so that a mistake on the command line brings up the usage,
        // while an error during conversion prints its message alone.
        kitconvert::parseArguments (args, options);
    }
    catch (const std::exception& e)
    {
        std::cerr << "rumblet_kitconvert: " << e.what() << "\n\n";
        kitconvert::printUsage();
        return 2;
    }

    try
    {
        return kitconvert::run (options);
    }
    catch (const std::exception& e)
    {
        std::cerr << "rumblet_kitconvert: " << e.what() << "\n";
        return 1;
    }
}
