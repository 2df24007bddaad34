#pragma once

#include "core/AudioChunk.h"

namespace rbl
{

// The processor's constants: how blocks are cut, which MIDI messages it answers and the
// ceilings of what it puts out.
namespace processor
{
inline constexpr int chunkFrames = maxChunkFrames;

// Controllers: all sound off and all notes off fade every voice; the foot controller closes the
// hi-hat when pressed past pedalClosedAbove.
inline constexpr int allSoundOffController = 120;
inline constexpr int allNotesOffController = 123;
inline constexpr int footController = 4;
inline constexpr int pedalClosedAbove = 100;

// The most any kit puts out (+12 dBFS), and the most the plug-in puts out (+24 dBFS): no kit,
// control or input can make it louder, and nothing non-finite leaves it.
inline constexpr float kitOutputCeiling = 4.0f;
inline constexpr float outputCeiling = 15.848932f;
} // namespace processor
} // namespace rbl
