#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "core/AudioChunk.h"
#include "engine/DrumVoice.h"
#include "engine/EngineConfig.h"
#include "engine/KitSwitch.h"
#include "library/DrumKit.h"
#include "library/KitHandoff.h"

#include <array>

namespace rbl
{
// The sampler: plays the regions of the installed kit from note and choke events and mixes up to
// 192 voices into a kick pair (notes 35 and 36) and a main pair, either one frame per call or a
// run of frames between two events at once.
//
// Every operation runs on the audio side (prepare and the audio callback) and never allocates,
// frees or locks. Kits are never deleted here while audio runs: a kit leaves the engine only
// through the KitHandoff it came from, so the loader thread frees it.
class DrumEngine
{
public:
    // Kits come from and go back through kits, which must outlive the engine.
    explicit DrumEngine (rbl::KitHandoff& kits) noexcept : handoff (kits) {}

    // [message thread, after the audio callback has stopped] Deletes the playing, the pending
    // and the refused kits: no audio callback can run any more, so there is nobody to hand them
    // back to.
    ~DrumEngine();

    // [audio side] Stores the rate, silences every voice and completes a pending kit switch at once.
    void prepare (double newSampleRate) noexcept;

    // [audio side] Takes ownership of kit (null does nothing). With immediate false and a kit
    // playing, the old kit fades out over 15 ms and the new one fades in; otherwise the switch
    // happens at once at full gain. A kit offered while another is pending goes back for deletion.
    void installKit (DrumKit* kit, bool immediate) noexcept;

    // [audio thread] velocity 0..1. True when a voice was started for note 35 or 36.
    bool noteOn (int note, float velocity) noexcept;

    // [audio thread] Fades the voices of a note (a cymbal grab); a note outside 0..127 fades none.
    void chokeNote (int note) noexcept;

    // [audio thread] Fades the voices of a choke group (the hi-hat pedal fades hiHatChokeGroup);
    // group 0, which holds the voices of no group, fades none.
    void chokeGroup (int group) noexcept;

    // [audio thread] Fades every sounding voice.
    void chokeAll() noexcept;

    // [audio thread] Renders one frame; the outputs are overwritten. The old kit goes back for
    // deletion when a switch completes.
    void renderFrame (float& kickLeft, float& kickRight, float& mainLeft, float& mainRight) noexcept;

    // [audio thread] Renders numFrames frames into the four arrays (overwritten), each voice over
    // the whole run in slot order, so every sample equals what numFrames calls of renderFrame
    // give. Notes and chokes go between runs. Returns the first frame of the run that plays a
    // newly switched kit, or -1 when the kit stayed the same. Runs longer than maxChunkFrames go
    // in pieces.
    int renderRun (float* kickLeft, float* kickRight, float* mainLeft, float* mainRight, int numFrames) noexcept;

    // [audio thread] Read access for the processor and tests.
    const DrumKit* getCurrentKit() const noexcept { return currentKit; }
    const DrumKit* getPendingKit() const noexcept { return kitSwitch.getPending(); }
    int getCurrentKitIndex() const noexcept { return currentKit != nullptr ? (int) currentKit->kitIndex : -1; }
    int getActiveVoiceCount() const noexcept { return activeVoiceCount; }
    // No voice sounds: until a note starts one, renderRun writes +0.0 to every sample.
    bool isSilent() const noexcept { return activeVoiceCount == 0; }
    const DrumVoice& getVoice (int slot) const noexcept { return voices[(size_t) slot]; }
    juce::uint32 getSequenceCounter (int note) const noexcept { return sequenceCounters[(size_t) note]; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getRefusedKitCount() const noexcept { return kitSwitch.getRefusedCount(); }

private:
    float getChokeFadeStep() const noexcept;
    void fadeVoice (DrumVoice& voice) const noexcept;
    int findVoiceSlot() const noexcept;
    void clearVoices() noexcept;
    bool completeKitSwap() noexcept;
    bool kitSwapDue() const noexcept;
    int renderPiece (float* kickLeft, float* kickRight, float* mainLeft, float* mainRight, int numFrames) noexcept;
    void renderVoices (float* kickLeft, float* kickRight, float* mainLeft, float* mainRight, int numFrames) noexcept;
    static bool mixesInSteps (const DrumVoice& voice) noexcept;
    void chainPositions (int firstSlot, int numFrames) noexcept;

    std::array<DrumVoice, engineConfig::maxVoices> voices {};
    juce::int32 activeVoiceCount = 0;
    std::array<juce::uint32, numNotes> sequenceCounters {};
    rbl::KitHandoff& handoff;
    KitSwitch kitSwitch;
    DrumKit* currentKit = nullptr;
    double sampleRate = defaultSampleRate;
    juce::LinearSmoothedValue<float> kitGain { 1.0f }; // no ramp (0 steps) until prepare
    std::array<float, maxChunkFrames> runGains {};     // the kit gain of each frame of a run
    bool runGainsAreUnit = false;                      // every entry of runGains is exactly 1

    // The read positions of a group of voices over a run, one row per voice (numFrames + 1 each).
    static constexpr int positionLanes = 4;
    std::array<double, positionLanes*(maxChunkFrames + 1)> positionRuns {};
    int groupSize = 0, groupNext = 0;

    JUCE_DECLARE_NON_COPYABLE (DrumEngine)
};
} // namespace rbl
