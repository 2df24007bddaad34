#include "demo/DemoGroove.h"

namespace demo
{
namespace
{
constexpr int drumChannel = 10;

enum Drum
{
    kick = 36,
    snare = 38,
    closedHat = 42,
    pedalHat = 44,
    openHat = 46,
    lowTom = 45,
    highTom = 48,
    crash = 49,
    ride = 51
};

// A note lasts 60 ticks, shorter than the 120 between the closest repeats of one drum, so a
// note-off never cuts the next hit. The cast picks JUCE's 0 to 127 velocity overload rather than
// the float one.
void addHit (juce::MidiMessageSequence& track, int tick, int note, int velocity)
{
    track.addEvent (juce::MidiMessage::noteOn (drumChannel, note, (juce::uint8) velocity), tick);
    track.addEvent (juce::MidiMessage::noteOff (drumChannel, note), tick + ticksPerQuarter / 8);
}
} // namespace

// Eight bars of a rock groove with a fill and a crash every fourth bar; kicks on 1 and 3 and a
// few syncopations, so the kick balance has plenty to measure.
juce::MidiMessageSequence groove (int bars)
{
    juce::MidiMessageSequence track;
    const int eighth = ticksPerQuarter / 2;

    for (int bar = 0; bar < bars; ++bar)
    {
        const int barStart = bar * 4 * ticksPerQuarter;
        const bool fillBar = bar % 4 == 3;

        if (bar % 4 == 0)
            addHit (track, barStart, crash, 110);

        for (int e = 0; e < 8; ++e)
        {
            const int tick = barStart + e * eighth;
            // The last beat of a fill bar belongs to the toms below.
            if (fillBar && e >= 6)
                continue;
            // The crash takes the place of the first cymbal stroke in bars 0, 4 and so on.
            if (! (bar % 4 == 0 && e == 0))
                addHit (track, tick, (bar % 2 == 1 && e == 7) ? openHat : (bar >= 4 ? ride : closedHat), e % 2 == 0 ? 96 : 70);
            if (e == 3 && bar % 2 == 1)
                addHit (track, tick + eighth / 2, pedalHat, 60);
        }

        for (int beat : { 0, 2 })
            addHit (track, barStart + beat * ticksPerQuarter, kick, 118);
        addHit (track, barStart + 5 * eighth, kick, 100);

        for (int beat : { 1, 3 })
            addHit (track, barStart + beat * ticksPerQuarter, snare, 112);

        if (fillBar)
        {
            addHit (track, barStart + 6 * eighth, highTom, 105);
            addHit (track, barStart + 6 * eighth + eighth / 2, highTom, 95);
            addHit (track, barStart + 7 * eighth, lowTom, 110);
            addHit (track, barStart + 7 * eighth + eighth / 2, lowTom, 100);
        }
    }

    // Links each note-on to its note-off, which needs all events in place.
    track.updateMatchedPairs();
    return track;
}

juce::MidiMessageSequence fullVelocityHits()
{
    juce::MidiMessageSequence track;
    for (int note = 35; note <= 81; ++note)
        addHit (track, (note - 35) * 4 * ticksPerQuarter, note, 127);
    track.updateMatchedPairs();
    return track;
}
} // namespace demo
