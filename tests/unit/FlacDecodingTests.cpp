/*
 * Writes a stereo 24-bit FLAC to a temporary file, reads it back through a format manager, and
 * compares name, length, channels, rate and samples.
 */
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

// Debian's JUCE uses the system libFLAC: prove that writing and reading FLAC really works.
TEST (Codecs, FlacRoundTripThroughJuce)
{
    juce::TemporaryFile temp (".flac");
    const int frames = 4800;

    {
        // The inner scope destroys the writer, which finishes and closes the file before it is
        // opened for reading.
        juce::FlacAudioFormat flac;
        auto stream = temp.getFile().createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream from here on; until the null check has passed, the unique_ptr
        // must still delete it.
        stream.release();

        juce::AudioBuffer<float> buffer (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            buffer.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f));
            buffer.setSample (1, i, -0.25f);
        }
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
    }

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::FlacAudioFormat(), true);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (temp.getFile()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "FLAC file");
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);

    juce::AudioBuffer<float> decoded (2, frames);
    ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));

    // Checks 50 frames spread over the file. One 24-bit step is about 1.2e-7, so 1.0e-6 allows
    // rounding but not a drop to 16 bits, whose step is about 3.1e-5.
    for (int i = 0; i < frames; i += 97)
    {
        const auto expected = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f);
        EXPECT_NEAR (decoded.getSample (0, i), expected, 1.0e-6f);
        EXPECT_NEAR (decoded.getSample (1, i), -0.25f, 1.0e-6f);
    }
}
