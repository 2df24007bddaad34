#include "engine/VoiceMixing.h"

#if (defined (__x86_64__) || defined (__i386__)) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
 #define RBL_WIDE_MIXING 1
#else
 #define RBL_WIDE_MIXING 0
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

#if RBL_WIDE_MIXING
// Eight frames at a time. Each lane goes through the IEEE operations of the portable loop, and no
// multiply is fused with an add (the target has no FMA). The loop keeps within the sixteen vector
// registers: Windows stacks are only 16-byte aligned, and MinGW's GCC spills 32-byte vectors
// with aligned moves.
__attribute__ ((target ("avx2"))) void mixVoiceWide (const VoiceMix& v) noexcept
{
    const auto gain = _mm256_set1_ps (v.gain), level = _mm256_set1_ps (v.level);
    const auto panLeft = _mm256_set1_ps (v.panLeft), panRight = _mm256_set1_ps (v.panRight);
    const auto one = _mm256_set1_epi32 (1);
    const bool mono = v.leftData == v.rightData;
    int j = 0;

    for (; j + 8 <= v.frames; j += 8)
    {
        const auto p0 = _mm256_loadu_pd (v.positions + j);
        const auto p1 = _mm256_loadu_pd (v.positions + j + 4);
        const auto i0 = _mm256_cvttpd_epi32 (p0);
        const auto i1 = _mm256_cvttpd_epi32 (p1);
        const auto f0 = _mm256_cvtpd_ps (_mm256_sub_pd (p0, _mm256_cvtepi32_pd (i0)));
        const auto f1 = _mm256_cvtpd_ps (_mm256_sub_pd (p1, _mm256_cvtepi32_pd (i1)));
        const auto index = _mm256_insertf128_si256 (_mm256_castsi128_si256 (i0), i1, 1);
        const auto nextIndex = _mm256_add_epi32 (index, one);
        const auto frac = _mm256_insertf128_ps (_mm256_castps128_ps256 (f0), f1, 1);
        const auto frameGains = _mm256_loadu_ps (v.gains + j);

        const auto nowLeft = _mm256_i32gather_ps (v.leftData, index, 4);
        const auto nextLeft = _mm256_i32gather_ps (v.leftData, nextIndex, 4);
        const auto nowRight = mono ? nowLeft : _mm256_i32gather_ps (v.rightData, index, 4);
        const auto nextRight = mono ? nextLeft : _mm256_i32gather_ps (v.rightData, nextIndex, 4);

        auto left = _mm256_loadu_ps (v.outLeft + j);
        auto right = _mm256_loadu_ps (v.outRight + j);
        addVoiceTerm<__m256> (left, nowLeft, nextLeft, frac, gain, level, frameGains, panLeft);
        addVoiceTerm<__m256> (right, nowRight, nextRight, frac, gain, level, frameGains, panRight);
        _mm256_storeu_ps (v.outLeft + j, left);
        _mm256_storeu_ps (v.outRight + j, right);
    }

    // Clean upper halves before any SSE code runs again, or every SSE instruction after this
    // pays for merging them.
    _mm256_zeroupper();
    mixVoicePortable (v, j);
}

bool detectWideMixing() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

// Found when the module loads, so the audio thread only reads it.
const bool wideMixingAvailable = detectWideMixing();
#endif

bool wideMixingAllowed = true;
} // namespace

void allowWideMixing (bool allowed) noexcept
{
    wideMixingAllowed = allowed;
}

void mixVoice (const VoiceMix& v) noexcept
{
   #if RBL_WIDE_MIXING
    if (wideMixingAvailable && wideMixingAllowed)
    {
        mixVoiceWide (v);
        return;
    }
   #endif

    mixVoicePortable (v, 0);
}
