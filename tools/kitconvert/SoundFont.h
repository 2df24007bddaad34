#pragma once

#include <juce_core/juce_core.h>

#include <optional>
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
    juce::uint32 start = 0, end = 0;         // frames of the font's sample data, end exclusive
    juce::uint32 loopStart = 0, loopEnd = 0; // the same frames' loop, end exclusive
    double sampleRate = 0.0;
    int originalPitch = 60;
    int pitchCorrection = 0; // cents
    int type = 1;            // 1 mono, 2 right, 4 left (of a stereo pair)
};

// What shapes a zone's hit beyond its sample, as the font states it (times in seconds). The
// plug-in plays every hit to its end, whatever the note-off, so the converter prints a zone as a
// sampler holding the key until the sound has died: releases are never reached.
struct SoundFontEnvelope
{
    double delay = 0.0, attack = 0.0, hold = 0.0, decay = 0.0;
    double sustain = 0.0; // volume: dB below full (100: silence); modulation: 0..1 of full
};

struct SoundFontPrint
{
    juce::int64 startOffset = 0, endOffset = 0, loopStartOffset = 0, loopEndOffset = 0; // frames
    int loopMode = 0;                                                                   // 1 and 3: the loop plays until the volume envelope has closed
    SoundFontEnvelope volume;
    SoundFontEnvelope modulation;
    double filterCents = 13500.0;                                                             // initial lowpass cutoff; 13500 and above with no resonance: open
    double filterQDb = 0.0;                                                                   // its resonance
    double modEnvToFilterCents = 0.0;                                                         // how far the modulation envelope moves the cutoff
    int keynumToVolHold = 0, keynumToVolDecay = 0, keynumToModHold = 0, keynumToModDecay = 0; // timecents a key

    // True when the print is the sample itself: no envelope, loop, offset or filter changes it.
    bool plain() const;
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
    SoundFontPrint print;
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

    // The zone struck on `key` and held, at the sample's rate, as floats: its sample within the
    // offsets, looped as the zone loops, under its volume envelope and lowpass, until the sample
    // or the envelope ends (at most maxPrintSeconds). A plain zone prints its sample's frames.
    std::vector<float> print (const SoundFontZone& zone, int key) const;
    static constexpr double maxPrintSeconds = 20.0;
};

// Only this preset is read, and only the samples its zones play are decoded: a General MIDI font
// holds far more than its drum kit.
struct SoundFontSelection
{
    int bank = 0, program = 0;
};

// Throws std::runtime_error with one line naming the file and what is wrong: not a SoundFont, a
// damaged chunk, or a feature the converter does not model (ROM samples, modulators that would
// change a printed hit, LFOs and envelopes on pitch or volume other than the volume envelope,
// generators it does not know). What is modelled: key and velocity range, tuning, root key,
// attenuation, pan, exclusive class, sample offsets, loops, the volume envelope, the lowpass
// filter and the modulation envelope on it; modulators are accepted when they add nothing to a
// hit printed at the zone's top velocity with every controller at rest (their amount is 0, or a
// source reads 0 there), and the SoundFont's default modulators themselves, which act only on
// velocity (the converter gives velocity its own curve) and on controllers a print never moves.
SoundFont readSoundFont (const void* data, size_t size, const juce::String& name, std::optional<SoundFontSelection> only = {});
SoundFont readSoundFont (const juce::File& file, std::optional<SoundFontSelection> only = {});
} // namespace kitconvert
