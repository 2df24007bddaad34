#include "dsp/EffectsChain.h"

#include "core/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace rbl
{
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
    settings.wetLevel = 1.0f; // wet only: the blend with the dry signal happens here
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
    processBlock (&left, &right, 1);
}

void EffectsChain::processBlock (float* left, float* right, int numFrames) noexcept
{
    for (int done = 0; done < numFrames;)
    {
        const int n = std::min (numFrames - done, maxChunkFrames);
        processPiece (left + done, right + done, n);
        done += n;
    }
}

void EffectsChain::processPiece (float* left, float* right, int n) noexcept
{
    // The tone stage, and frame by frame the wet share. The reverb runs for the frames up to the
    // one where the share has come to rest at exactly 0; controls change only between blocks, so
    // it cannot start again later in the same block.
    int reverbFrames = n;
    const bool toneAtRest = ! toneValue.isSmoothing();

    if (toneAtRest && ! reverbMix.isSmoothing())
    {
        // At rest both give their target on every frame.
        const auto m = reverbMix.getTargetValue();
        std::fill_n (wetShares.begin(), n, m);
        if (m == 0.0f)
            reverbFrames = 0;
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            tones[(size_t) k] = toneValue.getNextValue();
            const auto m = reverbMix.getNextValue();
            wetShares[(size_t) k] = m;

            if (reverbFrames == n && m == 0.0f && ! reverbMix.isSmoothing())
                reverbFrames = k;
        }
    }

    if (toneAtRest)
    {
        // Silence through settled filters stays silence: nothing to compute.
        const auto t = toneValue.getTargetValue();
        if (! toneFilter.passesSilence (t, left, right, n))
            toneFilter.processSteady (t, sampleRate, left, right, n);
    }
    else
    {
        toneFilter.processBlock (tones.data(), sampleRate, left, right, n);
    }

    if (reverbFrames > 0)
    {
        reverbActive = true;

        auto& lineL = predelayLines[0];
        auto& lineR = predelayLines[1];

        // Each frame takes what the line holds and leaves its own in its place: in pieces up
        // to the line's end.
        for (int k = 0; k < reverbFrames;)
        {
            const auto position = (size_t) predelayPosition;
            const int piece = std::min (reverbFrames - k, (int) lineL.size() - predelayPosition);
            std::copy_n (lineL.data() + position, piece, wet[0].data() + k);
            std::copy_n (lineR.data() + position, piece, wet[1].data() + k);
            std::copy_n (left + k, piece, lineL.data() + position);
            std::copy_n (right + k, piece, lineR.data() + position);

            predelayPosition += piece;
            if (predelayPosition == (int) lineL.size())
                predelayPosition = 0;
            k += piece;
        }

        reverb.processStereo (wet[0].data(), wet[1].data(), reverbFrames);

        for (int k = 0; k < reverbFrames; ++k)
        {
            const auto m = wetShares[(size_t) k];
            left[k] = (1.0f - m) * left[k] + m * wet[0][(size_t) k];
            right[k] = (1.0f - m) * right[k] + m * wet[1][(size_t) k];
        }
    }

    // At rest at exactly 0 the reverb costs nothing; it is emptied once so a later rise starts
    // from silence.
    if (reverbFrames < n && reverbActive)
    {
        clearReverb();
        reverbActive = false;
    }
}
} // namespace rbl
