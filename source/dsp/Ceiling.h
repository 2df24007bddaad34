#pragma once

namespace rbl
{
// [any thread] Holds each sample within -ceiling..+ceiling (the bound itself beyond it); anything
// not finite becomes +0.0. A block that is within already keeps its bits and costs one check.
void limitTo (float ceiling, float* samples, int numSamples) noexcept;
} // namespace rbl
