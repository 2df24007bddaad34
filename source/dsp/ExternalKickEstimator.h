#pragma once

#include "dsp/StateVariableFilter.h"

namespace rbl
{
// One frame of the kick estimate: the gated 30-120 Hz band and whether a kick started here.
struct KickEstimate
{
    float left = 0.0f;
    float right = 0.0f;
    bool onset = false;
};

// Estimates the kick in a finished drum mix: the 30-120 Hz band of each channel, let through a
// gate that opens when that band rises suddenly. Low toms that fall into the band count as kick.
// Audio thread only; nothing allocates.
class ExternalKickEstimator
{
public:
    // Clears all states and derives the constants for the rate.
    void prepare (double sampleRate) noexcept;

    // One input frame; non-finite samples count as 0.
    KickEstimate process (float left, float right) noexcept;

    static constexpr double highPassHz = 30.0;
    static constexpr double lowPassHz = 120.0;
    static constexpr double fastSeconds = 0.003; // envelope time constants
    static constexpr double slowSeconds = 0.05;
    static constexpr double gateRiseSeconds = 0.005;
    static constexpr double gateFallSeconds = 0.06;
    static constexpr double holdSeconds = 0.18;
    static constexpr double refractorySeconds = 0.08;
    static constexpr double onsetFloor = 1e-8;     // band power a kick must exceed
    static constexpr double onsetRise = 2.5;       // over the 50 ms baseline
    static constexpr double onsetBandShare = 0.35; // of the full-band power

private:
    // The corners are fixed, so the coefficients are set once in prepare.
    StateVariableFilter highPass[2];
    StateVariableFilter lowPass[2];

    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;
    double fastBandPower = 0.0;
    double fastFullPower = 0.0;
    double slowBandPower = 0.0;
    double gate = 0.0;
    double gateRise = 0.0;
    double gateFall = 0.0;
    int holdCount = 0;
    int refractoryCount = 0;
    int holdFrames = 0;
    int refractoryFrames = 0;
};
} // namespace rbl
