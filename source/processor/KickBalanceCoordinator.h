#pragma once

#include "core/AudioChunk.h"
#include "dsp/ExternalKickEstimator.h"
#include "dsp/KickBalanceAnalyzer.h"
#include "processor/AnalysisSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace rbl
{
// The processor's side of Auto Kick Balance: before each block it drops a measurement that a
// change of kit, library or drum source made stale, hands a restored measurement to the analyser
// once its kit plays, and takes over Relearn clicks; per frame it feeds the analyser and applies
// the correction to the kick alone; after each block it publishes the result.
//
// The message thread reaches it only through atomic counters and 64-bit snapshot slots; every
// other member belongs to the audio side.
class KickBalanceCoordinator
{
public:
    explicit KickBalanceCoordinator (bool fxEdition) noexcept;

    //==============================================================================
    // Whether a measurement belongs to a kit and drum source; one of external drums fits any kit.
    static bool fits (const AnalysisSnapshot& s, int kit, bool external) noexcept
    {
        return s.external == external && (external || s.kitIndex == kit);
    }

    // The measurement as saving writes it: valid only when it fits; a misfit demands a relearn.
    static AnalysisSnapshot forSaving (AnalysisSnapshot s, int kit, bool external) noexcept;

    // The measurement as the analyser receives it once its kit plays. Unlike saving, a kit that
    // differs demands a relearn only when a valid measurement is dropped for it.
    static AnalysisSnapshot forHandOver (AnalysisSnapshot s, int kit, bool external) noexcept;

    //==============================================================================
    // [audio side] Called from prepareToPlay; the correction fades in again over 100 ms.
    void prepare (double sampleRate) noexcept;

    // [audio thread] Before every block, with the controls read for it and the kit the engine
    // plays (-1 for none). True when built-in drums have just gone off: every voice must fade.
    bool beginBlock (int kit, bool builtIn, bool autoOn, int installedKit) noexcept;

    // [audio thread] Whether the host's transport plays, taken once per block.
    void setTransportPlaying (bool playing) noexcept { transportPlaying = playing; }

    // [audio thread] One frame: the engine's kick and main pairs, the drum input and bass
    // sidechain frames, whether a kick voice started, the kit the engine plays and the raw trim
    // value. Writes the frame that goes on to the effects.
    void processFrame (float kickL, float kickR, float mainL, float mainR,
                       float drumL, float drumR, float bassL, float bassR,
                       bool onset, int installedKit, float trimRaw,
                       float& outL, float& outR) noexcept;

    // [audio thread] The same over a run of frames, each array holding n of them; the trim is
    // read once for the run. Gives exactly what processFrame gives frame by frame.
    struct Chunk
    {
        const float* kick[2];
        const float* main[2];
        const float* drums[2];
        const float* bass[2];
        const bool* onset;
        const int* installedKit;
    };

    void processChunk (const Chunk& in, float trimRaw, float* outL, float* outR, int n) noexcept;

    // [audio thread] After every block.
    void publish (int installedKit) noexcept;

    // [audio thread] The Built-in drums switch as the last block read it.
    bool isBuiltInDrumsActive() const noexcept { return builtInDrumsActive; }

    //==============================================================================
    // [message thread] A Relearn click; several between two blocks start one measurement.
    void requestRelearn() noexcept { ++relearnRequests; }
    // [message thread] A new Library location: the measurement is stale.
    void libraryChanged() noexcept { ++contentGeneration; }
    // [message thread] A measurement from a restored project, taken over at the next block.
    void restore (const AnalysisSnapshot& snapshot) noexcept;
    // [message thread] What saving writes before fitting: a restore the audio thread has not
    // taken over yet, else the published measurement.
    AnalysisSnapshot savedSnapshot() const noexcept;

    //==============================================================================
    // [any thread] Published after every block.
    std::uint64_t getPublishedSnapshot() const noexcept { return publishedSnapshot.load(); }
    int getPublishedStatus() const noexcept { return publishedStatus.load(); }
    float getPublishedProgress() const noexcept { return publishedProgress.load(); }
    int getPublishedKitIndex() const noexcept { return publishedKitIndex.load(); }

    // [audio side] For tests that look inside.
    const KickBalanceAnalyzer& getAnalyser() const noexcept { return analyser; }
    float getCurrentGain() const noexcept { return balanceGain.getCurrentValue(); }

private:
    // The kick correction in dB the analyser and the trim ask for; 0 with Auto Kick Balance off.
    float correctionFor (float trimRaw) const noexcept;

    const bool fxEdition;

    // [audio side]
    KickBalanceAnalyzer analyser;
    ExternalKickEstimator estimator;
    juce::LinearSmoothedValue<float> balanceGain { 1.0f };
    static constexpr float noCorrectionYet = 1000.0f; // more than any correction can be
    float lastBalanceDb = noCorrectionYet;            // the correction last turned into a gain
    double sampleRate = defaultSampleRate;
    bool transportPlaying = true;
    int lastKitIndex = -1;
    bool builtInDrumsActive;
    bool previousBuiltInDrums;
    int lastContentGeneration = 0;
    int lastRestoreGeneration = 0;
    int lastRelearnRequests = 0;
    std::uint64_t pendingSnapshot = 0;
    bool restorePending = false; // pendingSnapshot waits for its kit

    // [message thread] writes, the audio thread compares with its last seen copy.
    std::atomic<int> contentGeneration { 0 };
    std::atomic<int> restoreGeneration { 0 };
    std::atomic<int> relearnRequests { 0 };
    std::atomic<std::uint64_t> restoredSnapshot { 0 };

    // [audio thread] writes after every block; any thread reads.
    std::atomic<int> restoreAcknowledged { 0 };
    std::atomic<std::uint64_t> publishedSnapshot;
    std::atomic<int> publishedStatus { 0 };
    std::atomic<float> publishedProgress { 0.0f };
    std::atomic<int> publishedKitIndex { -1 };

    JUCE_DECLARE_NON_COPYABLE (KickBalanceCoordinator)
};
} // namespace rbl
