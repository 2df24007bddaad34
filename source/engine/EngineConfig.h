#pragma once

namespace rbl
{
// Every constant of the voice engine in one place. It renders runs of at most maxChunkFrames
// (core/AudioChunk.h) and keeps one alternation count for each of a kit's numNotes notes
// (library/LibraryConfig.h).
namespace engineConfig
{
inline constexpr int maxVoices = 192;
inline constexpr int velocityScale = 127;         // a note's velocity 0..1 is played as 1..127
inline constexpr double chokeFadeSeconds = 0.008; // a choked or stolen voice fades over this
inline constexpr double kitFadeSeconds = 0.015;   // the old kit fades out, the new one in, over this

// The notes whose voices sound on the kick pair (General MIDI's bass drums).
inline constexpr int acousticBassDrumNote = 35, bassDrumNote = 36;
} // namespace engineConfig
} // namespace rbl
