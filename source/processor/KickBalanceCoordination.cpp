// The processor's side of Auto Kick Balance: what happens before each block, at each frame and
// after each block. Audio thread only; everything that crosses threads is an atomic.
#include "processor/RumbletProcessor.h"

#include <cmath>

// The order of the steps matters: a change of kit, library or drum source first invalidates the
// measurement, then a restored one may replace it, and the on/off switch and relearn requests come
// last. A restore taken in the same block as a kit change is therefore handed over after the
// invalidation, not wiped by it.
void RumbletProcessor::syncBlockControls() noexcept
{
    const int kit = kitParameterIndex();
    const bool builtIn = readSwitch (internalDrumsValue);
    builtInDrumsActive = builtIn;
    // Read once into a local: the value compared below is also the one stored, so an increment
    // landing in between still shows up as a change in the next block.
    const int contentSeen = contentGeneration.load();

    loader.requestKit (builtIn ? kit : -1);

    // A kit change only counts while the built-in drums play; switching them on after a change
    // counts as a drum-source change instead.
    const bool kitChanged = builtIn && lastKitIndex >= 0 && kit != lastKitIndex;

    if (kitChanged || contentSeen != lastContentGeneration || builtIn != previousBuiltInDrums)
    {
        analyser.invalidate();
        estimator.prepare (sampleRate);

        if (! builtIn)
            engine.chokeAll();
    }

    previousBuiltInDrums = builtIn;
    lastKitIndex = kit;
    lastContentGeneration = contentSeen;

    const int restoreSeen = restoreGeneration.load();
    if (restoreSeen != lastRestoreGeneration)
    {
        pendingSnapshot = restoredSnapshot.load();
        restorePending = true;
        lastRestoreGeneration = restoreSeen;
    }

    // A restored measurement waits until the kit it belongs to is installed.
    if (restorePending && (! builtIn || engine.getCurrentKitIndex() == kit))
    {
        const auto s = AnalysisSnapshot::unpack (pendingSnapshot);
        // Example: a valid measurement of kit 2 on built-in drums, handed over while kit 1 is
        // selected, gives valid = false and needs = true. On external drums the kit index is not
        // compared, so only the source has to match.
        const bool valid = s.learnedValid && s.external == ! builtIn && (! builtIn || s.kitIndex == kit);
        const bool needs = s.needsRelearn || (s.learnedValid && builtIn && s.kitIndex != kit) || s.external != ! builtIn;

        analyser.restore (s.learnedDb, valid, needs);
        restorePending = false;
    }

    analyser.setEnabled (readSwitch (autoKickBalanceValue));

    const int relearnSeen = relearnRequests.load();
    if (relearnSeen != lastRelearnRequests)
    {
        analyser.relearn();
        lastRelearnRequests = relearnSeen;
    }
}

void RumbletProcessor::balanceFrame (float kickL, float kickR, float mainL, float mainR,
                                     float drumL, float drumR, float bassL, float bassR,
                                     bool onset, float& outL, float& outR) noexcept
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

    // While a newly chosen kit is not installed yet, the engine's index differs from the synced
    // one, which keeps the old kit's hits out of the measurement.
    const bool sourceReady = builtInDrumsActive ? (engine.getCurrentKitIndex() >= 0 && engine.getCurrentKitIndex() == lastKitIndex)
                                                : fxEdition;
    const bool active = transportPlaying && sourceReady && ! restorePending;

    analyser.processFrame (measuredL, measuredR, bassL, bassR, measuredOnset, active);

    auto trim = balanceTrimDbValue.load();
    trim = std::isfinite (trim) ? juce::jlimit (-6.0f, 6.0f, trim) : 0.0f;

    float correctionDb = 0.0f;
    if (analyser.isEnabled())
        correctionDb = (analyser.isLearnedValid() ? analyser.getLearnedDb() : 0.0f) + trim;

    // The power function runs only when the correction changes.
    if (correctionDb != lastBalanceDb || std::isnan (correctionDb) || std::isnan (lastBalanceDb))
    {
        // -6 dB gives 10^(-0.3), about 0.5; from -100 dB down the kick is muted outright.
        const float gain = correctionDb <= -100.0f ? 0.0f : std::pow (10.0f, correctionDb * 0.05f);
        balanceGain.setTargetValue (gain);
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
        // Scales only the estimated kick inside the mixed input: input 0.8 with estimate 0.5 and g
        // = 0.5 gives 0.8 - 0.25 = 0.55. At g = 1 the input passes unchanged.
        outL = drumL + (g - 1.0f) * measuredL;
        outR = drumR + (g - 1.0f) * measuredR;
    }
    else
    {
        outL = 0.0f;
        outR = 0.0f;
    }
}

void RumbletProcessor::publishBlockState() noexcept
{
    // While a restore waits for its kit, its snapshot is published instead of the live state, so
    // readers keep seeing the restored measurement until the analyser has it.
    std::uint64_t snapshot = pendingSnapshot;

    if (! restorePending)
    {
        AnalysisSnapshot live;
        live.learnedValid = analyser.isLearnedValid();
        live.learnedDb = live.learnedValid ? analyser.getLearnedDb() : 0.0f;
        live.needsRelearn = analyser.getNeedsRelearn();
        // pack keeps only the low 8 bits, so an index of -1 would come back as 255; the clamp
        // makes it 0.
        live.kitIndex = juce::jlimit (0, 3, lastKitIndex);
        live.external = ! builtInDrumsActive;
        snapshot = live.pack();
    }

    publishedSnapshot.exchange (snapshot);
    restoreAcknowledged.exchange (lastRestoreGeneration);
    publishedStatus.exchange ((int) analyser.getStatus());
    publishedProgress.exchange (analyser.getProgress());
    publishedKitIndex.exchange (engine.getCurrentKitIndex());
}
