#pragma once

#include "HydrogenKit.h"
#include "KitPlans.h"
#include "SampleConversion.h"

#include "library/LibraryConfig.h"

#include <vector>

namespace kitconvert
{
// What every manifest states is the plug-in reader's own demand.
struct LibraryConstants
{
    static constexpr int formatVersion = rbl::manifestFormatVersion;
    static constexpr const char* loudnessProfile = rbl::libraryLoudnessProfile;
    static constexpr const char* contentVersion = rbl::libraryContentVersion;
    static constexpr int regionLimit = rbl::maxKitRegions;
    // Every kit plays the demo groove at this integrated loudness, so switching kits keeps the
    // level, and with room to spare: no full-velocity hit peaks above loudestHitDb and the
    // groove's true peak stays below grooveTruePeakDb (effects at rest).
    static constexpr double grooveLufs = -24.0;
    static constexpr double loudestHitDb = -6.0;
    static constexpr double grooveTruePeakDb = -3.0;
};

struct VelocityRun
{
    size_t layer = 0;
    int low = 1;
    int high = 127;
};

// Splits MIDI velocities 1..127 between the layers the way Hydrogen picks them (velocity / 127,
// first layer whose range holds it); a velocity in a gap between layers takes the nearest layer.
// The runs cover 1..127 without gaps or overlaps, in ascending order.
std::vector<VelocityRun> velocityRuns (const std::vector<SourceLayer>& layers);

// Converts Hydrogen's channel gains to the plug-in's pan (-1..+1, near side at unity) and the
// level the near side still loses.
struct PanSetting
{
    double pan = 0.0;
    double levelDb = 0.0;
};
PanSetting panFromChannelGains (double leftGain, double rightGain);

struct PlannedRegion
{
    size_t sampleIndex = 0;  // into KitBuild::samples
    int note = 0;
    int low = 1;
    int high = 127;
    int chokeGroup = 0;
    double gainDb = 0.0;
    double pan = 0.0;
    int pitchCents = 0;
};

struct PlannedSample
{
    juce::String sourceFile;  // as named in drumkit.xml
    juce::String file;        // relative to the kit folder, e.g. "Audio/Kick-0.flac"
};

struct KitBuild
{
    const KitPlan* plan = nullptr;
    juce::String identity;
    juce::String displayName;
    SourceKit source;
    std::vector<PlannedSample> samples;   // order of first use
    std::vector<PlannedRegion> regions;   // ascending note, then velocity
    double headroomDb = 0.0;
    double grooveLufs = 0.0;              // the demo groove with the headroom applied
    double grooveTruePeakDb = 0.0;
    double loudestPeakDb = 0.0;           // highest sample peak a full-velocity hit reaches
    juce::StringArray remarks;            // substitutions and clamps worth reporting
};

// Throws std::runtime_error when the source kit lacks an instrument the plan names.
KitBuild planKit (const KitPlan& plan, SourceKit source);

// Sets the kit headroom from the demo groove as the kit plays it without headroom (integrated
// loudness and true peak), and works out the levels that result (results in samples order).
void applyLoudness (KitBuild& kit, const std::vector<SampleResult>& results, double grooveLufsAtUnity, double grooveTruePeakAtUnityDb);

// Empty when the kit keeps the level limits of LibraryConstants, else what it breaks.
juce::String levelProblems (const KitBuild& kit);

juce::String manifestText (const KitBuild& kit);
} // namespace kitconvert
