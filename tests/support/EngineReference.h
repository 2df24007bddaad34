#pragma once

#include "engine/DrumEngine.h"
#include "engine/VoiceMixing.h"

// The engine one frame at a time, written as plainly as it can be: the reference that the run
// path (DrumEngine::renderRun, which the plug-in plays) is held to, bit for bit.
struct EngineReference
{
    // Renders one frame; the outputs are overwritten. The old kit goes back for deletion when a
    // switch completes.
    static void renderFrame (DrumEngine& e, float& kickLeft, float& kickRight, float& mainLeft, float& mainRight) noexcept
    {
        const auto g = e.kitGain.getNextValue();

        if (e.kitSwapDue())
        {
            e.clearVoices();

            // When every disposal slot is taken, stay silent and try again next frame.
            if (e.completeKitSwap())
                e.kitGain.setTargetValue (1.0f);
        }

        if (e.kitSwitch.getRefusedCount() > 0)
            e.kitSwitch.retryRefused (e.handoff);

        float kick[2] = { 0.0f, 0.0f }, main[2] = { 0.0f, 0.0f };
        const auto count = e.activeVoiceCount;

        for (int slot = 0; slot < count; ++slot)
        {
            auto& voice = e.voices[(size_t) slot];

            if (voice.sample == nullptr)
                continue;

            // The two zero frames after the last real one make frame i + 1 always readable here.
            const auto i = (int) voice.position;

            if (i >= voice.sample->getNumFrames() - 2 || voice.level <= 0.0f)
            {
                voice.sample = nullptr;
                continue;
            }

            const auto frac = (float) (voice.position - (double) i);
            auto* sum = voice.isKick ? kick : main;
            addVoiceTerm (sum[0], voice.leftData[i], voice.leftData[i + 1], frac, voice.gain, voice.level, g, voice.panLeft);
            addVoiceTerm (sum[1], voice.rightData[i], voice.rightData[i + 1], frac, voice.gain, voice.level, g, voice.panRight);

            voice.position += voice.increment;
            voice.level -= voice.fadeStep;
        }

        while (e.activeVoiceCount > 0 && e.voices[(size_t) e.activeVoiceCount - 1].sample == nullptr)
            --e.activeVoiceCount;

        kickLeft = kick[0];
        kickRight = kick[1];
        mainLeft = main[0];
        mainRight = main[1];
    }
};
