#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The demo's drum material, shared by the demo writer and the kit converter, which checks every
// kit's level on the same groove.
namespace demo
{
constexpr int ticksPerQuarter = 480;
constexpr double tempo = 120.0;
constexpr int grooveBars = 8;

// A rock groove on General MIDI channel 10: kicks on 1 and 3 and a few syncopations, a fill and
// a crash every fourth bar. Times in ticks.
juce::MidiMessageSequence groove (int bars);

// Every General MIDI drum note (35 to 81) once at full velocity, one per bar, ascending.
juce::MidiMessageSequence fullVelocityHits();

// A track's tick as a time in seconds at the demo tempo.
inline double tickSeconds (double tick) { return tick * 60.0 / (tempo * ticksPerQuarter); }
} // namespace demo
