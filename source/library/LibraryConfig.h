#pragma once

#include <juce_core/juce_core.h>

// Every constant of the sample library in one place: what a manifest must state, the decoding
// limits and where the Content folder is looked for.
namespace rbl
{
// A manifest must state all three; the saved state records the content version too.
inline constexpr const char* libraryLoudnessProfile = "live-lufs-v1";
inline constexpr const char* libraryContentVersion = "0.3.0-beta.3-loudness.1";
inline constexpr int manifestFormatVersion = 1;

inline constexpr int maxKitRegions = 10000;
inline constexpr int numNotes = 128;                     // a region's "note" is 0..127, as in MIDI
inline constexpr int minVelocity = 1, maxVelocity = 127; // a region's "lo".."hi"
inline constexpr int maxSequence = 64;                   // a region's "rr" is 1..maxSequence
// The open hi-hat's choke group: its strokes fade its earlier ones, the closed and pedal hats
// choke it, and the plug-in's hi-hat pedal (the foot controller) fades it.
inline constexpr int hiHatChokeGroup = 1;

inline constexpr double maxPitchCents = 2400.0;     // two octaves either way
inline constexpr size_t maxManifestBytes = 8 << 20; // ten thousand regions take about 2 MB
inline constexpr double maxSampleSeconds = 30.0;
inline constexpr int maxSampleChannels = 2;
inline constexpr juce::int64 maxSampleFileBytes = 256 << 20;  // a FLAC or WAV file, read whole before decoding
inline constexpr juce::int64 maxKitDecodedBytes = 1073741824; // 1 GiB of float sample data per kit
inline constexpr float maxFloatSample = 4.0f;                 // +12 dBFS: float sample files are limited to it

// Kit levels are limited as they are read: region gains to -60..+12 dB, the kit's headroom to
// -100..+12 dB (-100 silences the kit), so that no manifest can make a kit louder than +24 dB
// over its samples.
inline constexpr float minGainDb = -60.0f, maxGainDb = 12.0f;
inline constexpr float minHeadroomDb = -100.0f, maxHeadroomDb = 12.0f;

// Where the Content folder is looked for, in this order.
inline constexpr const char* contentPathVariable = "RBL_CONTENT_PATH";
inline constexpr size_t maxLocationFileBytes = 64 << 10;                                 // one path; anything longer is not a location file
inline constexpr const char* locationFilePath = "Kestrune/Rumblet/content-location.txt"; // under the user's app data, then the machine-wide one
inline constexpr const char* defaultContentPath = "Kestrune/Rumblet/Content";            // under the machine-wide app data
} // namespace rbl
