/*
 * Writes a MIDI groove, a MIDI file of single hits and a synthesized bass WAV into one folder. The
 * notes come from the demo functions, while the bass is computed here sample by sample; groove and
 * bass use the same bar count and demo::tempo, which keeps them in step when played together. run
 * writes the files in turn and throws Failure at the first one that cannot be written, leaving the
 * earlier ones in place.
 */
#include "rumblet/Verbs.h"

#include "demo/DemoGroove.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace rumblet
{
namespace
{
// A plucked, low-passed saw bass following the kick: E1 A1 D2 B1, one chord root per bar.
juce::AudioBuffer<float> bassLine (int bars, double tempo, double sampleRate)
{
    const double secondsPerBeat = 60.0 / tempo;
    // Two beats beyond the last bar stay silent. At 120 BPM and 48 kHz, 8 bars give 34 beats of
    // 24000 frames, 816000 in all.
    const int totalFrames = (int) std::ceil ((bars * 4 + 2) * secondsPerBeat * sampleRate);
    juce::AudioBuffer<float> buffer (2, totalFrames);
    buffer.clear();

    const int roots[] = { 28, 33, 38, 35 };               // E1, A1, D2, B1
    const double pattern[] = { 0.0, 1.5, 2.0, 2.5, 3.0 }; // beats within the bar

    for (int bar = 0; bar < bars; ++bar)
    {
        for (size_t p = 0; p < std::size (pattern); ++p)
        {
            const double startBeat = bar * 4 + pattern[p];
            const double lengthBeats = (p + 1 < std::size (pattern) ? pattern[p + 1] : 4.0) - pattern[p];
            // The fourth note of a bar jumps an octave, so 28 becomes 40. MIDI note 69 is 440 Hz,
            // which puts note 28 at about 41.2 Hz.
            const int note = roots[bar % 4] + (p == 3 ? 12 : 0);
            const double frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);

            const int start = (int) (startBeat * secondsPerBeat * sampleRate);
            const int length = (int) (lengthBeats * secondsPerBeat * sampleRate * 0.95);
            double phase = 0.0, lowPass = 0.0;
            // One-pole low-pass coefficient for 400 Hz, about 0.051 at 48 kHz: each sample moves
            // lowPass that share of the way to the saw.
            const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 400.0 / sampleRate);

            for (int i = 0; i < length && start + i < totalFrames; ++i)
            {
                const double t = i / sampleRate;
                const double saw = 2.0 * phase - 1.0;
                lowPass += (saw - lowPass) * cutoff;
                // Exponential decay times a 4 ms rise and a 10 ms fall, 192 and 480 frames at 48
                // kHz. The ramps bring both ends of a note close to zero, which avoids clicks.
                const double envelope = std::exp (-t * 2.5) * juce::jmin (1.0, i / (0.004 * sampleRate))
                                      * juce::jmin (1.0, (length - i) / (0.01 * sampleRate));
                const auto sample = (float) (0.2525 * envelope * lowPass); // sits with the kits at -28 LUFS
                buffer.addSample (0, start + i, sample);
                buffer.addSample (1, start + i, sample);

                phase += frequency / sampleRate;
                // Keeps phase from 0 up to 1, so saw stays between -1 and 1.
                phase -= std::floor (phase);
            }
        }
    }

    return buffer;
}

void writeMidi (const juce::File& path, const juce::MidiMessageSequence& drums)
{
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (demo::ticksPerQuarter);
    juce::MidiMessageSequence tempoTrack;
    // MIDI tempo is microseconds per quarter note: 120 BPM gives 500000.
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / demo::tempo)), 0);
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    midiFile.addTrack (tempoTrack);
    midiFile.addTrack (drums);

    path.deleteFile();
    juce::FileOutputStream stream (path);
    if (! stream.openedOk() || ! midiFile.writeTo (stream))
        throw Failure ("cannot write " + path.getFullPathName().toStdString());
}

int run (const Arguments& args)
{
    // The word is there because demoVerb demands exactly one positional argument.
    const auto folder = fileFromArgument (args.positional()[0]);
    // Read before the folder is created, so a bad rate leaves nothing behind.
    const double sampleRate = args.number ("--rate", 48000.0, 8000.0, 384000.0);
    const int bars = demo::grooveBars;

    if (! folder.createDirectory())
        throw Failure ("cannot create " + folder.getFullPathName().toStdString());

    const auto midiPath = folder.getChildFile ("groove.mid");
    writeMidi (midiPath, demo::groove (bars));
    writeMidi (folder.getChildFile ("hits.mid"), demo::fullVelocityHits());

    const auto bass = bassLine (bars, demo::tempo, sampleRate);
    const auto bassPath = folder.getChildFile ("bass.wav");
    bassPath.deleteFile();
    {
        // Leaving this scope destroys the writer, which finishes the WAV file before the success
        // message is printed.
        juce::WavAudioFormat wav;
        auto stream = bassPath.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);
        if (writer == nullptr)
            throw Failure ("cannot write " + bassPath.getFullPathName().toStdString());
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (bass, 0, bass.getNumSamples()))
            throw Failure ("cannot write " + bassPath.getFullPathName().toStdString());
    }

    std::cout << "Wrote " << midiPath.getFullPathName() << " (" << bars << " bars at " << demo::tempo << " BPM) and "
              << bassPath.getFullPathName() << ", and hits.mid beside them\n";
    return 0;
}
} // namespace

Verb demoVerb()
{
    return { "demo",
             "writes the demo groove, a bass line to match and every drum note once",
             "<folder> [--rate <Hz>]",
             "Writes groove.mid (8 bars of General MIDI drums at 120 BPM), bass.wav (a synthesized bass\n"
             "line following the kick, 24-bit) and hits.mid (every General MIDI drum note once at full\n"
             "velocity) into the folder, creating it when needed.",
             {
                 { "--rate", "<Hz>", "bass.wav's sample rate, default 48000" },
             },
             1,
             1,
             run };
}
} // namespace rumblet
