#pragma once

namespace rbl
{
// The most frames any stage works on at once: the processor's chunks of a block, the engine's
// runs between two events and the effects' blocks are all cut to this.
inline constexpr int maxChunkFrames = 128;

// The rate every stage assumes until the host prepares it with its own.
inline constexpr double defaultSampleRate = 44100.0;
} // namespace rbl
