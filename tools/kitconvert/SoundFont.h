#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A SoundFont 2 reader for one-shot drum fonts: the presets' zones flattened onto their
// instruments' zones, as a sampler that plays each hit to its end would hear them.
namespace kitconvert
{
// The sample rates a font's samples may have: what drum fonts use, and far inside the WAV
// header's 32-bit field that the converter writes them into.
inline constexpr double minSoundFontSampleRate = 8000.0, maxSoundFontSampleRate = 192000.0;

struct SoundFontSample
{
    juce::String name;
    juce::uint32 start = 0, end = 0; // frames of the font's sample data, end exclusive
    double sampleRate = 0.0;
    int originalPitch = 60;
    int pitchCorrection = 0; // cents
};

// One key and velocity range of a preset with everything the converter models.
struct SoundFontZone
{
    int keyLow = 0, keyHigh = 127;
    int velocityLow = 0, velocityHigh = 127;
    size_t sample = 0; // into SoundFont::samples
    int rootKey = 60;
    int tuneCents = 0;          // coarse and fine tune of preset and instrument, plus the sample's correction
    double attenuationDb = 0.0; // initial attenuation of preset and instrument
    double pan = 0.0;           // -1 left .. +1 right
    int exclusiveClass = 0;     // 0 = none; hits of one class cut each other (a choke group)
    juce::String instrument;
};

struct SoundFontPreset
{
    juce::String name;
    int bank = 0, program = 0;
    std::vector<SoundFontZone> zones; // preset zone order, then instrument zone order
};

struct SoundFont
{
    std::vector<SoundFontPreset> presets;
    std::vector<SoundFontSample> samples;
    std::vector<juce::int32> data; // every frame, 24-bit (16-bit fonts shifted up by 8)

    const SoundFontPreset* findPreset (int bank, int program) const;

    // The sample's frames as floats in -1..1.
    std::vector<float> frames (const SoundFontSample& sample) const;
};

// Throws std::runtime_error with one line naming the file and what is wrong: not a SoundFont, a
// damaged chunk, or a feature the converter does not model (loops, ROM samples, modulators,
// generators other than key and velocity range, tuning, root key, attenuation, pan, exclusive
// class and the release times a one-shot never reaches).
SoundFont readSoundFont (const void* data, size_t size, const juce::String& name);
SoundFont readSoundFont (const juce::File& file);
} // namespace kitconvert
