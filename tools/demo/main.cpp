// Writes the demo material: a General MIDI drum groove (groove.mid) and a matching synthesized
// bass line (bass.wav), so the main job can play and measure something of our own.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int ticksPerQuarter = 480;
constexpr int drumChannel = 10;

enum Drum
{
    kick = 36, snare = 38, closedHat = 42, pedalHat = 44, openHat = 46,
    lowTom = 45, highTom = 48, crash = 49, ride = 51
};

void addHit (juce::MidiMessageSequence& track, int tick, int note, int velocity)
{
    track.addEvent (juce::MidiMessage::noteOn (drumChannel, note, (juce::uint8) velocity), tick);
    track.addEvent (juce::MidiMessage::noteOff (drumChannel, note), tick + ticksPerQuarter / 8);
}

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
            if (fillBar && e >= 6)
                continue;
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

    track.updateMatchedPairs();
    return track;
}

// A plucked, low-passed saw bass following the kick: E1 A1 D2 B1, one chord root per bar.
juce::AudioBuffer<float> bassLine (int bars, double tempo, double sampleRate)
{
    const double secondsPerBeat = 60.0 / tempo;
    const int totalFrames = (int) std::ceil ((bars * 4 + 2) * secondsPerBeat * sampleRate);
    juce::AudioBuffer<float> buffer (2, totalFrames);
    buffer.clear();

    const int roots[] = { 28, 33, 38, 35 };                 // E1, A1, D2, B1
    const double pattern[] = { 0.0, 1.5, 2.0, 2.5, 3.0 };    // beats within the bar

    for (int bar = 0; bar < bars; ++bar)
    {
        for (size_t p = 0; p < std::size (pattern); ++p)
        {
            const double startBeat = bar * 4 + pattern[p];
            const double lengthBeats = (p + 1 < std::size (pattern) ? pattern[p + 1] : 4.0) - pattern[p];
            const int note = roots[bar % 4] + (p == 3 ? 12 : 0);
            const double frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);

            const int start = (int) (startBeat * secondsPerBeat * sampleRate);
            const int length = (int) (lengthBeats * secondsPerBeat * sampleRate * 0.95);
            double phase = 0.0, lowPass = 0.0;
            const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 400.0 / sampleRate);

            for (int i = 0; i < length && start + i < totalFrames; ++i)
            {
                const double t = i / sampleRate;
                const double saw = 2.0 * phase - 1.0;
                lowPass += (saw - lowPass) * cutoff;
                const double envelope = std::exp (-t * 2.5) * juce::jmin (1.0, i / (0.004 * sampleRate))
                                      * juce::jmin (1.0, (length - i) / (0.01 * sampleRate));
                const auto sample = (float) (0.9 * envelope * lowPass);
                buffer.addSample (0, start + i, sample);
                buffer.addSample (1, start + i, sample);

                phase += frequency / sampleRate;
                phase -= std::floor (phase);
            }
        }
    }

    return buffer;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: rumblet_demo <output folder> [sample rate, default 48000]\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const double sampleRate = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 48000.0;
    const double tempo = 120.0;
    const int bars = 8;

    if (! folder.createDirectory())
    {
        std::cerr << "error: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerQuarter);
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / tempo)), 0);
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    midiFile.addTrack (tempoTrack);
    midiFile.addTrack (groove (bars));

    const auto midiPath = folder.getChildFile ("groove.mid");
    midiPath.deleteFile();
    {
        juce::FileOutputStream stream (midiPath);
        if (! stream.openedOk() || ! midiFile.writeTo (stream))
        {
            std::cerr << "error: cannot write " << midiPath.getFullPathName() << "\n";
            return 1;
        }
    }

    const auto bass = bassLine (bars, tempo, sampleRate);
    const auto bassPath = folder.getChildFile ("bass.wav");
    bassPath.deleteFile();
    {
        juce::WavAudioFormat wav;
        auto stream = bassPath.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);
        if (writer == nullptr)
        {
            std::cerr << "error: cannot write " << bassPath.getFullPathName() << "\n";
            return 1;
        }
        stream.release();
        writer->writeFromAudioSampleBuffer (bass, 0, bass.getNumSamples());
    }

    std::cout << "Wrote " << midiPath.getFullPathName() << " (" << bars << " bars at " << tempo << " BPM) and "
              << bassPath.getFullPathName() << "\n";
    return 0;
}
