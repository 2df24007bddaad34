#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace kitconvert
{
// How every sample is cut. The same values for every kit keep the kits interchangeable: each file
// starts exactly preRollMs before it first reaches onsetThresholdDb, so a note's layers and the
// four kits all speak at the same moment after a note-on.
struct CutSettings
{
    double onsetThresholdDb = -40.0; // dBFS, common to every file
    double preRollMs = 1.0;          // kept (faded in) before the onset
    double tailBelowPeakDb = -60.0;  // the tail ends once the level stays this far below the peak
    double tailFloorDb = -84.0;      // ... or below this absolute level, whichever is higher
    double tailBlockMs = 5.0;        // level is followed in blocks of this length
    double fadeOutMs = 10.0;
    double hitLevelMs = 100.0;   // how long after the cut start a hit's level is measured
    double pieceLevelMs = 500.0; // its loudness, which levels a piece against the others: the
                                 // whole hit's energy as if struck every pieceLevelMs
    double maxSeconds = 30.0;    // the plug-in refuses longer files
    double earlyEndDb = -45.0;   // a recording that ends above this, against its peak, ends early
    double joinMs = 20.0;        // an early end crossfades into its continuation over this
    // A drum whose every layer ends early rings on as its own tail did: the last stretch of it
    // that repeats best (ownTailMinMs..ownTailMaxMs, so a ringing mode joins in phase) is played
    // again and again, each time lower by its decay over the last ownTailFitMs (at least
    // ownTailLeastDecayDbPerSecond), until it is far below the cut.
    double ownTailMinMs = 40.0, ownTailMaxMs = 160.0, ownTailFitMs = 300.0;
    double ownTailLeastDecayDbPerSecond = 10.0;
    // Every file is stored at this rate (band-limited by libsamplerate's best sinc converter), so
    // a session at this rate plays it without the images of the engine's linear interpolation.
    double storedRate = 48000.0;
    int flacCompression = 5;
};

// One way the engine plays a stored file at a session of the stored rate: from `offset` frames,
// `pitchRatio` frames of the file per output frame, linearly interpolated.
struct PlayedForm
{
    double pitchRatio = 1.0;
    int offset = 0;

    bool operator== (const PlayedForm& other) const { return pitchRatio == other.pitchRatio && offset == other.offset; }
};

struct SampleJob
{
    juce::File source;
    juce::File destination;
    std::vector<PlayedForm> forms; // the ways its regions play it, for playedLoudness
    // Where the recording ends before its tail has died away (above CutSettings::earlyEndDb against
    // its peak), it continues with the tail of the first of these (the same drum's other layers)
    // from where that has decayed as far, at the level it ends on, and so on while it still ends
    // early. None: it ends as recorded.
    std::vector<juce::File> continuations;
    // Where it still ends early then, its own last stretch repeats, decaying as its tail decays
    // (see CutSettings::ownTail...).
    bool continuesOwnTail = false;
};

// The K-weighted energy of each channel of a file played in one form (spread over
// CutSettings::pieceLevelMs, linear).
struct PlayedEnergy
{
    PlayedForm form;
    std::vector<double> channels;
};

struct SampleResult
{
    bool ok = false;
    juce::String error;

    double sampleRate = 0.0; // as stored
    double sourceRate = 0.0;
    int channels = 0;
    int sourceBits = 0;
    juce::int64 sourceFrames = 0;
    juce::int64 frames = 0;     // written
    juce::int64 leadingCut = 0; // frames removed before the hit (negative: silence added)
    double peakDb = -std::numeric_limits<double>::infinity();
    double hitLevelDb = -std::numeric_limits<double>::infinity(); // RMS of the first hitLevelMs
    double onsetMs = 0.0;                                         // where the hit reached the threshold in the source
    bool quietOnset = false;                                      // peak too low for the common threshold: half the peak used
    bool hitLengthLimit = false;
    double endDb = -std::numeric_limits<double>::infinity();          // the recording's level where it would fade out (the fadeOutMs before its last), against its peak
    juce::StringArray continuedWith;                                  // the continuations its tail took, in order
    double continuedEndDb = -std::numeric_limits<double>::infinity(); // where it ends then, against its peak
    double ownTailDecayDbPerSecond = 0.0;                             // its own tail continued at this decay (0: not)
    std::vector<std::vector<float>> head;                             // the first frames, for playedLevelDb
    std::vector<PlayedEnergy> played;                                 // one for each of the job's forms
};

// The plug-in's pan law: the near side at unity, the far side at sqrt (1 - |pan|).
struct PanGains
{
    double left = 1.0, right = 1.0;
    explicit PanGains (double pan) : left (std::sqrt (1.0 - std::max (pan, 0.0))), right (std::sqrt (1.0 + std::min (pan, 0.0))) {}
};

// The level (as hitLevelDb, the power of both output channels over the first hitLevelMs) of the
// file as the plug-in plays it in `form` at `pan` (linear interpolation dulls the top octave of
// a detuned hit; the pan lowers the far side).
double playedLevelDb (const SampleResult& result, const PlayedForm& form, double pan, const CutSettings& settings);

// What one hit adds to a groove's loudness, as hitLoudness of both output channels over
// pieceLevelMs: the K-weighted energy of the whole hit (a cymbal's ringing counts) as the
// plug-in plays the file in `form` at `pan`. -inf when the job did not ask for that form.
double playedLoudness (const SampleResult& result, const PlayedForm& form, double pan);

// How a file strikes as the plug-in plays it in `form` at `pan`, over its first hitLevelMs: what a
// drummer hears differ between alternates of one stroke.
struct StrokeMeasures
{
    double peakDb = -std::numeric_limits<double>::infinity();       // sample peak of either side
    double first10msDb = -std::numeric_limits<double>::infinity();  // power of both sides over 10 ms
    double first100msDb = -std::numeric_limits<double>::infinity(); // ... over hitLevelMs
    double centroidHz = 0.0;                                        // power-weighted mean frequency over hitLevelMs
    double transientFrames = 0.0;                                   // first output frame at a quarter of the peak, in frames of the stored rate
    std::vector<std::vector<double>> sides;                         // both output sides over the first hitLevelMs
};

// Zero-lag correlation of two strokes' sides over `frames` frames after each one's transient.
double strokeCorrelation (const StrokeMeasures& a, const StrokeMeasures& b, int frames);
StrokeMeasures playedStroke (const SampleResult& result, const PlayedForm& form, double pan, const CutSettings& settings);

SampleResult convertSample (const SampleJob& job, const CutSettings& settings);

// Runs the jobs on up to numThreads threads. Results keep the jobs' order, so the output does not
// depend on scheduling.
std::vector<SampleResult> convertSamples (const std::vector<SampleJob>& jobs,
                                          const CutSettings& settings, int numThreads);
} // namespace kitconvert
