/*
  The reverb of JUCE (juce_audio_basics/utilities/juce_Reverb.h), FreeVerb's technique and
  tunings, with its delay lines advanced by a comparison instead of a division: the same
  arithmetic in the same order, so the output is the same to the bit, at a fraction of the cost
  (the division was most of it). The original's notice:

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   The code included in this file is provided under the terms of the ISC license
   http://www.isc.org/downloads/software-support-policy/isc-license. Permission
   To use, copy, modify, and/or distribute this software for any purpose with or
   without fee is hereby granted provided that the above copyright notice and
   this permission notice appear in all copies.

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.
*/
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class CaveReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    CaveReverb()
    {
        setParameters (Parameters());
        setSampleRate (44100.0);
    }

    void setParameters (const Parameters& newParams) noexcept
    {
        const float wetScaleFactor = 3.0f;
        const float dryScaleFactor = 2.0f;

        const float wet = newParams.wetLevel * wetScaleFactor;
        dryGain.setTargetValue (newParams.dryLevel * dryScaleFactor);
        wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));
        wetGain2.setTargetValue (0.5f * wet * (1.0f - newParams.width));

        gain = isFrozen (newParams.freezeMode) ? 0.0f : 0.015f;
        parameters = newParams;
        updateDamping();
    }

    // Allocates: call it from prepare, not from the audio callback.
    void setSampleRate (double sampleRate)
    {
        static const short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };  // at 44100 Hz
        static const short allPassTunings[] = { 556, 441, 341, 225 };
        const int stereoSpread = 23;
        const int intSampleRate = (int) sampleRate;

        for (int i = 0; i < numCombs; ++i)
        {
            comb[0][i].setSize ((intSampleRate * combTunings[i]) / 44100);
            comb[1][i].setSize ((intSampleRate * (combTunings[i] + stereoSpread)) / 44100);
        }

        for (int i = 0; i < numAllPasses; ++i)
        {
            allPass[0][i].setSize ((intSampleRate * allPassTunings[i]) / 44100);
            allPass[1][i].setSize ((intSampleRate * (allPassTunings[i] + stereoSpread)) / 44100);
        }

        const double smoothTime = 0.01;
        damping.reset (sampleRate, smoothTime);
        feedback.reset (sampleRate, smoothTime);
        dryGain.reset (sampleRate, smoothTime);
        wetGain1.reset (sampleRate, smoothTime);
        wetGain2.reset (sampleRate, smoothTime);
    }

    void reset() noexcept
    {
        for (int j = 0; j < numChannels; ++j)
        {
            for (int i = 0; i < numCombs; ++i)
                comb[j][i].clear();

            for (int i = 0; i < numAllPasses; ++i)
                allPass[j][i].clear();
        }
    }

    void processStereo (float* const left, float* const right, const int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float input = (left[i] + right[i]) * gain;
            float outL = 0, outR = 0;

            const float damp = damping.getNextValue();
            const float feedbck = feedback.getNextValue();

            for (int j = 0; j < numCombs; ++j)  // the comb filters in parallel
            {
                outL += comb[0][j].process (input, damp, feedbck);
                outR += comb[1][j].process (input, damp, feedbck);
            }

            for (int j = 0; j < numAllPasses; ++j)  // the allpass filters in series
            {
                outL = allPass[0][j].process (outL);
                outR = allPass[1][j].process (outR);
            }

            const float dry = dryGain.getNextValue();
            const float wet1 = wetGain1.getNextValue();
            const float wet2 = wetGain2.getNextValue();

            left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
            right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
        }
    }

private:
    static bool isFrozen (const float freezeMode) noexcept { return freezeMode >= 0.5f; }

    void updateDamping() noexcept
    {
        const float roomScaleFactor = 0.28f;
        const float roomOffset = 0.7f;
        const float dampScaleFactor = 0.4f;

        if (isFrozen (parameters.freezeMode))
            setDamping (0.0f, 1.0f);
        else
            setDamping (parameters.damping * dampScaleFactor, parameters.roomSize * roomScaleFactor + roomOffset);
    }

    void setDamping (const float dampingToUse, const float roomSizeToUse) noexcept
    {
        damping.setTargetValue (dampingToUse);
        feedback.setTargetValue (roomSizeToUse);
    }

    // JUCE_UNDENORMALISE as JUCE has it: on Intel it adds and takes away 0.1, which rounds.
    static void undenormalise (float& x) noexcept { JUCE_UNDENORMALISE (x); }

    // A delay line of size samples, read and written at one moving index.
    class DelayLine
    {
    public:
        void setSize (const int size)
        {
            if (size != bufferSize)
            {
                bufferIndex = 0;
                buffer.assign ((size_t) juce::jmax (1, size), 0.0f);
                bufferSize = size;
            }

            std::fill (buffer.begin(), buffer.end(), 0.0f);
        }

    protected:
        float read() const noexcept { return buffer[(size_t) bufferIndex]; }

        void writeAndAdvance (float value) noexcept
        {
            buffer[(size_t) bufferIndex] = value;

            if (++bufferIndex >= bufferSize)
                bufferIndex = 0;
        }

        std::vector<float> buffer;
        int bufferSize = 0, bufferIndex = 0;
    };

    class CombFilter : public DelayLine
    {
    public:
        void setSize (const int size)
        {
            DelayLine::setSize (size);
            last = 0;
        }

        void clear() noexcept
        {
            last = 0;
            std::fill (buffer.begin(), buffer.end(), 0.0f);
        }

        float process (const float input, const float damp, const float feedbackLevel) noexcept
        {
            const float output = read();
            last = (output * (1.0f - damp)) + (last * damp);
            undenormalise (last);

            float temp = input + (last * feedbackLevel);
            undenormalise (temp);
            writeAndAdvance (temp);
            return output;
        }

    private:
        float last = 0.0f;
    };

    class AllPassFilter : public DelayLine
    {
    public:
        void clear() noexcept { std::fill (buffer.begin(), buffer.end(), 0.0f); }

        float process (const float input) noexcept
        {
            const float bufferedValue = read();
            float temp = input + (bufferedValue * 0.5f);
            undenormalise (temp);
            writeAndAdvance (temp);
            return bufferedValue - input;
        }
    };

    enum { numCombs = 8, numAllPasses = 4, numChannels = 2 };

    Parameters parameters;
    float gain = 0.015f;
    CombFilter comb[numChannels][numCombs];
    AllPassFilter allPass[numChannels][numAllPasses];
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};
