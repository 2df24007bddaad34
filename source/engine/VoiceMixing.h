#pragma once

// The one formula by which a voice's frame reaches the mix: the sample read between two frames at
// a fraction, times the voice's gain, its level, the kit's gain at that frame and its pan, in
// that order. Every path mixes through it, with floats, stereo pairs or SIMD lanes, so that all
// give the same bits.
#include "core/Vectors.h" // RBL_ALWAYS_INLINE

namespace rbl
{
// Adds one frame of one voice to sum. Value is float, a stereo pair or a compiler vector of
// lanes, passed by reference and with built-in operators only, so that inlined into a function
// built for wider registers it uses them.
template <typename Value>
inline RBL_ALWAYS_INLINE void addVoiceTerm (Value& sum, const Value& now, const Value& next, const Value& frac, const Value& gain,
                                            const Value& level, const Value& kitGain, const Value& pan) noexcept
{
    sum = sum + (now + (next - now) * frac) * gain * level * kitGain * pan;
}

// The same where the kit's gain is exactly 1 on every frame: x * 1 is x to the bit, so leaving
// that multiplication out gives the same sum.
template <typename Value>
inline RBL_ALWAYS_INLINE void addVoiceTermAtUnitGain (Value& sum, const Value& now, const Value& next, const Value& frac, const Value& gain,
                                                      const Value& level, const Value& pan) noexcept
{
    sum = sum + (now + (next - now) * frac) * gain * level * pan;
}

// What one voice contributes to a run of frames whose read positions are known beforehand.
struct VoiceMix
{
    const double* positions; // frames entries
    int frames;
    const float* leftData;
    const float* rightData;
    float gain, level, panLeft, panRight;
    const float* gains; // the kit gain of each frame
    float* outLeft;
    float* outRight;
    bool unitGains = false; // every entry of gains is exactly 1
    int dataFrames = 0;     // frames of leftData and rightData that may be read (0: not known)
};

// [audio thread] Adds the voice's frames to outLeft and outRight, eight frames at a time with
// AVX2 where rbl::useWideVectors() allows, else one at a time.
void mixVoice (const VoiceMix& v) noexcept;

// A voice on a whole frame at the sample's own rate and not fading: frame j reads frames j and
// j + 1 of leftData and rightData at fraction 0, with the same level on every frame.
struct WholeVoiceMix
{
    int frames;
    const float* leftData; // from the voice's first frame
    const float* rightData;
    float gain, level, panLeft, panRight;
    const float* gains; // the kit gain of each frame
    float* outLeft;
    float* outRight;
    bool unitGains = false; // every entry of gains is exactly 1
};

// [audio thread] Adds the voice's frames to outLeft and outRight, eight frames at a time with
// AVX2 where rbl::useWideVectors() allows; the same formula as mixVoice, so the same bits as
// renderFrame.
void mixWholeVoice (const WholeVoiceMix& v) noexcept;

// [audio thread] The read positions of four voices over numFrames + 1 frames: row v (rows + v *
// stride) gets start[v], then each frame the one before plus step[v], as renderFrame adds them.
// Unused voices are given step 0. With AVX2 where rbl::useWideVectors() allows, the four go
// through one register.
void chainReadPositions (const double* start, const double* step, int numFrames, double* rows, int stride) noexcept;

// [audio thread] The same for one voice: row gets start, then each frame the one before plus step.
void chainReadPositions (double start, double step, int numFrames, double* row) noexcept;
} // namespace rbl
