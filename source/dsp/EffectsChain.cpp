#include "dsp/EffectsChain.h"

#include "core/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace
{
float limitTone (float tone) noexcept
{
    return rbl::params::highShelfDb.limit (tone);
}

juce::Reverb::Parameters caveSettings() noexcept
{
    juce::Reverb::Parameters settings;
    settings.roomSize = 0.84f;
    settings.damping = 0.7f;
    settings.wetLevel = 1.0f;   // wet only: the blend with the dry signal happens here
    settings.dryLevel = 0.0f;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}
} // namespace

float EffectsChain::wetShareFor (float amount) noexcept
{
    const float value = rbl::params::reverbAmount.limit (amount);
    const float x = value * 0.1f;
    return 0.4f * x * x + 0.3f * x;
}

EffectsChain::EffectsChain()
{
    prepare (sampleRate, 0.0f, 0.0f);
}

void EffectsChain::prepare (double newSampleRate, float tone, float amount)
{
    sampleRate = newSampleRate;
    toneFilter.reset();

    // The only allocation: a line grows when the rate rises; lround rounds halves away from zero.
    const auto predelayLength = (size_t) std::max (1L, std::lround (predelaySeconds * sampleRate));
    for (auto& line : predelayLines)
        line.assign (predelayLength, 0.0f);
    predelayPosition = 0;

    reverb.setSampleRate (sampleRate);
    reverb.reset();
    reverb.setParameters (caveSettings());

    const auto rampFrames = (int) std::floor (rampSeconds * sampleRate);
    toneValue.reset (rampFrames);
    toneValue.setCurrentAndTargetValue (limitTone (tone));
    reverbMix.reset (rampFrames);
    reverbMix.setCurrentAndTargetValue (wetShareFor (amount));

    reverbActive = false;
}

void EffectsChain::setControls (float tone, float amount) noexcept
{
    toneValue.setTargetValue (limitTone (tone));
    reverbMix.setTargetValue (wetShareFor (amount));
}

void EffectsChain::clearReverb() noexcept
{
    reverb.reset();
    for (auto& line : predelayLines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void EffectsChain::processFrame (float& left, float& right) noexcept
{
    const auto t = toneValue.getNextValue();
    const auto m = reverbMix.getNextValue();

    toneFilter.process (t, sampleRate, left, right);

    // At rest at exactly 0 the reverb costs nothing; it is emptied once so a later rise starts
    // from silence.
    if (m == 0.0f && ! reverbMix.isSmoothing())
    {
        if (reverbActive)
        {
            clearReverb();
            reverbActive = false;
        }

        return;
    }

    reverbActive = true;

    auto& lineL = predelayLines[0];
    auto& lineR = predelayLines[1];
    const auto position = (size_t) predelayPosition;
    float wetL = lineL[position];
    float wetR = lineR[position];
    lineL[position] = left;
    lineR[position] = right;

    if (++predelayPosition == (int) lineL.size())
        predelayPosition = 0;

    reverb.processStereo (&wetL, &wetR, 1);

    left = (1.0f - m) * left + m * wetL;
    right = (1.0f - m) * right + m * wetR;
}
