/*
 * Turns a stereo pair into reverberation in place: both sides are summed to one feed, which runs
 * through parallel comb filters and then allpass filters in series for each channel, and the
 * result is mixed with the dry signal. Setting the sample rate sizes the delay lines, and setting
 * parameters moves the targets of smoothed gains. Processing cuts the caller's buffer into blocks
 * that end where the nearest delay line wraps, so the inner loops can use plain pointers. Delay
 * contents, damping states and smoothed values carry over from block to block.
 */
#include "dsp/CaveReverb.h"

#include "core/AudioChunk.h"
#include "core/Vectors.h"

#include <algorithm>

namespace rbl
{
namespace
{
// JUCE_UNDENORMALISE as JUCE has it: on Intel it adds and takes away 0.1, which rounds.
inline float undenormalised (float x) noexcept
{
    JUCE_UNDENORMALISE (x);
    return x;
}
} // namespace

// Parameters go first because setSampleRate makes each smoothed value jump to its target; in the
// other order the first 10 ms would ramp up from zero.
CaveReverb::CaveReverb()
{
    setParameters (Parameters());
    setSampleRate (defaultSampleRate);
}

void CaveReverb::DelayLine::setSize (int newSize)
{
    // A line that already has this size keeps its memory and its index; on a cleared line any
    // starting index sounds the same.
    if (newSize != size)
    {
        index = 0;
        buffer.assign ((size_t) juce::jmax (1, newSize), 0.0f);
        size = juce::jmax (1, newSize);
    }

    clear();
}

void CaveReverb::setParameters (const Parameters& newParams) noexcept
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;

    const float wet = newParams.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (newParams.dryLevel * dryScaleFactor);
    // Width splits the wet level between a channel's own output and the opposite one, and the two
    // shares add up to wet. With wetLevel 0.4, wet is 1.2; width 0.5 then gives 0.9 and 0.3, while
    // width 1 gives 1.2 and no crossfeed.
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParams.width));

    // Freezing cuts the feed into the combs, so nothing new joins the held tail. This gain is not
    // smoothed and applies from the next block.
    gain = isFrozen (newParams.freezeMode) ? 0.0f : 0.015f;
    parameters = newParams;
    // Reads the stored parameters, so it has to follow the assignment above.
    updateDamping();
}

void CaveReverb::updateDamping() noexcept
{
    const float roomScaleFactor = 0.28f;
    const float roomOffset = 0.7f;
    const float dampScaleFactor = 0.4f;

    if (isFrozen (parameters.freezeMode))
    {
        // With no damping and a feedback of 1, the combs recirculate their contents without decay
        // once the ramps have ended.
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * dampScaleFactor);
        // A roomSize from 0 to 1 maps to a feedback from 0.7 to 0.98, which stays below 1 so that
        // the tail dies away.
        feedback.setTargetValue (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void CaveReverb::setSampleRate (double sampleRate)
{
    const int tuningRate = 44100; // the rate the delay lengths are given at
    static const short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static const short allPassTunings[] = { 556, 441, 341, 225 };
    const int stereoSpread = 23;
    const int intSampleRate = (int) sampleRate;

    for (int i = 0; i < numCombs; ++i)
    {
        // Integer arithmetic rounds down: at 48000 Hz the first comb gets 48000 * 1116 / 44100 =
        // 1214 samples. The product has to fit in an int.
        comb[0][i].setSize ((intSampleRate * combTunings[i]) / tuningRate);
        // The right channel's lines are longer by the spread, so the same mono feed produces a
        // different tail on each side.
        comb[1][i].setSize ((intSampleRate * (combTunings[i] + stereoSpread)) / tuningRate);
        combLast[0][i] = combLast[1][i] = 0.0f;
    }

    for (int i = 0; i < numAllPasses; ++i)
    {
        allPass[0][i].setSize ((intSampleRate * allPassTunings[i]) / tuningRate);
        allPass[1][i].setSize ((intSampleRate * (allPassTunings[i] + stereoSpread)) / tuningRate);
    }

    const double smoothTime = 0.01;
    damping.reset (sampleRate, smoothTime);
    feedback.reset (sampleRate, smoothTime);
    dryGain.reset (sampleRate, smoothTime);
    wetGain1.reset (sampleRate, smoothTime);
    wetGain2.reset (sampleRate, smoothTime);
}

// Silences the tail without allocating. Line indices, gains and any ramp in progress stay as they
// are.
void CaveReverb::reset() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            comb[c][i].clear();
            combLast[c][i] = 0.0f;
        }

        for (int i = 0; i < numAllPasses; ++i)
            allPass[c][i].clear();
    }
}

void CaveReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        // No line wraps inside a block, and none is shorter than one.
        int block = std::min (numSamples - done, maxBlock);

        // A line of 1116 samples at index 1100 limits the block to 16 frames; advance then finds
        // the index at the size and returns it to 0.
        for (const auto& lines : comb)
            for (const auto& line : lines)
                block = std::min (block, line.size - line.index);

        for (const auto& lines : allPass)
            for (const auto& line : lines)
                block = std::min (block, line.size - line.index);

        processBlock (left + done, right + done, block);
        done += block;
    }
}

// Needs n to be at most maxBlock and at most the samples left before any line's end, as
// processStereo ensures.
void CaveReverb::processBlock (float* left, float* right, int n) noexcept
{
    float input[maxBlock], damp[maxBlock], feedbackLevel[maxBlock];
    float out[numChannels][maxBlock];

    for (int k = 0; k < n; ++k)
    {
        input[k] = (left[k] + right[k]) * gain;
        out[0][k] = 0.0f;
        out[1][k] = 0.0f;
    }

    // A smoothed value at rest gives its target on every frame.
    if (! damping.isSmoothing() && ! feedback.isSmoothing())
    {
        std::fill_n (damp, n, damping.getTargetValue());
        std::fill_n (feedbackLevel, n, feedback.getTargetValue());
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            // Drawn once per frame and shared by both channels, so the ramps run at the frame
            // rate.
            damp[k] = damping.getNextValue();
            feedbackLevel[k] = feedback.getNextValue();
        }
    }

    // The comb filters in parallel: each comb's damping state runs on from frame to frame, and
    // the outputs are summed in comb order, as in the original.
    static_assert (numCombs == 8 && numChannels == 2);

    float* combLine[numChannels][numCombs];
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < numCombs; ++j)
            combLine[c][j] = comb[c][j].buffer.data() + comb[c][j].index;

#if RBL_SSE2
    // Each channel's combs 0-3 and 4-7 in the lanes of two registers: lane by lane the same
    // operations, JUCE_UNDENORMALISE's addition and subtraction of 0.1 included. Four frames at a
    // time, each comb's four outputs are read as one register and turned into four registers of
    // one frame each (and back for what is written); within a block no line reads what it wrote.
    __m128 state[numChannels][2];
    for (int c = 0; c < numChannels; ++c)
    {
        state[c][0] = _mm_loadu_ps (combLast[c]);
        state[c][1] = _mm_loadu_ps (combLast[c] + 4);
    }

    const auto pointOne = _mm_set1_ps (0.1f);

    // Updates the damping state and returns what goes back into the line. Apart from rounding,
    // output 1, last 0.5, d 0.2, fb 0.84 and in 0.01 give a state of 0.8 + 0.1 = 0.9 and a written
    // value of 0.01 + 0.756 = 0.766.
    auto step = [pointOne] (__m128 output, __m128& last, __m128 keep, __m128 d, __m128 fb, __m128 in) noexcept {
        auto l = _mm_add_ps (_mm_mul_ps (output, keep), _mm_mul_ps (last, d));
        l = _mm_sub_ps (_mm_add_ps (l, pointOne), pointOne);
        last = l;
        auto temp = _mm_add_ps (in, _mm_mul_ps (l, fb));
        return _mm_sub_ps (_mm_add_ps (temp, pointOne), pointOne);
    };

    int k = 0;

    for (; k + 4 <= n; k += 4)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            __m128 frames[numCombs]; // comb j's outputs at frames k..k+3
            auto total = _mm_loadu_ps (out[c] + k);

            for (int j = 0; j < numCombs; ++j)
            {
                frames[j] = _mm_loadu_ps (combLine[c][j] + k);
                total = _mm_add_ps (total, frames[j]); // in comb order, as one frame at a time
            }

            _mm_storeu_ps (out[c] + k, total);

            for (int half = 0; half < 2; ++half)
            {
                auto* h = frames + 4 * half;
                // Each state depends on the frame before, so the lanes must hold different combs,
                // not successive frames. Comb 1's output at frame k + 2 moves from h[1] lane 2 to
                // h[2] lane 1.
                _MM_TRANSPOSE4_PS (h[0], h[1], h[2], h[3]); // now h[f]: combs of this half at frame k + f

                for (int f = 0; f < 4; ++f)
                    h[f] = step (h[f], state[c][half], _mm_set1_ps (1.0f - damp[k + f]), _mm_set1_ps (damp[k + f]),
                                 _mm_set1_ps (feedbackLevel[k + f]), _mm_set1_ps (input[k + f]));

                _MM_TRANSPOSE4_PS (h[0], h[1], h[2], h[3]);
                for (int j = 0; j < 4; ++j)
                    _mm_storeu_ps (combLine[c][4 * half + j] + k, h[j]);
            }
        }
    }

    // The up to three frames left over go one at a time, continuing from the same state registers.
    for (; k < n; ++k)
    {
        const auto d = _mm_set1_ps (damp[k]), keep = _mm_set1_ps (1.0f - damp[k]);
        const auto fb = _mm_set1_ps (feedbackLevel[k]), in = _mm_set1_ps (input[k]);

        for (int c = 0; c < numChannels; ++c)
        {
            float o[numCombs];
            for (int j = 0; j < numCombs; ++j)
                o[j] = combLine[c][j][k];

            // _mm_store_ps requires 16-byte alignment.
            alignas (16) float written[numCombs];

            for (int half = 0; half < 2; ++half)
            {
                const auto* h = o + 4 * half;
                _mm_store_ps (written + 4 * half, step (_mm_setr_ps (h[0], h[1], h[2], h[3]), state[c][half], keep, d, fb, in));
            }

            float total = out[c][k];
            for (int j = 0; j < numCombs; ++j)
            {
                combLine[c][j][k] = written[j];
                total += o[j];
            }
            out[c][k] = total;
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        // The next block resumes from these states.
        _mm_storeu_ps (combLast[c], state[c][0]);
        _mm_storeu_ps (combLast[c] + 4, state[c][1]);
    }
#else
    for (int k = 0; k < n; ++k)
    {
        const float d = damp[k], keep = 1.0f - damp[k], fb = feedbackLevel[k], in = input[k];

        for (int c = 0; c < numChannels; ++c)
        {
            float total = out[c][k];

            for (int j = 0; j < numCombs; ++j)
            {
                // Read before the slot is overwritten below; the sum takes this old value, not the
                // new one.
                const float output = combLine[c][j][k];
                combLast[c][j] = undenormalised ((output * keep) + (combLast[c][j] * d));
                combLine[c][j][k] = undenormalised (in + (combLast[c][j] * fb));
                total += output;
            }

            out[c][k] = total;
        }
    }
#endif

    // The combs move on only now, since the pointers above were taken at the old indices.
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < numCombs; ++j)
            comb[c][j].advance (n);

    // The allpass filters in series; within a block no line reads what it wrote.
    for (int j = 0; j < numAllPasses; ++j)
    {
        // out[c] is filtered in place, so each stage takes the previous stage's output as its
        // input.
        for (int c = 0; c < numChannels; ++c)
        {
            float* const line = allPass[c][j].buffer.data() + allPass[c][j].index;
            float* const x = out[c];

            for (int k = 0; k < n; ++k)
            {
                const float bufferedValue = line[k];
                // Uses x[k] before the next line replaces it. With x 0.4 and a buffered 0.2, the
                // line receives 0.5 and the output becomes -0.2.
                line[k] = undenormalised (x[k] + (bufferedValue * 0.5f));
                x[k] = bufferedValue - x[k];
            }

            allPass[c][j].advance (n);
        }
    }

    if (! dryGain.isSmoothing() && ! wetGain1.isSmoothing() && ! wetGain2.isSmoothing())
    {
        const float dry = dryGain.getTargetValue();
        const float wet1 = wetGain1.getTargetValue();
        const float wet2 = wetGain2.getTargetValue();

        for (int k = 0; k < n; ++k)
        {
            // left[k] and right[k] still hold the dry input here, and the wet signal sits in out,
            // so overwriting one side does not disturb the other.
            left[k] = out[0][k] * wet1 + out[1][k] * wet2 + left[k] * dry;
            right[k] = out[1][k] * wet1 + out[0][k] * wet2 + right[k] * dry;
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            // If even one gain is ramping, all three are drawn each frame; one at rest just
            // returns its target.
            const float dry = dryGain.getNextValue();
            const float wet1 = wetGain1.getNextValue();
            const float wet2 = wetGain2.getNextValue();

            left[k] = out[0][k] * wet1 + out[1][k] * wet2 + left[k] * dry;
            right[k] = out[1][k] * wet1 + out[0][k] * wet2 + right[k] * dry;
        }
    }
}
} // namespace rbl
