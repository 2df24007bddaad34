#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

namespace ParamIDs
{
inline constexpr const char* kit = "kit";
inline constexpr const char* reverbAmount = "reverbAmount";
inline constexpr const char* highShelfDb = "highShelfDb";
inline constexpr const char* autoKickBalance = "autoKickBalance";
inline constexpr const char* balanceTrimDb = "balanceTrimDb";
inline constexpr const char* internalDrums = "internalDrums";
} // namespace ParamIDs

// The six host parameters, in the order hosts list them. Only the default of "Built-in drums"
// depends on the edition.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool fxEdition);

// The fallback for a value that is infinite or not a number, else the value limited to low..high.
// Lock-free: one atomic load. Safe from any thread.
float readParameter (const std::atomic<float>& raw, float low, float high, float fallback) noexcept;

// A switch parameter (Auto Kick Balance, Built-in drums) as on or off; not a number reads as off.
inline bool readSwitch (const std::atomic<float>& raw) noexcept
{
    return readParameter (raw, 0.0f, 1.0f, 0.0f) >= 0.5f;
}
