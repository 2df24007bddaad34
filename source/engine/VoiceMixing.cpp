#include "engine/VoiceMixing.h"

#include "core/Vectors.h"

namespace rbl
{
namespace
{
// One side's term, with the kit gain of the frame or, where every one is exactly 1, without it.
template <bool unitGains>
inline RBL_ALWAYS_INLINE void addTerm (float& sum, float now, float next, float frac, float gain, float level, float kitGain, float pan) noexcept
{
    if constexpr (unitGains)
        addVoiceTermAtUnitGain (sum, now, next, frac, gain, level, pan);
    else
        addVoiceTerm (sum, now, next, frac, gain, level, kitGain, pan);
}

template <bool unitGains>
void mixVoicePortable (const VoiceMix& v) noexcept
{
    for (int j = 0; j < v.frames; ++j)
    {
        const auto position = v.positions[j];
        const auto i = (int) position;
        const auto frac = (float) (position - (double) i);
        addTerm<unitGains> (v.outLeft[j], v.leftData[i], v.leftData[i + 1], frac, v.gain, v.level, v.gains[j], v.panLeft);
        addTerm<unitGains> (v.outRight[j], v.rightData[i], v.rightData[i + 1], frac, v.gain, v.level, v.gains[j], v.panRight);
    }
}

template <bool unitGains>
void mixWholeVoicePortable (const WholeVoiceMix& v) noexcept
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

    for (int j = 0; j < v.frames; ++j)
    {
        addTerm<unitGains> (outLeft[j], leftData[j], leftData[j + 1], frac, gain, level, gains[j], panLeft);
        addTerm<unitGains> (outRight[j], rightData[j], rightData[j + 1], frac, gain, level, gains[j], panRight);
    }
}

// Four independent chains of additions, so that no voice waits for the one before.
void chainReadPositionsPortable (const double* start, const double* step, int numFrames, double* rows, int stride) noexcept
{
    double p0 = start[0], p1 = start[1], p2 = start[2], p3 = start[3];

    for (int j = 0; j <= numFrames; ++j)
    {
        rows[j] = p0;
        rows[stride + j] = p1;
        rows[2 * stride + j] = p2;
        rows[3 * stride + j] = p3;
        p0 += step[0];
        p1 += step[1];
        p2 += step[2];
        p3 += step[3];
    }
}

#if RBL_AVX2
// Eight frames at a time, the last fewer than eight in masked lanes: the masked loads read
// nothing past the run and the masked stores write only its frames. Runs between events are
// often short, so the tails are much of the work. Each lane goes through the IEEE operations of
// the portable loop, and no multiply is fused with an add (the target has no FMA). The loops
// keep within the sixteen vector registers: Windows stacks are only 16-byte aligned, and
// MinGW's GCC spills 32-byte vectors with aligned moves.

// What both mixers read of their voice, in locals: the stores are floats, which the compiler
// must otherwise assume may change the VoiceMix or WholeVoiceMix they came from.
struct WideRun
{
    const float* leftData;
    const float* rightData;
    const float* gains;
    float* outLeft;
    float* outRight;
    int frames;
    bool mono;
    float gain, level, panLeft, panRight;

    template <typename Mix>
    static WideRun of (const Mix& v) noexcept
    {
        return { v.leftData, v.rightData, v.gains, v.outLeft, v.outRight, v.frames, v.leftData == v.rightData,
                 v.gain, v.level, v.panLeft, v.panRight };
    }
};

// The lanes of the first count frames.
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline __m256i firstLanes (int count) noexcept
{
    return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
}

template <bool tail>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline __m256 load8 (const float* p, __m256i lanes) noexcept
{
    return tail ? _mm256_maskload_ps (p, lanes) : _mm256_loadu_ps (p);
}

template <bool tail>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline void store8 (float* p, __m256i lanes, __m256 x) noexcept
{
    if (tail)
        _mm256_maskstore_ps (p, lanes, x);
    else
        _mm256_storeu_ps (p, x);
}

template <bool tail>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline __m256 gather8 (const float* data, __m256i at, __m256i lanes) noexcept
{
    return tail ? _mm256_mask_i32gather_ps (_mm256_setzero_ps(), data, at, _mm256_castsi256_ps (lanes), 4)
                : _mm256_i32gather_ps (data, at, 4);
}

// Frames j to j + 7 of the run: the frames' kit gains (unless every one is exactly 1) and the
// output sums loaded, both sides' terms added, the sums stored.
template <bool tail, bool unitGains>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline void addFrames (const WideRun& r, int j, __m256i lanes, __m256 nowLeft, __m256 nextLeft,
                                                         __m256 nowRight, __m256 nextRight, __m256 frac) noexcept
{
    const auto gain = _mm256_set1_ps (r.gain), level = _mm256_set1_ps (r.level);
    const auto panLeft = _mm256_set1_ps (r.panLeft), panRight = _mm256_set1_ps (r.panRight);

    auto left = load8<tail> (r.outLeft + j, lanes);
    auto right = load8<tail> (r.outRight + j, lanes);

    if constexpr (unitGains)
    {
        addVoiceTermAtUnitGain<__m256> (left, nowLeft, nextLeft, frac, gain, level, panLeft);
        addVoiceTermAtUnitGain<__m256> (right, nowRight, nextRight, frac, gain, level, panRight);
    }
    else
    {
        const auto frameGains = load8<tail> (r.gains + j, lanes);
        addVoiceTerm<__m256> (left, nowLeft, nextLeft, frac, gain, level, frameGains, panLeft);
        addVoiceTerm<__m256> (right, nowRight, nextRight, frac, gain, level, frameGains, panRight);
    }

    store8<tail> (r.outLeft + j, lanes, left);
    store8<tail> (r.outRight + j, lanes, right);
}

// Frames j to j + 7 of a voice whose frames from first on one pick gives, lane by lane, as the
// gathers would (never a tail: the picks read whole registers).
template <bool unitGains, typename Pick>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline void addPicked (const WideRun& r, int j, __m256i lanes, int first, Pick pick, __m256 frac) noexcept
{
    const auto nowLeft = pick (r.leftData + first);
    const auto nextLeft = pick (r.leftData + first + 1);
    const auto nowRight = r.mono ? nowLeft : pick (r.rightData + first);
    const auto nextRight = r.mono ? nextLeft : pick (r.rightData + first + 1);
    addFrames<false, unitGains> (r, j, lanes, nowLeft, nextLeft, nowRight, nextRight, frac);
}

// Frames j to j + 7 of a voice read at positions.
template <bool tail, bool unitGains>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline void mixFramesAt (const WideRun& r, const double* positions, int lastShuffledFirst, int j,
                                                           __m256i lanes) noexcept
{
    const auto p0 = tail ? _mm256_maskload_pd (positions + j, _mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (lanes)))
                         : _mm256_loadu_pd (positions + j);
    const auto p1 = tail ? _mm256_maskload_pd (positions + j + 4, _mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (lanes, 1)))
                         : _mm256_loadu_pd (positions + j + 4);
    const auto i0 = _mm256_cvttpd_epi32 (p0);
    const auto i1 = _mm256_cvttpd_epi32 (p1);
    const auto f0 = _mm256_cvtpd_ps (_mm256_sub_pd (p0, _mm256_cvtepi32_pd (i0)));
    const auto f1 = _mm256_cvtpd_ps (_mm256_sub_pd (p1, _mm256_cvtepi32_pd (i1)));
    const auto index = _mm256_insertf128_si256 (_mm256_castsi128_si256 (i0), i1, 1);
    const auto frac = _mm256_insertf128_ps (_mm256_castps128_ps256 (f0), f1, 1);

    // Eight frames whose first frames lie within sixteen frames of the sample (positions only
    // grow, so lane 0 reads the lowest and lane 7 the highest): each side's frames and the
    // frames after them come out of two loads each, shuffled, as the gathers would give them
    // but in far less time.
    const int first = _mm_cvtsi128_si32 (i0);
    const int span = _mm_extract_epi32 (i1, 3) - first;
    if (! tail && span < 16 && first <= lastShuffledFirst)
    {
        const auto at = _mm256_sub_epi32 (index, _mm256_set1_epi32 (first));

        // Within eight frames (every increment up to 1, and a few above): one load each.
        if (span < 8)
        {
            const auto pick = [at] (const float* from) RBL_AVX2_TARGET { return _mm256_permutevar8x32_ps (_mm256_loadu_ps (from), at); };
            addPicked<unitGains> (r, j, lanes, first, pick, frac);
            return;
        }

        // Within nine (most eights of a 48 kHz sample at 44.1 kHz): only the lanes that read the
        // ninth frame need more than one load, and it comes broadcast.
        if (span == 8)
        {
            const auto ninth = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (at, _mm256_set1_epi32 (8)));
            const auto pick = [at, ninth] (const float* from) RBL_AVX2_TARGET {
                return _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (from), at), _mm256_broadcast_ss (from + 8), ninth);
            };
            addPicked<unitGains> (r, j, lanes, first, pick, frac);
            return;
        }

        const auto high = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (at, _mm256_set1_epi32 (7)));
        const auto pick = [at, high] (const float* from) RBL_AVX2_TARGET {
            return _mm256_blendv_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (from), at),
                                     _mm256_permutevar8x32_ps (_mm256_loadu_ps (from + 8), at), high);
        };

        addPicked<unitGains> (r, j, lanes, first, pick, frac);
        return;
    }

    const auto nextIndex = _mm256_add_epi32 (index, _mm256_set1_epi32 (1));
    const auto nowLeft = gather8<tail> (r.leftData, index, lanes);
    const auto nextLeft = gather8<tail> (r.leftData, nextIndex, lanes);
    const auto nowRight = r.mono ? nowLeft : gather8<tail> (r.rightData, index, lanes);
    const auto nextRight = r.mono ? nextLeft : gather8<tail> (r.rightData, nextIndex, lanes);
    addFrames<tail, unitGains> (r, j, lanes, nowLeft, nextLeft, nowRight, nextRight, frac);
}

// Frames j to j + 7 of a voice on whole frames: frame j reads frames j and j + 1 at fraction 0.
template <bool tail, bool unitGains>
RBL_AVX2_TARGET RBL_ALWAYS_INLINE inline void mixWholeFrames (const WideRun& r, int j, __m256i lanes) noexcept
{
    const auto nowLeft = load8<tail> (r.leftData + j, lanes);
    const auto nextLeft = load8<tail> (r.leftData + j + 1, lanes);
    const auto nowRight = r.mono ? nowLeft : load8<tail> (r.rightData + j, lanes);
    const auto nextRight = r.mono ? nextLeft : load8<tail> (r.rightData + j + 1, lanes);
    addFrames<tail, unitGains> (r, j, lanes, nowLeft, nextLeft, nowRight, nextRight, _mm256_setzero_ps());
}

template <bool unitGains>
RBL_AVX2_TARGET void mixVoiceWide (const VoiceMix& v) noexcept
{
    const auto r = WideRun::of (v);
    const double* const positions = v.positions;
    const int lastShuffledFirst = v.dataFrames - 17; // the shuffles read 17 frames from the first
    const auto all = _mm256_set1_epi32 (-1);
    int j = 0;

    for (; j + 8 <= r.frames; j += 8)
        mixFramesAt<false, unitGains> (r, positions, lastShuffledFirst, j, all);

    if (j < r.frames)
        mixFramesAt<true, unitGains> (r, positions, lastShuffledFirst, j, firstLanes (r.frames - j));

    // Clean upper halves before any SSE code runs again, or every SSE instruction after this
    // pays for merging them.
    _mm256_zeroupper();
}

template <bool unitGains>
RBL_AVX2_TARGET void mixWholeVoiceWide (const WholeVoiceMix& v) noexcept
{
    const auto r = WideRun::of (v);
    const auto all = _mm256_set1_epi32 (-1);
    int j = 0;

    for (; j + 8 <= r.frames; j += 8)
        mixWholeFrames<false, unitGains> (r, j, all);

    if (j < r.frames)
        mixWholeFrames<true, unitGains> (r, j, firstLanes (r.frames - j));

    _mm256_zeroupper();
}

// The four voices in the lanes of one register, four frames at a time turned into four rows.
RBL_AVX2_TARGET void chainReadPositionsWide (const double* start, const double* step, int numFrames, double* rows, int stride) noexcept
{
    const auto s = _mm256_loadu_pd (step);
    auto p = _mm256_loadu_pd (start);
    double* const row0 = rows;
    double* const row1 = rows + stride;
    double* const row2 = rows + 2 * stride;
    double* const row3 = rows + 3 * stride;
    const int count = numFrames + 1;
    int j = 0;

    for (; j + 4 <= count; j += 4)
    {
        const auto a = p;
        const auto b = _mm256_add_pd (a, s);
        const auto c = _mm256_add_pd (b, s);
        const auto d = _mm256_add_pd (c, s);
        p = _mm256_add_pd (d, s);

        const auto ab0 = _mm256_unpacklo_pd (a, b), ab1 = _mm256_unpackhi_pd (a, b); // voices 0, 2 and 1, 3
        const auto cd0 = _mm256_unpacklo_pd (c, d), cd1 = _mm256_unpackhi_pd (c, d);
        _mm256_storeu_pd (row0 + j, _mm256_permute2f128_pd (ab0, cd0, 0x20));
        _mm256_storeu_pd (row1 + j, _mm256_permute2f128_pd (ab1, cd1, 0x20));
        _mm256_storeu_pd (row2 + j, _mm256_permute2f128_pd (ab0, cd0, 0x31));
        _mm256_storeu_pd (row3 + j, _mm256_permute2f128_pd (ab1, cd1, 0x31));
    }

    for (; j < count; ++j)
    {
        double lanes[4];
        _mm256_storeu_pd (lanes, p);
        row0[j] = lanes[0];
        row1[j] = lanes[1];
        row2[j] = lanes[2];
        row3[j] = lanes[3];
        p = _mm256_add_pd (p, s);
    }

    _mm256_zeroupper();
}
#endif
} // namespace

void mixVoice (const VoiceMix& v) noexcept
{
#if RBL_AVX2
    if (rbl::useWideVectors())
    {
        if (v.unitGains)
            mixVoiceWide<true> (v);
        else
            mixVoiceWide<false> (v);
        return;
    }
#endif

    if (v.unitGains)
        mixVoicePortable<true> (v);
    else
        mixVoicePortable<false> (v);
}

void mixWholeVoice (const WholeVoiceMix& v) noexcept
{
#if RBL_AVX2
    if (rbl::useWideVectors())
    {
        if (v.unitGains)
            mixWholeVoiceWide<true> (v);
        else
            mixWholeVoiceWide<false> (v);
        return;
    }
#endif

    if (v.unitGains)
        mixWholeVoicePortable<true> (v);
    else
        mixWholeVoicePortable<false> (v);
}

void chainReadPositions (const double* start, const double* step, int numFrames, double* rows, int stride) noexcept
{
#if RBL_AVX2
    if (rbl::useWideVectors())
    {
        chainReadPositionsWide (start, step, numFrames, rows, stride);
        return;
    }
#endif

    chainReadPositionsPortable (start, step, numFrames, rows, stride);
}

void chainReadPositions (double start, double step, int numFrames, double* row) noexcept
{
    // Four frames a step: the chain is one addition after another anyway.
    double p = start;
    int j = 0;

    for (; j + 4 <= numFrames + 1; j += 4)
    {
        row[j] = p;
        p += step;
        row[j + 1] = p;
        p += step;
        row[j + 2] = p;
        p += step;
        row[j + 3] = p;
        p += step;
    }

    for (; j <= numFrames; ++j)
    {
        row[j] = p;
        p += step;
    }
}
} // namespace rbl
