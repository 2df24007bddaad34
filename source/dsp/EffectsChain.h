#pragma once

#include "core/AudioChunk.h"
#include "dsp/CaveReverb.h"
#include "dsp/GravelShineFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace rbl
{
// The last stage of every output frame: the Gravel Shine tone stage, then the Cave Factor reverb
// fed through a 25 ms predelay and blended with the toned signal. Both controls move over 35 ms.
// prepare allocates; setControls and processFrame are for the audio thread and allocate nothing.
class EffectsChain
{
public:
    // [message thread] Ready at 44.1 kHz with both controls at 0, so that a host that processes
    // before it prepares is served.
    EffectsChain();

    // [audio side, in prepareToPlay] tone is Gravel Shine (-5..+5), amount is Cave Factor (0..10); both jump
    // to these values without a ramp. Clears the reverb and the predelay.
    void prepare (double sampleRate, float tone, float amount);

    // [audio thread] once per block, before its frames. Non-finite values act as 0.
    void setControls (float tone, float amount) noexcept;

    // [audio thread] one stereo frame, read and replaced.
    void processFrame (float& left, float& right) noexcept;

    // [audio thread] numFrames stereo frames, read and replaced: the same as as many calls of
    // processFrame.
    void processBlock (float* left, float* right, int numFrames) noexcept;

    static constexpr double predelaySeconds = 0.025;
    static constexpr double rampSeconds = 0.035;

private:
    // The wet share for a Cave Factor value: 0.4 x^2 + 0.3 x with x = value / 10, the value
    // limited to 0..10.
    static float wetShareFor (float amount) noexcept;
    void clearReverb() noexcept;
    void processPiece (float* left, float* right, int numFrames) noexcept;

    double sampleRate = defaultSampleRate;
    GravelShineFilter toneFilter;
    int predelayPosition = 0;
    std::vector<float> predelayLines[2];
    CaveReverb reverb;
    juce::LinearSmoothedValue<float> toneValue;
    juce::LinearSmoothedValue<float> reverbMix;
    // The reverb and the predelay may hold signal.
    bool reverbActive = false;
    // A block's control values and predelayed frames.
    std::array<float, maxChunkFrames> tones {}, wetShares {};
    std::array<std::array<float, maxChunkFrames>, 2> wet {};
};
} // namespace rbl
