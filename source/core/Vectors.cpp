#include "core/Vectors.h"

namespace rbl
{
namespace
{
#if RBL_AVX2 && ! defined(RBL_PORTABLE_VECTORS)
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
} // namespace

bool detail::wideVectorsOn = wideVectorsAvailable;

void allowWideVectors (bool allowed) noexcept
{
    detail::wideVectorsOn = wideVectorsAvailable && allowed;
}
} // namespace rbl
