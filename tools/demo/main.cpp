// Writes the demo material: a General MIDI drum groove (groove.mid), a matching synthesized bass
// line (bass.wav) and every drum note once at full velocity (hits.mid), so the main job can play
// and measure something of our own.
#include "DemoGroove.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
// A plucked, low-passed saw bass following the kick: E1 A1 D2 B1, one chord root per bar.
juce::AudioBuffer<float> bassLine (int bars, double tempo, double sampleRate)
{
    // Half a second at 120 BPM.
    const double secondsPerBeat = 60.0 / tempo;
    // Two beats are added after the last bar: 8 bars give 34 beats, or 816000 frames at 48 kHz.
    const int totalFrames = (int) std::ceil ((bars * 4 + 2) * secondsPerBeat * sampleRate);
    juce::AudioBuffer<float> buffer (2, totalFrames);
    // Notes are added into the buffer, and JUCE does not zero a new one.
    buffer.clear();

    const int roots[] = { 28, 33, 38, 35 };                 // E1, A1, D2, B1
    const double pattern[] = { 0.0, 1.5, 2.0, 2.5, 3.0 };    // beats within the bar

    for (int bar = 0; bar < bars; ++bar)
    {
        for (size_t p = 0; p < std::size (pattern); ++p)
        {
            const double startBeat = bar * 4 + pattern[p];
            // Each note lasts until the next one starts, and the last until the bar ends, giving
            // 1.5, 0.5, 0.5, 0.5 and 1 beats.
            const double lengthBeats = (p + 1 < std::size (pattern) ? pattern[p + 1] : 4.0) - pattern[p];
            // The fourth note, on beat 2.5, jumps up an octave.
            const int note = roots[bar % 4] + (p == 3 ? 12 : 0);
            const double frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);

            const int start = (int) (startBeat * secondsPerBeat * sampleRate);
            // Stopping at 95% leaves a gap before the next note: half a beat at 48 kHz is 12000
            // frames, of which 11400 sound.
            const int length = (int) (lengthBeats * secondsPerBeat * sampleRate * 0.95);
            // Phase and filter restart with each note, so no note depends on the one before.
            double phase = 0.0, lowPass = 0.0;
            // Coefficient of a one-pole low-pass at 400 Hz, about 0.051 at 48 kHz. It depends on
            // the sample rate, so the tone stays alike at other rates.
            const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 400.0 / sampleRate);

            for (int i = 0; i < length && start + i < totalFrames; ++i)
            {
                const double t = i / sampleRate;
                const double saw = 2.0 * phase - 1.0;
                lowPass += (saw - lowPass) * cutoff;
                // An exponential decay, multiplied by a 4 ms fade-in and a 10 ms fade-out. The
                // fades keep the note from clicking where it starts and where it is cut off.
                const double envelope = std::exp (-t * 2.5) * juce::jmin (1.0, i / (0.004 * sampleRate))
                                      * juce::jmin (1.0, (length - i) / (0.01 * sampleRate));
                const auto sample = (float) (0.2525 * envelope * lowPass);  // sits with the kits at -28 LUFS
                buffer.addSample (0, start + i, sample);
                buffer.addSample (1, start + i, sample);

                phase += frequency / sampleRate;
                // Keeps the phase in 0 to 1, and so the saw within -1 to 1.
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
        // Wrong usage exits with 2, a failed write with 1.
        return 2;
    }

    // An absolute path is taken as it is; a relative one starts from the working directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const double sampleRate = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 48000.0;
    const double tempo = demo::tempo;
    const int bars = demo::grooveBars;

    if (! folder.createDirectory())
    {
        std::cerr << "error: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    auto writeMidi = [&folder, tempo] (const char* name, const juce::MidiMessageSequence& drums)
    {
        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (demo::ticksPerQuarter);
        juce::MidiMessageSequence tempoTrack;
        // MIDI stores tempo as microseconds per quarter note: 60000000 / 120 = 500000.
        tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / tempo)), 0);
        tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
        midiFile.addTrack (tempoTrack);
        midiFile.addTrack (drums);

        const auto path = folder.getChildFile (name);
        // JUCE's FileOutputStream appends to an existing file, so an old one has to go first.
        path.deleteFile();
        juce::FileOutputStream stream (path);
        if (! stream.openedOk() || ! midiFile.writeTo (stream))
        {
            std::cerr << "error: cannot write " << path.getFullPathName() << "\n";
            return false;
        }
        return true;
    };

    if (! writeMidi ("groove.mid", demo::groove (bars)) || ! writeMidi ("hits.mid", demo::fullVelocityHits()))
        return 1;
    const auto midiPath = folder.getChildFile ("groove.mid");

    const auto bass = bassLine (bars, tempo, sampleRate);
    const auto bassPath = folder.getChildFile ("bass.wav");
    bassPath.deleteFile();
    {
        juce::WavAudioFormat wav;
        auto stream = bassPath.createOutputStream();
        // The writer owns the stream only if it was created. On failure the local pointer still
        // holds the stream and frees it.
        std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);
        if (writer == nullptr)
        {
            std::cerr << "error: cannot write " << bassPath.getFullPathName() << ", and hits.mid beside them\n";
            return 1;
        }
        // The writer deletes the stream itself from here on, so the local pointer must let go or
        // it would be freed twice.
        stream.release();
        // The writer is destroyed at the end of this block, which completes the file before
        // success is reported.
        writer->writeFromAudioSampleBuffer (bass, 0, bass.getNumSamples());
    }

    std::cout << "Wrote " << midiPath.getFullPathName() << " (" << bars << " bars at " << tempo << " BPM) and "
              << bassPath.getFullPathName() << ", and hits.mid beside them\n";
    return 0;
}
