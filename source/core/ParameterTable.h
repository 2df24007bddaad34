#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>

// The six host parameters: identity, range, default and how each is read. The processor builds its
// parameter layout from this table; the processor, the balance coordination, the effects and the
// editor read values through it, so a range lives in one place.
namespace rbl
{
// The fallback for a value that is infinite or not a number, else the value limited to low..high.
inline float limitParameter (float value, float low, float high, float fallback) noexcept
{
    return std::isfinite (value) ? juce::jlimit (low, high, value) : fallback;
}

// As above for a parameter's raw value. Lock-free: one atomic load. Safe from any thread.
inline float readParameter (const std::atomic<float>& raw, float low, float high, float fallback) noexcept
{
    return limitParameter (raw.load(), low, high, fallback);
}

namespace params
{
// A value the host sets freely within low..high.
struct Continuous
{
    const char* id;
    const char* name;
    int version;
    float low, high, step, defaultValue;
    const char* label;

    // The default for a value that is infinite or not a number, else the value limited to the range.
    float limit (float value) const noexcept { return limitParameter (value, low, high, defaultValue); }

    // [any thread] One atomic load.
    float read (const std::atomic<float>& raw) const noexcept { return readParameter (raw, low, high, defaultValue); }
};

// An on/off switch; a value that is not a number reads as off, whatever the default.
struct Switch
{
    const char* id;
    const char* name;
    int version;

    bool read (const std::atomic<float>& raw) const noexcept { return readParameter (raw, 0.0f, 1.0f, 0.0f) >= 0.5f; }
};

// A choice among the catalog's kits, read as its index; not a number reads as the first kit.
struct Choice
{
    const char* id;
    const char* name;
    int version;
    int numChoices;

    int read (const std::atomic<float>& raw) const noexcept
    {
        return (int) readParameter (raw, 0.0f, (float) (numChoices - 1), 0.0f);
    }
};

// In the order hosts list them. "Built-in drums" defaults to on in the instrument edition and off
// in the FX edition.
inline constexpr Choice kit { "kit", "Drum Kit", 1, 4 }; // one choice per catalog kit
inline constexpr Continuous reverbAmount { "reverbAmount", "Cave Factor", 1, 0.0f, 10.0f, 0.01f, 0.0f, "" };
inline constexpr Continuous highShelfDb { "highShelfDb", "Gravel Shine", 1, -5.0f, 5.0f, 0.01f, 0.0f, "" };
inline constexpr Switch autoKickBalance { "autoKickBalance", "Auto Kick Balance", 1 };
inline constexpr Continuous balanceTrimDb { "balanceTrimDb", "Balance Trim", 1, -6.0f, 6.0f, 0.01f, 0.0f, "dB" };
inline constexpr Switch internalDrums { "internalDrums", "Built-in drums", 2 };
} // namespace params
} // namespace rbl
