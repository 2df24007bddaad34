#pragma once

#include "core/AudioChunk.h"

namespace rbl
{

// Every constant of the voice engine in one place.
namespace engine
{
inline constexpr int maxVoices = 192;
inline constexpr int numNotes = 128;
inline constexpr int velocityScale = 127;         // a note's velocity 0..1 is played as 1..127
inline constexpr double chokeFadeSeconds = 0.008; // a choked or stolen voice fades over this
inline constexpr double kitFadeSeconds = 0.015;   // the old kit fades out, the new one in, over this
inline constexpr double defaultSampleRate = 44100.0;
inline constexpr int maxRunFrames = maxChunkFrames;

// The notes whose voices sound on the kick pair (General MIDI's bass drums).
inline constexpr int acousticBassDrumNote = 35, bassDrumNote = 36;
} // namespace engine
} // namespace rbl
