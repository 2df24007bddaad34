#pragma once

namespace rbl
{
// The processor's constants: which MIDI messages it answers, the ceilings of what it puts out
// and the tail it reports. Blocks are cut into chunks of maxChunkFrames (core/AudioChunk.h).
namespace processorConfig
{
// The status bytes it plays (channel bits masked off): a note-on with a velocity above 0 starts a
// voice, polyphonic key pressure above 0 fades the voices of its note (a cymbal grab).
inline constexpr int noteOnStatus = 0x90;
inline constexpr int polyPressureStatus = 0xa0;
inline constexpr int controllerStatus = 0xb0;

// Controllers: all sound off and all notes off fade every voice; the foot controller closes the
// hi-hat (the kit's hiHatChokeGroup) when pressed past pedalClosedAbove.
inline constexpr int allSoundOffController = 120;
inline constexpr int allNotesOffController = 123;
inline constexpr int footController = 4;
inline constexpr int pedalClosedAbove = 100;

// The most any kit puts out (+12 dBFS), and the most the plug-in puts out (+24 dBFS): no kit,
// control or input can make it louder, and nothing non-finite leaves it.
inline constexpr float kitOutputCeiling = 4.0f;
inline constexpr float outputCeiling = 15.848932f;

// What the host is told keeps sounding after the input stops: the reverb's tail.
inline constexpr double tailSeconds = 4.0;
} // namespace processorConfig
} // namespace rbl
