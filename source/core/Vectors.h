#pragma once

// The vector vocabulary of every audio path: two switches and the stereo pairs.
//
// RBL_SSE2: the target has SSE2 (every x86-64 build), so a left/right pair of floats or doubles
// goes through each step in one register. RBL_AVX2: the compiler can build functions for AVX2
// (marked RBL_AVX2_TARGET); they run only where rbl::useWideVectors() says so, which is found
// once when the module loads. Every vector path gives the bits of its portable twin: each lane
// goes through the same IEEE operations in the same order, and no multiply is fused with an add
// (the targets have no FMA).
#if defined(__SSE2__) || defined(_M_X64)
 #define RBL_SSE2 1
 #include <emmintrin.h>
#else
 #define RBL_SSE2 0
#endif

#if RBL_SSE2 && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define RBL_AVX2 1
 #define RBL_AVX2_TARGET __attribute__ ((target ("avx2")))
 #include <immintrin.h>
#else
 #define RBL_AVX2 0
 #define RBL_AVX2_TARGET
#endif

// For the one description of a step that several paths, wide and portable, inline.
#if defined(__GNUC__) || defined(__clang__)
 #define RBL_ALWAYS_INLINE __attribute__ ((always_inline))
 #define RBL_NEVER_INLINE __attribute__ ((noinline))
#else
 #define RBL_ALWAYS_INLINE
 #define RBL_NEVER_INLINE
#endif

namespace rbl
{
namespace detail
{
// The processor has AVX2 and tests allow the wide paths; set when the module loads.
extern bool wideVectorsOn;
} // namespace detail

// [any thread] True when the AVX2 paths may run: the processor has AVX2 and tests allow them.
// Inline, as every run of every voice asks.
inline bool useWideVectors() noexcept
{
    return detail::wideVectorsOn;
}

// Test seam: false keeps every audio path on its portable code.
void allowWideVectors (bool allowed) noexcept;

//==============================================================================
// A left/right pair side by side: FloatPairPortable and DoublePairPortable, the portable twins
// of FloatPairSse2 and DoublePairSse2.
template <typename Sample>
struct PairPortable
{
    Sample l, r;

    static PairPortable of (Sample left, Sample right) noexcept { return { left, right }; }
    static PairPortable both (Sample value) noexcept { return { value, value }; }

    PairPortable operator+ (PairPortable o) const noexcept { return { l + o.l, r + o.r }; }
    PairPortable operator- (PairPortable o) const noexcept { return { l - o.l, r - o.r }; }
    PairPortable operator* (PairPortable o) const noexcept { return { l * o.l, r * o.r }; }

    static PairPortable load (const Sample* p) noexcept { return { p[0], p[1] }; }
    void store (Sample* p) const noexcept
    {
        p[0] = l;
        p[1] = r;
    }

    Sample left() const noexcept { return l; }
    Sample right() const noexcept { return r; }
    // Each side through float and back (for the double pair).
    PairPortable roundedToFloat() const noexcept { return { (Sample) (float) l, (Sample) (float) r }; }
};

using FloatPairPortable = PairPortable<float>;
using DoublePairPortable = PairPortable<double>;

#if RBL_SSE2
// Left in lane 0, right in lane 1 of one register: each step is one instruction for both sides.
struct FloatPairSse2
{
    __m128 v;

    static FloatPairSse2 of (float left, float right) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)) }; }
    static FloatPairSse2 both (float value) noexcept { return { _mm_set1_ps (value) }; }

    FloatPairSse2 operator+ (FloatPairSse2 o) const noexcept { return { _mm_add_ps (v, o.v) }; }
    FloatPairSse2 operator- (FloatPairSse2 o) const noexcept { return { _mm_sub_ps (v, o.v) }; }
    FloatPairSse2 operator* (FloatPairSse2 o) const noexcept { return { _mm_mul_ps (v, o.v) }; }

    float left() const noexcept { return _mm_cvtss_f32 (v); }
    float right() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }
};

struct DoublePairSse2
{
    __m128d v;

    static DoublePairSse2 of (double left, double right) noexcept { return { _mm_set_pd (right, left) }; }
    static DoublePairSse2 both (double value) noexcept { return { _mm_set1_pd (value) }; }

    DoublePairSse2 operator+ (DoublePairSse2 o) const noexcept { return { _mm_add_pd (v, o.v) }; }
    DoublePairSse2 operator- (DoublePairSse2 o) const noexcept { return { _mm_sub_pd (v, o.v) }; }
    DoublePairSse2 operator* (DoublePairSse2 o) const noexcept { return { _mm_mul_pd (v, o.v) }; }

    static DoublePairSse2 load (const double* p) noexcept { return { _mm_loadu_pd (p) }; }
    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }

    double left() const noexcept { return _mm_cvtsd_f64 (v); }
    double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    // Spelled out: GCC 12 drops (double) (float) applied to a lane.
    DoublePairSse2 roundedToFloat() const noexcept { return { _mm_cvtps_pd (_mm_cvtpd_ps (v)) }; }
};

using FloatPair = FloatPairSse2;
using DoublePair = DoublePairSse2;
#else
using FloatPair = FloatPairPortable;
using DoublePair = DoublePairPortable;
#endif
} // namespace rbl
