#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <vector>

namespace kitconvert
{
// How every sample is cut. The same values for every kit keep the kits interchangeable: each file
// starts exactly preRollMs before it first reaches onsetThresholdDb, so a note's layers and the
// four kits all speak at the same moment after a note-on.
struct CutSettings
{
    double onsetThresholdDb = -40.0;  // dBFS, common to every file
    double preRollMs = 1.0;           // kept (faded in) before the onset
    double tailBelowPeakDb = -60.0;   // the tail ends once the level stays this far below the peak
    double tailFloorDb = -84.0;       // ... or below this absolute level, whichever is higher
    double tailBlockMs = 5.0;         // level is followed in blocks of this length
    double fadeOutMs = 10.0;
    double hitLevelMs = 100.0;        // how long after the cut start a hit's level is measured
    double pieceLevelMs = 500.0;      // its loudness, which levels a piece against the others: the
                                      // whole hit's energy as if struck every pieceLevelMs
    double maxSeconds = 30.0;         // the plug-in refuses longer files
    // Every file is stored at this rate (band-limited by libsamplerate's best sinc converter), so
    // a session at this rate plays it without the images of the engine's linear interpolation.
    double storedRate = 48000.0;
    int flacCompression = 5;
};

struct SampleJob
{
    juce::File source;
    juce::File destination;
};

struct SampleResult
{
    bool ok = false;
    juce::String error;

    double sampleRate = 0.0;         // as stored
    double sourceRate = 0.0;
    int channels = 0;
    int sourceBits = 0;
    juce::int64 sourceFrames = 0;
    juce::int64 frames = 0;          // written
    juce::int64 leadingCut = 0;      // frames removed before the hit (negative: silence added)
    double peakDb = -std::numeric_limits<double>::infinity();
    double hitLevelDb = -std::numeric_limits<double>::infinity();  // RMS of the first hitLevelMs
    double pieceLoudness = -std::numeric_limits<double>::infinity(); // hitLoudness over pieceLevelMs
    double onsetMs = 0.0;            // where the hit reached the threshold in the source
    bool quietOnset = false;         // peak too low for the common threshold: half the peak used
    bool hitLengthLimit = false;
    std::vector<std::vector<float>> head;  // the first frames, for playedLevelDb
};

// The level (as hitLevelDb) of the file as the plug-in plays it from `offset` frames at
// `pitchRatio` (linear interpolation, which dulls the top octave of a detuned hit).
double playedLevelDb (const SampleResult& result, double pitchRatio, int offset, const CutSettings& settings);

SampleResult convertSample (const SampleJob& job, const CutSettings& settings);

// Runs the jobs on up to numThreads threads. Results keep the jobs' order, so the output does not
// depend on scheduling.
std::vector<SampleResult> convertSamples (const std::vector<SampleJob>& jobs,
                                          const CutSettings& settings, int numThreads);
} // namespace kitconvert
