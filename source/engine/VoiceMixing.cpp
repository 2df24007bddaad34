#include "engine/VoiceMixing.h"

#include "core/WideVectors.h"

#if RBL_WIDE_VECTORS
 #include <immintrin.h>
#endif

namespace
{
void mixVoicePortable (const VoiceMix& v, int from) noexcept
{
    for (int j = from; j < v.frames; ++j)
    {
        const auto position = v.positions[j];
        const auto i = (int) position;
        const auto frac = (float) (position - (double) i);
        addVoiceTerm (v.outLeft[j], v.leftData[i], v.leftData[i + 1], frac, v.gain, v.level, v.gains[j], v.panLeft);
        addVoiceTerm (v.outRight[j], v.rightData[i], v.rightData[i + 1], frac, v.gain, v.level, v.gains[j], v.panRight);
    }
}

void mixWholeVoicePortable (const WholeVoiceMix& v, int from) noexcept
{
    // Every frame at fraction 0 with the same level: no frame waits for the one before, so the
    // compiler vectorises this for the registers it builds for.
    const float frac = 0.0f;
    const float* const leftData = v.leftData;
    const float* const rightData = v.rightData;
    const float* const gains = v.gains;
    float* const outLeft = v.outLeft;
    float* const outRight = v.outRight;
    const float gain = v.gain, level = v.level, panLeft = v.panLeft, panRight = v.panRight;

    for (int j = from; j < v.frames; ++j)
    {
        addVoiceTerm (outLeft[j], leftData[j], leftData[j + 1], frac, gain, level, gains[j], panLeft);
        addVoiceTerm (outRight[j], rightData[j], rightData[j + 1], frac, gain, level, gains[j], panRight);
    }
}

#if RBL_WIDE_VECTORS
// Eight frames at a time. Each lane goes through the IEEE operations of the portable loop, and no
// multiply is fused with an add (the target has no FMA). The loop keeps within the sixteen vector
// registers: Windows stacks are only 16-byte aligned, and MinGW's GCC spills 32-byte vectors
// with aligned moves.
RBL_WIDE_TARGET void mixVoiceWide (const VoiceMix& v) noexcept
{
    const auto gain = _mm256_set1_ps (v.gain), level = _mm256_set1_ps (v.level);
    const auto panLeft = _mm256_set1_ps (v.panLeft), panRight = _mm256_set1_ps (v.panRight);
    const auto one = _mm256_set1_epi32 (1);
    const bool mono = v.leftData == v.rightData;

    // In locals, as the stores could otherwise change v.
    const double* const positions = v.positions;
    const float* const leftData = v.leftData;
    const float* const rightData = v.rightData;
    const float* const gains = v.gains;
    float* const outLeft = v.outLeft;
    float* const outRight = v.outRight;
    const int frames = v.frames;
    int j = 0;

    for (; j + 8 <= frames; j += 8)
    {
        const auto p0 = _mm256_loadu_pd (positions + j);
        const auto p1 = _mm256_loadu_pd (positions + j + 4);
        const auto i0 = _mm256_cvttpd_epi32 (p0);
        const auto i1 = _mm256_cvttpd_epi32 (p1);
        const auto f0 = _mm256_cvtpd_ps (_mm256_sub_pd (p0, _mm256_cvtepi32_pd (i0)));
        const auto f1 = _mm256_cvtpd_ps (_mm256_sub_pd (p1, _mm256_cvtepi32_pd (i1)));
        const auto index = _mm256_insertf128_si256 (_mm256_castsi128_si256 (i0), i1, 1);
        const auto nextIndex = _mm256_add_epi32 (index, one);
        const auto frac = _mm256_insertf128_ps (_mm256_castps128_ps256 (f0), f1, 1);
        const auto frameGains = _mm256_loadu_ps (gains + j);

        const auto nowLeft = _mm256_i32gather_ps (leftData, index, 4);
        const auto nextLeft = _mm256_i32gather_ps (leftData, nextIndex, 4);
        const auto nowRight = mono ? nowLeft : _mm256_i32gather_ps (rightData, index, 4);
        const auto nextRight = mono ? nextLeft : _mm256_i32gather_ps (rightData, nextIndex, 4);

        auto left = _mm256_loadu_ps (outLeft + j);
        auto right = _mm256_loadu_ps (outRight + j);
        addVoiceTerm<__m256> (left, nowLeft, nextLeft, frac, gain, level, frameGains, panLeft);
        addVoiceTerm<__m256> (right, nowRight, nextRight, frac, gain, level, frameGains, panRight);
        _mm256_storeu_ps (outLeft + j, left);
        _mm256_storeu_ps (outRight + j, right);
    }

    // Clean upper halves before any SSE code runs again, or every SSE instruction after this
    // pays for merging them.
    _mm256_zeroupper();
    mixVoicePortable (v, j);
}

RBL_WIDE_TARGET void mixWholeVoiceWide (const WholeVoiceMix& v) noexcept
{
    const auto frac = _mm256_setzero_ps();
    const auto gain = _mm256_set1_ps (v.gain), level = _mm256_set1_ps (v.level);
    const auto panLeft = _mm256_set1_ps (v.panLeft), panRight = _mm256_set1_ps (v.panRight);
    const bool mono = v.leftData == v.rightData;

    // In locals: the stores are floats, which the compiler must otherwise assume may change v.
    const float* const leftData = v.leftData;
    const float* const rightData = v.rightData;
    const float* const gains = v.gains;
    float* const outLeft = v.outLeft;
    float* const outRight = v.outRight;
    const int frames = v.frames;
    int j = 0;

    for (; j + 8 <= frames; j += 8)
    {
        const auto frameGains = _mm256_loadu_ps (gains + j);
        const auto nowLeft = _mm256_loadu_ps (leftData + j);
        const auto nextLeft = _mm256_loadu_ps (leftData + j + 1);
        const auto nowRight = mono ? nowLeft : _mm256_loadu_ps (rightData + j);
        const auto nextRight = mono ? nextLeft : _mm256_loadu_ps (rightData + j + 1);

        auto left = _mm256_loadu_ps (outLeft + j);
        auto right = _mm256_loadu_ps (outRight + j);
        addVoiceTerm<__m256> (left, nowLeft, nextLeft, frac, gain, level, frameGains, panLeft);
        addVoiceTerm<__m256> (right, nowRight, nextRight, frac, gain, level, frameGains, panRight);
        _mm256_storeu_ps (outLeft + j, left);
        _mm256_storeu_ps (outRight + j, right);
    }

    // The last frames, fewer than eight, in the same lanes: the masked loads read nothing past
    // them and the masked stores write only them. Runs between events are often short, so this
    // is much of the work.
    if (j < frames)
    {
        const auto mask = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (frames - j), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        const auto frameGains = _mm256_maskload_ps (gains + j, mask);
        const auto nowLeft = _mm256_maskload_ps (leftData + j, mask);
        const auto nextLeft = _mm256_maskload_ps (leftData + j + 1, mask);
        const auto nowRight = mono ? nowLeft : _mm256_maskload_ps (rightData + j, mask);
        const auto nextRight = mono ? nextLeft : _mm256_maskload_ps (rightData + j + 1, mask);

        auto left = _mm256_maskload_ps (outLeft + j, mask);
        auto right = _mm256_maskload_ps (outRight + j, mask);
        addVoiceTerm<__m256> (left, nowLeft, nextLeft, frac, gain, level, frameGains, panLeft);
        addVoiceTerm<__m256> (right, nowRight, nextRight, frac, gain, level, frameGains, panRight);
        _mm256_maskstore_ps (outLeft + j, mask, left);
        _mm256_maskstore_ps (outRight + j, mask, right);
    }

    _mm256_zeroupper();
}
#endif
} // namespace

void mixVoice (const VoiceMix& v) noexcept
{
#if RBL_WIDE_VECTORS
    if (rbl::useWideVectors())
    {
        mixVoiceWide (v);
        return;
    }
#endif

    mixVoicePortable (v, 0);
}

void mixWholeVoice (const WholeVoiceMix& v) noexcept
{
#if RBL_WIDE_VECTORS
    if (rbl::useWideVectors())
    {
        mixWholeVoiceWide (v);
        return;
    }
#endif

    mixWholeVoicePortable (v, 0);
}
