#include "processor/KickBalanceCoordinator.h"

#include "core/ParameterTable.h"
#include "library/KitCatalog.h"

#include <cmath>

namespace rbl
{
namespace
{
// A new balance gain is reached over this, so that a correction never clicks.
constexpr double balanceRampSeconds = 0.1;

// A correction at or below this silences the kick rather than becoming a gain.
constexpr float silencingCorrectionDb = -100.0f;

float gainForCorrection (float correctionDb) noexcept
{
    return correctionDb <= silencingCorrectionDb ? 0.0f : std::pow (10.0f, correctionDb * 0.05f);
}
} // namespace

// publishedSnapshot starts with the edition's own drum source, so a save before the first block
// already reads a snapshot marked external for fx and built-in otherwise.
KickBalanceCoordinator::KickBalanceCoordinator (bool fx) noexcept
    : fxEdition (fx),
      builtInDrumsActive (! fx),
      previousBuiltInDrums (! fx),
      publishedSnapshot (AnalysisSnapshot { 0.0f, false, false, 0, fx }.pack())
{
}

// Example: a snapshot of kit 1 with nothing learned, taken while kit 2 is selected, comes out of
// here with needsRelearn set, whereas forHandOver leaves the flag as it was.
AnalysisSnapshot KickBalanceCoordinator::forSaving (AnalysisSnapshot s, int kit, bool external) noexcept
{
    const bool fit = fits (s, kit, external);
    // A restored value that is not a number is never a measurement (the analyser refuses it too).
    s.learnedValid = s.learnedValid && std::isfinite (s.learnedDb) && fit;
    s.needsRelearn = s.needsRelearn || ! fit;
    return s;
}

AnalysisSnapshot KickBalanceCoordinator::forHandOver (AnalysisSnapshot s, int kit, bool external) noexcept
{
    const bool fit = fits (s, kit, external);
    // Must run before learnedValid is cleared below: it needs the old value to tell a dropped
    // measurement from one that never existed.
    s.needsRelearn = s.needsRelearn || s.external != external || (s.learnedValid && ! fit);
    s.learnedValid = s.learnedValid && fit;
    return s;
}

void KickBalanceCoordinator::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    analyser.prepare (sampleRate);
    lastBalanceDb = noCorrectionYet;
    estimator.prepare (sampleRate);

    balanceGain.reset ((int) std::floor (balanceRampSeconds * sampleRate));
    balanceGain.setCurrentAndTargetValue (1.0f);
}

bool KickBalanceCoordinator::beginBlock (int kit, bool builtIn, bool autoOn, int installedKit) noexcept
{
    builtInDrumsActive = builtIn;
    const int contentSeen = contentGeneration.load();
    bool fadeDrums = false;

    // A kit change only counts while the built-in drums play; switching them on after a change
    // counts as a drum-source change instead.
    const bool kitChanged = builtIn && lastKitIndex >= 0 && kit != lastKitIndex;

    // On the first block lastKitIndex is still -1, so the first kit seen is no change.
    if (kitChanged || contentSeen != lastContentGeneration || builtIn != previousBuiltInDrums)
    {
        analyser.invalidate();
        estimator.prepare (sampleRate);
        // A library change while the built-in drums are already off sets this too, not only the
        // switch going off.
        fadeDrums = ! builtIn;
    }

    previousBuiltInDrums = builtIn;
    lastKitIndex = kit;
    lastContentGeneration = contentSeen;

    const int restoreSeen = restoreGeneration.load();
    // The generation is read before the snapshot, the reverse of the order in restore. If another
    // restore lands between the two reads, the newer snapshot is taken now and once more in the
    // next block.
    if (restoreSeen != lastRestoreGeneration)
    {
        pendingSnapshot = restoredSnapshot.load();
        restorePending = true;
        lastRestoreGeneration = restoreSeen;
    }

    // A restored measurement waits until the kit it belongs to is installed.
    if (restorePending && (! builtIn || installedKit == kit))
    {
        const auto s = forHandOver (AnalysisSnapshot::unpack (pendingSnapshot), kit, ! builtIn);
        analyser.restore (s.learnedDb, s.learnedValid, s.needsRelearn);
        restorePending = false;
    }

    analyser.setEnabled (autoOn);

    const int relearnSeen = relearnRequests.load();
    if (relearnSeen != lastRelearnRequests)
    {
        analyser.relearn();
        lastRelearnRequests = relearnSeen;
    }

    return fadeDrums;
}

// The trim counts even before anything is learned: learned -3 dB with trim 1.5 gives -1.5 dB, and
// with no valid measurement the result is 1.5 dB.
float KickBalanceCoordinator::correctionFor (float trimRaw) const noexcept
{
    if (! analyser.isEnabled())
        return 0.0f;

    return (analyser.isLearnedValid() ? analyser.getLearnedDb() : 0.0f) + rbl::params::balanceTrimDb.limit (trimRaw);
}

void KickBalanceCoordinator::processFrame (float kickL, float kickR, float mainL, float mainR,
                                           float drumL, float drumR, float bassL, float bassR,
                                           bool onset, int installedKit, float trimRaw,
                                           float& outL, float& outR) noexcept
{
    float measuredL = 0.0f, measuredR = 0.0f;
    bool measuredOnset = false;

    if (builtInDrumsActive)
    {
        measuredL = kickL;
        measuredR = kickR;
        measuredOnset = onset;
    }
    else if (fxEdition)
    {
        const auto estimate = estimator.process (drumL, drumR);
        measuredL = estimate.left;
        measuredR = estimate.right;
        measuredOnset = estimate.onset;
    }

    const bool sourceReady = builtInDrumsActive ? (installedKit >= 0 && installedKit == lastKitIndex)
                                                : fxEdition;
    const bool active = transportPlaying && sourceReady && ! restorePending;

    analyser.processFrame (measuredL, measuredR, bassL, bassR, measuredOnset, active);

    const float correctionDb = correctionFor (trimRaw);

    // The power function runs only when the correction changes.
    if (correctionDb != lastBalanceDb || std::isnan (correctionDb) || std::isnan (lastBalanceDb))
    {
        balanceGain.setTargetValue (gainForCorrection (correctionDb));
        lastBalanceDb = correctionDb;
    }

    const float g = balanceGain.getNextValue();

    if (builtInDrumsActive)
    {
        outL = g * kickL + mainL;
        outR = g * kickR + mainR;
    }
    else if (fxEdition)
    {
        outL = drumL + (g - 1.0f) * measuredL;
        outR = drumR + (g - 1.0f) * measuredR;
    }
    else
    {
        outL = 0.0f;
        outR = 0.0f;
    }
}

void KickBalanceCoordinator::processChunk (const Chunk& in, float trimRaw, float* outL, float* outR, int n) noexcept
{
    // Built-in drums with the analyser at rest (learned, off or waiting for a relearn) are the
    // common case: nothing is measured, so the correction stays what it is for the whole run.
    // A correction that is not a number is set again on every frame, so it goes frame by frame.
    const bool analyserAtRest = ! analyser.isEnabled() || ! analyser.isMeasuring();
    const float correctionDb = correctionFor (trimRaw);

    if (! builtInDrumsActive || ! analyserAtRest || std::isnan (correctionDb))
    {
        for (int i = 0; i < n; ++i)
            processFrame (in.kick[0][i], in.kick[1][i], in.main[0][i], in.main[1][i],
                          in.drums[0][i], in.drums[1][i], in.bass[0][i], in.bass[1][i],
                          in.onset[i], in.installedKit[i], trimRaw, outL[i], outR[i]);
        return;
    }

    if (n > 0 && (correctionDb != lastBalanceDb || std::isnan (lastBalanceDb)))
    {
        balanceGain.setTargetValue (gainForCorrection (correctionDb));
        lastBalanceDb = correctionDb;
    }

    const float* kickL = in.kick[0];
    const float* kickR = in.kick[1];
    const float* mainL = in.main[0];
    const float* mainR = in.main[1];
    int i = 0;

    for (; i < n && balanceGain.isSmoothing(); ++i)
    {
        const float g = balanceGain.getNextValue();
        outL[i] = g * kickL[i] + mainL[i];
        outR[i] = g * kickR[i] + mainR[i];
    }

    const float g = balanceGain.getTargetValue();
    for (; i < n; ++i)
    {
        outL[i] = g * kickL[i] + mainL[i];
        outR[i] = g * kickR[i] + mainR[i];
    }
}

void KickBalanceCoordinator::publish (int installedKit) noexcept
{
    std::uint64_t snapshot = pendingSnapshot;

    if (! restorePending)
    {
        AnalysisSnapshot live;
        live.learnedValid = analyser.isLearnedValid();
        live.learnedDb = live.learnedValid ? analyser.getLearnedDb() : 0.0f;
        live.needsRelearn = analyser.getNeedsRelearn();
        live.kitIndex = juce::jlimit (0, params::kit.numChoices - 1, lastKitIndex);
        live.external = ! builtInDrumsActive;
        snapshot = live.pack();
    }

    publishedSnapshot.exchange (snapshot);
    restoreAcknowledged.exchange (lastRestoreGeneration);
    publishedStatus.exchange ((int) analyser.getStatus());
    publishedProgress.exchange (analyser.getProgress());
    publishedKitIndex.exchange (installedKit);
}

void KickBalanceCoordinator::restore (const AnalysisSnapshot& snapshot) noexcept
{
    // The snapshot goes in before its generation is raised, so the audio thread always takes a
    // complete one.
    restoredSnapshot.exchange (snapshot.pack());
    ++restoreGeneration;
}

AnalysisSnapshot KickBalanceCoordinator::savedSnapshot() const noexcept
{
    return AnalysisSnapshot::unpack (restoreAcknowledged.load() != restoreGeneration.load()
                                         ? restoredSnapshot.load()
                                         : publishedSnapshot.load());
}
} // namespace rbl
