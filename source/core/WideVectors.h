#pragma once

// AVX2 where the processor has it, found once when the module loads. The audio paths with a wide
// version (voice mixing, the Gravel Shine filters at rest, the ceilings) take it only when
// useWideVectors() says so, and each gives the bits of its portable path: every lane goes through
// the same IEEE operations in the same order, and no multiply is fused with an add (the target
// has no FMA).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define RBL_WIDE_VECTORS 1
 #define RBL_WIDE_TARGET __attribute__ ((target ("avx2")))
#else
 #define RBL_WIDE_VECTORS 0
 #define RBL_WIDE_TARGET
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
// [any thread] True when the wide paths may run: the processor has AVX2 and tests allow them.
bool useWideVectors() noexcept;

// Test seam: false keeps every audio path on its portable code.
void allowWideVectors (bool allowed) noexcept;
} // namespace rbl
