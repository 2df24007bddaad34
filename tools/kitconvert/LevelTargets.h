#pragma once

// The levels the library promises for every kit (effects at rest): the converter levels the kits
// to them, and `rumblet levels`, `rumblet kits` and the kit check hold the built kits to them.
namespace kitLevels
{
inline constexpr double grooveLufs = -28.6;           // the demo groove's integrated loudness, every kit
inline constexpr double grooveToleranceLu = 0.5;      // how far the converter lets a kit's demo groove be from it
inline constexpr double kitSpreadAtMostLu = 1.0;      // between the kits, on any groove
inline constexpr double grooveTruePeakBelowDb = -3.0; // any groove's true peak stays below it (dBTP)
inline constexpr double loudestHitAtMostDb = -6.0;    // the sample peak of any full-velocity hit (dBFS)
} // namespace kitLevels
