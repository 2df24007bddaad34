#include "core/Vectors.h"

namespace
{
#if RBL_AVX2
bool detectWideVectors() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

// Found when the module loads, so the audio thread only reads it.
const bool wideVectorsAvailable = detectWideVectors();
#else
const bool wideVectorsAvailable = false;
#endif

bool wideVectorsAllowed = true;
} // namespace

bool rbl::useWideVectors() noexcept
{
    return wideVectorsAvailable && wideVectorsAllowed;
}

void rbl::allowWideVectors (bool allowed) noexcept
{
    wideVectorsAllowed = allowed;
}
