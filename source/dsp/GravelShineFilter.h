#pragma once

#include "core/Vectors.h"
#include "dsp/Biquad.h"
#include "dsp/StateVariableFilter.h"

namespace rbl
{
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

    // numFrames frames, frame i with control value tones[i]: the same as as many calls of process.
    void processBlock (const float* tones, double sampleRate, float* left, float* right, int numFrames) noexcept;

    // numFrames frames, all with control value t: the same as processBlock with every tone t.
    void processSteady (float t, double sampleRate, float* left, float* right, int numFrames) noexcept;

    // When numFrames frames of exact silence (+0.0 on both channels) at the control value t would
    // leave everything as it is, takes them in no time and returns true: the filters are designed
    // for t already and all their states are +0.0, so running them would give +0.0 everywhere.
    // Returns false, and touches nothing, otherwise.
    bool passesSilence (float t, const float* left, const float* right, int numFrames) noexcept;

    // A design runs on one frame in this many, and only while the control value moves.
    static constexpr int framesPerDesign = 16;

    // Left and right in one register where SSE2 is there: each lane goes through exactly the
    // operations of StateVariableFilter and Biquad, so the result is theirs to the bit.
    using Pair = rbl::DoublePair;

private:
    friend struct GravelShineAtRest;

    void design (float t, double sampleRate) noexcept;
    // The frames, frame i with control value toneAt (i), designing where due.
    template <typename ToneAt>
    void run (ToneAt toneAt, double sampleRate, float* left, float* right, int numFrames) noexcept;
    // Up to restFrames frames at the control value t the filters are designed for.
    void runAtRest (float t, float* left, float* right, int numFrames) noexcept;

    static constexpr int restFrames = 128;

    // No control value equals this, so the first frame after a reset always designs.
    static constexpr float undesigned = 1000.0f;

    // The coefficients StateVariableFilter::setPrewarpedCorner gives for g, and its step on the
    // states ic1, ic2 of both channels: returns v2 and sets v1.
    struct Corner
    {
        Pair a1 = Pair::both (1.0), a2 = Pair::both (0.0), a3 = Pair::both (0.0); // the same for both lanes
        void set (double g) noexcept;
        Pair step (Pair x, Pair& ic1, Pair& ic2, Pair& v1) const noexcept;
    };

    float designedTone = undesigned;
    int updateCounter = 0;
    Corner lowPass, highPass;
    struct ShelfCoefficients // Biquad::setHighShelf's, the same for both lanes
    {
        Pair b0 = Pair::both (1.0), b1 = Pair::both (0.0), b2 = Pair::both (0.0), a1 = Pair::both (0.0), a2 = Pair::both (0.0);
    };
    ShelfCoefficients shelf;
    Pair lowPassIc1 {}, lowPassIc2 {}, highPassIc1 {}, highPassIc2 {}, shelfS1 {}, shelfS2 {};
};
} // namespace rbl
