/*
  The reverb of JUCE (juce_audio_basics/utilities/juce_Reverb.h), FreeVerb's technique and
  tunings, computed in short blocks instead of sample by sample: no delay line is shorter than a
  block, so within one no filter reads what it wrote, and each sample goes through the same
  arithmetic in the same order as in the original, which gives the same output to the bit at a
  fraction of the cost. The original's notice:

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

namespace rbl
{
class CaveReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    CaveReverb();

    void setParameters (const Parameters& newParams) noexcept;

    // Allocates: call it from prepare, not from the audio callback.
    void setSampleRate (double sampleRate);

    void reset() noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;

private:
    static constexpr int numCombs = 8, numAllPasses = 4, numChannels = 2;
    static constexpr int maxBlock = 64;

    // A delay line read and written at one moving index.
    struct DelayLine
    {
        std::vector<float> buffer;
        int size = 0, index = 0;

        void setSize (int newSize);
        void clear() noexcept { std::fill (buffer.begin(), buffer.end(), 0.0f); }
        void advance (int frames) noexcept
        {
            index += frames;
            if (index >= size)
                index = 0;
        }
    };

    static bool isFrozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }
    void updateDamping() noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;

    Parameters parameters;
    float gain = 0.015f;
    DelayLine comb[numChannels][numCombs];
    float combLast[numChannels][numCombs] {};
    DelayLine allPass[numChannels][numAllPasses];
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};
} // namespace rbl
