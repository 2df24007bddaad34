#pragma once

#include "dsp/Biquad.h"
#include "dsp/StateVariableFilter.h"

// The Gravel Shine tone stage, -5..+5. Below 0 ("Gravel") a low-pass falls from the top of the
// audio band to 1500 Hz; above 0 ("Shine") a high-pass rises from 20 Hz to 250 Hz followed by a
// high shelf of up to +5 dB. Near 0 the filtered sound is blended with the dry sound, so the
// control has no step at its centre. Audio thread only.
class GravelShineFilter
{
public:
    // All states 0; the next frame designs the filters for its own control value before using them.
    void reset() noexcept;

    // One stereo frame with control value t. All six filters run whatever the sign of t, so
    // their states always follow the signal. Non-finite samples enter the filters as 0.
    void process (float t, double sampleRate, float& left, float& right) noexcept;

    // A design runs on one frame in this many, and only while the control value moves.
    static constexpr int framesPerDesign = 16;

private:
    void design (float t, double sampleRate) noexcept;
    float processChannel (int channel, float x, bool gravel, float w) noexcept;

    // No control value equals this, so the first frame after a reset always designs.
    static constexpr float undesigned = 1000.0f;

    float designedTone = undesigned;
    int updateCounter = 0;
    StateVariableFilter lowPass[2];
    StateVariableFilter highPass[2];
    Biquad shelf[2];
};
