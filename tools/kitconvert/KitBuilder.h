#pragma once

#include "kitconvert/HydrogenKit.h"
#include "kitconvert/KitPlans.h"
#include "kitconvert/SampleConversion.h"

#include "library/LibraryConfig.h"

#include <cmath>
#include <optional>
#include <vector>

namespace kitconvert
{
// What every manifest states is the plug-in reader's own demand.
struct LibraryConstants
{
    static constexpr int formatVersion = rbl::manifestFormatVersion;
    static constexpr const char* loudnessProfile = rbl::libraryLoudnessProfile;
    static constexpr const char* contentVersion = rbl::libraryContentVersion;
    static constexpr int regionLimit = rbl::maxKitRegions;
    // Every kit plays each piece at the loudness pieceLoudnessFor gives it, then lowers all by
    // one headroom, the same for every kit: levelled by piece, not on one groove, so any groove
    // plays as loud on each kit. The headroom puts the demo groove at kitLevels::grooveLufs
    // (LevelTargets.h); a kit that plays it more than kitLevels::grooveToleranceLu away is not
    // levelled like the others and fails, and so does one whose full-velocity hits or groove
    // peak above their ceilings there.
    static constexpr double headroomDb = -4.3;
};

// How loudness follows velocity: every piece plays curveDbPerDecade x log10 ((v + 6) / 133) dB
// against its full-velocity hit, whatever layers the source recorded (gain ~ velocity^2.2, eased
// at the bottom so velocity 1 still sounds, about 56 dB down, within the gains a region may have):
// a ghost note (37) about 21 dB below a backbeat (121), velocity 7 about 44 dB below 127, the
// range of a played kit.
struct VelocityShape
{
    static constexpr double curveDbPerDecade = 44.0;
    static constexpr double curveEase = 6.0;
    // Bands up to this velocity may need less than the -60 dB a region's gain goes down to (with
    // the square-root law, which plays a band's top at full gain, a quiet piece's soft bands do).
    static constexpr int floorVelocity = 16;
    static double curveDb (int velocity) { return curveDbPerDecade * std::log10 ((velocity + curveEase) / (127.0 + curveEase)); }
    // Velocities 1..127 are cut into cells no wider than this ratio of top to bottom, the same
    // cells in every kit, and each cell into bands where a layer border crosses it. Each band has
    // its own gain, so the engine's law inside a band strays from the curve by at most 0.27 dB
    // (a cell border steps by half a dB at most), and alike in every kit.
    static constexpr double bandRatio = 1.06;
    // Alternates: a layer plays itself, then its neighbouring layers matched to it at the stroke
    // (matchAlternates). They keep their pitch: the engine's linear interpolation would dull a
    // detuned hit's top octave, and a 44.1 kHz session, where every hit is interpolated, would
    // then hear the alternates apart. No start is moved inside the pre-roll any more: each
    // alternate's transient lands with the others'.
    static constexpr int sequenceLength = 3;
    static constexpr double startInPreRoll[sequenceLength] = { 0.0, 0.0, 0.0 };
    // Detunes go down, by one and two steps: a 44.1 kHz recording played higher would reach above
    // 22.05 kHz, where a 48 kHz session's images of interpolation are measured.
    static constexpr int repeatDetuneCents = 12; // when a layer has no neighbour to lend
    // Except on rides, whose low modes ring for seconds with the same phase after every stroke:
    // with a groove's exact timing, overlapping strokes would add up or cancel by the tempo.
    // Detuned alternates drift out of phase within a fraction of a second.
    static constexpr int ringDetuneCents = 20;
    // The first position too, by less, so every position is interpolated alike at any session rate
    // and one gain matches them at each.
    static constexpr int ringLeadCents = 6;
};

struct VelocityRun
{
    size_t layer = 0;
    int low = 1;
    int high = 127;
};

// The cells of VelocityShape, cut from 127 down, in ascending order (layer 0); every kit's bands
// lie inside them.
const std::vector<VelocityRun>& velocityCells();

// The cell that holds `velocity`.
const VelocityRun& velocityCellOf (int velocity);

// Splits a run of velocities where it crosses the borders of velocityCells(); the result is in
// ascending order and keeps the run's layer.
std::vector<VelocityRun> velocityBands (const VelocityRun& run);

// The layers (indices into the velocity-sorted layers) that play sequence positions 1..3 of
// layer `layer`, with their detune in cents.
struct Alternate
{
    size_t layer = 0;
    int cents = 0;
    double startInPreRoll = 0.0; // fraction of the pre-roll skipped
};
// `ringing`: neighbouring layers are detuned too, by -1 and -2 x VelocityShape::ringDetuneCents.
std::vector<Alternate> alternatesFor (size_t layer, size_t numLayers, bool ringing = false);

// Splits MIDI velocities 1..127 between the layers the way Hydrogen picks them (velocity / 127,
// first layer whose range holds it); a velocity in a gap between layers takes the nearest layer.
// The runs cover 1..127 without gaps or overlaps, in ascending order.
std::vector<VelocityRun> velocityRuns (const std::vector<SourceLayer>& layers);

// Converts Hydrogen's channel gains to the plug-in's pan (-1..+1, near side at unity) and the
// level the near side still loses.
struct PanSetting
{
    double pan = 0.0;
    double levelDb = 0.0;
};
PanSetting panFromChannelGains (double leftGain, double rightGain);

struct PlannedRegion
{
    size_t sampleIndex = 0; // into KitBuild::samples
    int note = 0;
    int low = 1;
    int high = 127;
    int sequence = 1;
    int chokeGroup = 0;
    std::optional<int> chokesGroup; // the group a stroke fades when not its own ("chokes")
    double startInPreRoll = 0.0;
    int alignFrames = 0;           // skipped as well (never past the onset), so its transient lands with its alternates'
    int run = -1;                  // into KitBuild::runs: the alternates it was chosen from
    std::optional<double> matchDb; // its gain against the first position's, matched at the stroke
    double baseGainDb = 0.0;       // instrument volume, gain and pan loss (reported; pieces are levelled alike)
    double gainDb = 0.0;
    double pan = 0.0;
    int pitchCents = 0;
};

struct AlternateCandidate
{
    size_t sampleIndex = 0;
    int pitchCents = 0;

    bool operator== (const AlternateCandidate& other) const { return sampleIndex == other.sampleIndex && pitchCents == other.pitchCents; }
};

// One layer's alternation: the layer itself on position 1, and for each further position the
// recordings that may play it, nearest first, ending on the layer itself detuned (always taken
// when no other matches).
struct PlannedRun
{
    int note = 0;
    AlternateCandidate own;
    std::vector<std::vector<AlternateCandidate>> candidates; // positions 2..sequenceLength
};

struct PlannedSample
{
    juce::String sourceFile;               // as named in drumkit.xml
    juce::String file;                     // relative to the kit folder, e.g. "Audio/Kick-0.flac"
    int lender = -1;                       // index into KitBuild::lenders, or -1: the kit's own source
    std::vector<juce::File> continuations; // the same drum's other layers, louder first, for an early end
    bool continuesOwnTail = false;         // a drum: where no layer rings longer, its own tail is continued
};

struct KitBuild
{
    const KitPlan* plan = nullptr;
    juce::String identity;
    juce::String displayName;
    SourceKit source;
    std::vector<SourceKit> lenders;     // other kits that lend pieces this one lacks
    std::vector<PlannedSample> samples; // order of first use
    std::vector<PlannedRegion> regions; // ascending note, then velocity
    std::vector<PlannedRun> runs;       // of the notes that alternate
    double headroomDb = 0.0;
    double grooveLufs = 0.0; // the demo groove with the headroom applied
    double grooveTruePeakDb = 0.0;
    double loudestPeakDb = 0.0;   // highest sample peak a full-velocity hit reaches
    juce::StringArray remarks;    // substitutions and clamps worth reporting
    std::vector<int> sourceRates; // of the kit's own recordings, ascending; in the manifest for the checks
};

// Throws std::runtime_error when the source kit lacks an instrument the plan names. The lenders
// are the kits the plan's fromKit names, read beforehand.
KitBuild planKit (const KitPlan& plan, SourceKit source, std::vector<SourceKit> lenders = {});

// Where a sample is read from.
juce::File sourceFileOf (const KitBuild& kit, const PlannedSample& sample);

// How close an alternate must strike to its layer to play with it: at the gain that matches it,
// its peak, first 10 ms and first hitLevelMs (and, on cymbals, the whole hit), as sessions at the
// stored and the other common rate play them, within accept x twice these halves (what a drummer
// would hear between two hits) of every position already chosen; the brightness of the first
// hitLevelMs (its spectral centroid) of all the positions within this ratio, brightest to dullest.
struct StrokeMatch
{
    static constexpr double peakDb = 1.0, first10msDb = 0.75, first100msDb = 0.5, wholeHitDb = 0.5;
    static constexpr double brightness = 1.25;
    // Nor may it repeat another position's waveform: their first correlationMs correlate below this.
    static constexpr double correlation = 0.98;
    static constexpr double correlationMs = 40.0;
    static constexpr double accept = 0.85;              // with room for the session's own interpolation
    static constexpr double otherSessionRate = 44100.0; // matched there as well
    static constexpr double transientMs = 0.1;          // how far apart the transients may land there
    static constexpr double placed = 0.9;               // as accept, once every position has its start
    static constexpr double mostRaiseDb = 9.0;          // an alternate raised more than this against its layer does not match
};

// Chooses each alternating layer's positions 2..3 from its candidates (the nearest that match it
// at the stroke, see StrokeMatch; else the layer itself detuned), aligns the transients of all
// its positions, and gives each position its gain against the first (PlannedRegion::matchDb).
// Run before placeOnStage and shapeVelocity.
void matchAlternates (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut);

// The pan placeOnStage gives a file played on `note` in `form`.
double seatPan (int note, const SampleResult& result, const PlayedForm& form);

// Gives every region the pan that puts its file where its piece sits from the drummer's seat
// (seatSideDbFor), whatever side the recording took: a mono file is panned there, a stereo one
// turned towards it by the side it already has (its channels' energy as the engine plays it).
void placeOnStage (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut);

// The plug-in pan (near side at unity, far side at sqrt (1 - |pan|)) that moves a file's right
// against left energy by sideDb.
double panForSideDb (double sideDb);

// Gives every region the gain that puts its band on the velocity curve of its note, from the
// levels of the converted files (results in samples order) as the engine plays them. A band's
// loudness is the K-weighted energy of its whole hits, power-averaged over its alternates, which
// is what it adds to any groove that plays it, so a piece holds its level on any groove and in
// every kit; the alternates are matched to each other on their strike (first hitLevelMs),
// cymbals on their whole ringing. The engine's own law inside a band is "normalized" (v / 127)
// or the square root of v / band top; the gain centres the band on the curve.
void shapeVelocity (KitBuild& kit, const std::vector<SampleResult>& results, const CutSettings& cut);

// Gives the kit the library's headroom and works out the levels that result from the demo groove
// as the kit plays it without headroom (integrated loudness and true peak) and from the files
// (results in samples order).
void applyLoudness (KitBuild& kit, const std::vector<SampleResult>& results, double grooveLufsAtUnity, double grooveTruePeakAtUnityDb);

// Empty when the kit keeps the level limits of LibraryConstants, else what it breaks.
juce::String levelProblems (const KitBuild& kit);

// The start offsets are in frames of the stored files, which are all at cut.storedRate.
int startOffsetFrames (const PlannedRegion& region, const CutSettings& cut);

// How the engine plays the region's file at a session of the stored rate.
PlayedForm playedForm (const PlannedRegion& region, const CutSettings& cut);

// The form its whole-hit energy is measured in at conversion: without the transient alignment,
// which moves the start by a millisecond or two and the energy of a whole hit not measurably.
PlayedForm energyForm (const PlannedRegion& region, const CutSettings& cut);

// The forms each sample of the kit is played in (by samples order), for its SampleJob.
std::vector<std::vector<PlayedForm>> playedForms (const KitBuild& kit, const CutSettings& cut);
juce::String manifestText (const KitBuild& kit, const CutSettings& cut = {});
} // namespace kitconvert
