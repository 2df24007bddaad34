/*
 * Isolates the low band of a stereo signal and fades it in when its power jumps. prepare must run
 * before process, which then advances all state by one frame per call. Both channels share one
 * detector and one gate, so a kick on one side opens both.
 */
#include "dsp/ExternalKickEstimator.h"

#include <algorithm>
#include <cmath>

namespace rbl
{
void ExternalKickEstimator::prepare (double sampleRate) noexcept
{
    const auto highPassG = std::tan (StateVariableFilter::pi * highPassHz / sampleRate);
    const auto lowPassG = std::tan (StateVariableFilter::pi * lowPassHz / sampleRate);

    for (int channel = 0; channel < 2; ++channel)
    {
        highPass[channel].setPrewarpedCorner (highPassG);
        highPass[channel].clearState();
        lowPass[channel].setPrewarpedCorner (lowPassG);
        lowPass[channel].clearState();
    }

    // One-pole smoothing: after a step in power, each follower covers about 63% of the distance
    // within its time constant.
    fastCoefficient = 1.0 - std::exp (-1.0 / (fastSeconds * sampleRate));
    slowCoefficient = 1.0 - std::exp (-1.0 / (slowSeconds * sampleRate));
    fastBandPower = 0.0;
    fastFullPower = 0.0;
    slowBandPower = 0.0;

    gate = 0.0;
    gateRise = 1.0 / (gateRiseSeconds * sampleRate);
    gateFall = 1.0 / (gateFallSeconds * sampleRate);
    holdCount = 0;
    refractoryCount = 0;
    holdFrames = (int) (holdSeconds * sampleRate);
    refractoryFrames = (int) (refractorySeconds * sampleRate);
}

KickEstimate ExternalKickEstimator::process (float left, float right) noexcept
{
    // A single NaN would otherwise stay in the running powers until the next prepare.
    const double xL = std::isfinite (left) ? left : 0.0;
    const double xR = std::isfinite (right) ? right : 0.0;

    const auto bandL = lowPass[0].processLowPass (highPass[0].processHighPass (xL));
    const auto bandR = lowPass[1].processLowPass (highPass[1].processHighPass (xR));

    const auto band = 0.5 * (bandL * bandL + bandR * bandR);
    const auto full = 0.5 * (xL * xL + xR * xR);

    // Band and full power use the same coefficient, so their ratio compares the same stretch of
    // time.
    fastBandPower += (band - fastBandPower) * fastCoefficient;
    fastFullPower += (full - fastFullPower) * fastCoefficient;

    // The baseline is the one of the previous frame, so a rise is judged before it pulls the
    // baseline up.
    const bool onset = refractoryCount == 0
                    && fastBandPower > onsetFloor
                    && fastBandPower > onsetRise * slowBandPower
                    && fastBandPower > onsetBandShare * fastFullPower;

    if (onset)
    {
        // The hold outlasts the refractory time (180 ms against 80 ms), so a second kick can
        // restart it while the gate is still open.
        holdCount = holdFrames;
        refractoryCount = refractoryFrames;
    }
    else if (refractoryCount > 0)
    {
        --refractoryCount;
    }

    slowBandPower += (band - slowBandPower) * slowCoefficient;

    if (holdCount > 0)
    {
        // The onset frame already takes the first step; at 48 kHz a closed gate opens fully in
        // about 240 frames.
        gate = std::min (gate + gateRise, 1.0);
        --holdCount;
    }
    else
    {
        gate = std::max (gate - gateFall, 0.0);
    }

    return { (float) (bandL * gate), (float) (bandR * gate), onset };
}
} // namespace rbl
