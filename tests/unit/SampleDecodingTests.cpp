// The kit's own FLAC and WAV readers: the same float samples as JUCE's readers for every file they
// both take, and bounded, quick answers for files whose sizes lie.
#include "library/KitReader.h"
#include "library/SampleDecoding.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

using rbltest::TemporaryFolder;
using rbltest::TestLibrary;

namespace
{
// frame i of channel c: a ramp through the whole range, with both extremes.
float testValue (int channel, int frame)
{
    // The remainder lies in 0 to 2000, so the value runs from -1.0 to 1.0 in steps of 0.001: frame
    // 1 of channel 0 gives 7919 % 2001 = 1916, hence 0.916. Channel 1 starts 677 steps further on,
    // so swapped channels show up. The product must fit an int, which holds up to about 271000
    // frames.
    const auto phase = (float) ((frame * 7919 + channel * 104729) % 2001 - 1000) / 1000.0f;
    return juce::jlimit (-1.0f, 1.0f, phase);
}

// The reference side of each comparison. An unreadable file yields an empty buffer, which
// expectBitIdentical rejects.
juce::AudioBuffer<float> decodeWithJuce (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::FlacAudioFormat(), true);
    formats.registerFormat (new juce::WavAudioFormat(), false);
    // JUCE picks the format by file extension here, so test files need the right one.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return buffer;
}

juce::AudioBuffer<float> decodeWithOurs (const juce::File& file, double* rate = nullptr)
{
    auto reader = rbl::openSampleFile (file, {});

    if (reader == nullptr)
        return {};

    const auto& header = reader->getHeader();
    juce::AudioBuffer<float> buffer (header.numChannels, (int) header.length);
    // A newly sized AudioBuffer holds arbitrary memory. Clearing it makes any frame the reader
    // leaves unwritten come out as silence, the same on every run.
    buffer.clear();
    EXPECT_TRUE (reader->read (buffer, {}));

    // Written only after a successful open, so a caller's initial value survives a failure and its
    // own rate check then fails too.
    if (rate != nullptr)
        *rate = header.sampleRate;

    return buffer;
}

// Compares bytes rather than values, so even 0.0 against -0.0 counts as a difference. The ASSERT
// lines leave only this helper; the calling test carries on after them.
void expectBitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    // Without this, two readers that both failed would return equal empty buffers and pass.
    ASSERT_GT (a.getNumSamples(), 0);

    for (int c = 0; c < a.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()), 0)
            << "channel " << c;
}

//==============================================================================
// A RIFF WAVE file assembled chunk by chunk, sizes as given: the shapes damaged files take.
struct WavBytes
{
    // Holds only the chunks; file() puts the RIFF header in front.
    juce::MemoryOutputStream out;

    // The stated size is written as given and never checked against bodySize, which is what lets a
    // chunk lie. The id must have four characters, hence the trailing space in "fmt " and "cue ".
    // No pad byte is added, so bodies should have an even length.
    WavBytes& chunk (const char* id, juce::uint32 statedSize, const void* body = nullptr, size_t bodySize = 0)
    {
        out.write (id, 4);
        out.writeInt ((int) statedSize);
        if (body != nullptr)
            out.write (body, bodySize);
        return *this;
    }

    WavBytes& format (int tag, int channels, int rate, int bits)
    {
        juce::MemoryOutputStream f;
        f.writeShort ((short) tag);
        f.writeShort ((short) channels);
        f.writeInt (rate);
        f.writeInt (rate * channels * bits / 8);
        f.writeShort ((short) (channels * bits / 8));
        f.writeShort ((short) bits);
        return chunk ("fmt ", 16, f.getData(), f.getDataSize());
    }

    // Writes one 16-bit value per frame, so it suits mono formats. The size it states is true; 100
    // frames make 200 bytes with values from 0 to 9900.
    WavBytes& pcm16 (int frames)
    {
        juce::MemoryOutputStream d;
        for (int i = 0; i < frames; ++i)
            d.writeShort ((short) (i * 100));
        return chunk ("data", (juce::uint32) d.getDataSize(), d.getData(), d.getDataSize());
    }

    juce::MemoryBlock file() const
    {
        juce::MemoryOutputStream riff;
        riff.write ("RIFF", 4);
        // The 4 counts the "WAVE" tag. This size matches the bytes really present, even when a
        // chunk inside claims more.
        riff.writeInt ((int) out.getDataSize() + 4);
        riff.write ("WAVE", 4);
        riff.write (out.getData(), out.getDataSize());
        return riff.getMemoryBlock();
    }
};

//==============================================================================
struct FormatCase
{
    const char* name;
    const char* extension;
    int channels;
    int bits;
};

const FormatCase formatCases[] = {
    { "Flac16Mono", ".flac", 1, 16 },
    { "Flac16Stereo", ".flac", 2, 16 },
    { "Flac24Stereo", ".flac", 2, 24 },
    { "Wav8Mono", ".wav", 1, 8 },
    { "Wav16Stereo", ".wav", 2, 16 },
    { "Wav24Stereo", ".wav", 2, 24 },
    { "WavFloatStereo", ".wav", 2, 32 },
};

class SampleDecodingFormats : public ::testing::TestWithParam<FormatCase>
{};

TEST_P (SampleDecodingFormats, SameSamplesAsJuceReaders)
{
    const auto& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile (juce::String ("x") + c.extension);
    // 10007 is odd, so any even block size leaves a partial last block, and it is long enough for
    // testValue to reach all of its 2001 levels.
    ASSERT_TRUE (rbltest::writeAudioFile (file, c.channels, 10007, 44100.0, c.bits, testValue));

    double rate = 0.0;
    expectBitIdentical (decodeWithOurs (file, &rate), decodeWithJuce (file));
    EXPECT_EQ (rate, 44100.0);
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P (Formats, SampleDecodingFormats, ::testing::ValuesIn (formatCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SampleDecoding, Wav32BitIntegerAndExtensibleMatchJuce)
{
    TemporaryFolder folder;
    juce::MemoryOutputStream samples;
    // Spans roughly -0.5 to 0.498 of full scale. The largest product, 998 * 2147483 = 2143188034,
    // still fits an int.
    for (int i = 0; i < 999; ++i)
        samples.writeInt (i * 2147483 - 1073741824);

    const auto plain = folder.get().getChildFile ("int32.wav");
    // The length is summed by hand: RIFF header 8, "WAVE" 4, format chunk 24, data header 8, then
    // the samples. Adding a chunk means changing this sum as well.
    plain.replaceWithData (WavBytes().format (1, 1, 48000, 32).chunk ("data", (juce::uint32) samples.getDataSize(), samples.getData(), samples.getDataSize()).file().getData(), 8 + 4 + 24 + 8 + samples.getDataSize());
    expectBitIdentical (decodeWithOurs (plain), decodeWithJuce (plain));

    // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
    juce::MemoryOutputStream f;
    f.writeShort ((short) 0xfffe);
    f.writeShort (1);
    f.writeInt (48000);
    f.writeInt (48000 * 4);
    f.writeShort (4);
    f.writeShort (32);
    // Counts the extension bytes that follow: 2 for valid bits, 4 for the channel mask and 16 for
    // the sub-format, which makes a 40-byte chunk.
    f.writeShort (22);
    f.writeShort (32);
    f.writeInt (4);
    const unsigned char pcmGuid[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    f.write (pcmGuid, sizeof (pcmGuid));
    const auto extensible = folder.get().getChildFile ("ext.wav");
    // clang-format off
    const auto bytes = WavBytes().chunk ("fmt ", (juce::uint32) f.getDataSize(), f.getData(), f.getDataSize())
                           .chunk ("data", (juce::uint32) samples.getDataSize(), samples.getData(), samples.getDataSize()).file();
    // clang-format on
    extensible.replaceWithData (bytes.getData(), bytes.getSize());
    expectBitIdentical (decodeWithOurs (extensible), decodeWithJuce (extensible));
}

TEST (SampleDecoding, CutOffFlacPlaysWhatItHoldsLikeJuce)
{
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("cut.flac");
    ASSERT_TRUE (rbltest::writeAudioFile (file, 2, 20000, 48000.0, 16, testValue));
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    file.replaceWithData (bytes.getData(), bytes.getSize() / 2);

    // The sample counts are compared too, so both readers must report the same length and treat
    // the missing tail alike.
    expectBitIdentical (decodeWithOurs (file), decodeWithJuce (file));
}

TEST (SampleDecoding, StopIsSeenDuringARead)
{
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("long.flac");
    ASSERT_TRUE (rbltest::writeAudioFile (file, 2, 48000 * 5, 48000.0, 16, testValue));

    auto reader = rbl::openSampleFile (file, {});
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> buffer (2, (int) reader->getHeader().length);
    int checks = 0;
    // The callback answers false three times and true from the fourth call on, so read() must ask
    // at least four times within these 240000 frames and let LoadStopped out.
    EXPECT_THROW (reader->read (buffer, [&checks] { return ++checks > 3; }), rbl::LoadStopped);
}

//==============================================================================
// Damaged WAV files, each as small as the shape allows, read as a kit's only sample: the read
// answers at once with a kit or a message, never a hang, a crash or a giant allocation.
struct DamagedWav
{
    const char* name;
    // A function, so the bytes are built when the test runs and not during static initialisation.
    std::function<juce::MemoryBlock()> bytes;
    bool loads;
};

// The chunk size is honest and only the count inside lies. In "smpl" the loop count is the eighth
// integer, hence seven zeros first. With 24 bytes per entry, 0x7fffffff entries would claim about
// 51 GB.
juce::MemoryBlock countChunk (const char* id, juce::uint32 count)
{
    juce::MemoryOutputStream body;
    if (std::strcmp (id, "smpl") == 0)
        for (int i = 0; i < 7; ++i)
            body.writeInt (0);
    body.writeInt ((int) count);
    body.writeInt (0);
    const auto wav = WavBytes().format (1, 1, 48000, 16).chunk (id, (juce::uint32) body.getDataSize(), body.getData(), body.getDataSize()).pcm16 (100).file();
    return wav;
}

// An oversized chunk before the data swallows it, so the sample fails; the same chunk after the
// data leaves the 100 frames readable, so it loads.
const DamagedWav damagedWavs[] = {
    { "ListAdtlPastTheEndBeforeData", [] { return WavBytes().format (1, 1, 48000, 16).chunk ("LIST", 0x7ffffff0, "adtl", 4).pcm16 (100).file(); }, false },
    { "ListAdtlPastTheEndAfterData", [] { return WavBytes().format (1, 1, 48000, 16).pcm16 (100).chunk ("LIST", 0x7ffffff0, "adtl", 4).file(); }, true },
    { "CueCountNear2To31", [] { return countChunk ("cue ", 0x7fffffff); }, true },
    { "SmplLoopCountNear2To31", [] { return countChunk ("smpl", 0x7fffffff); }, true },
    { "BextOf4GiB", [] { return WavBytes().format (1, 1, 48000, 16).chunk ("bext", 0xffffffff).pcm16 (100).file(); }, false },
    { "InstOf4GiBAfterData", [] { return WavBytes().format (1, 1, 48000, 16).pcm16 (100).chunk ("inst", 0xffffffff).file(); }, true },
    { "DataLongerThanTheFile", [] { return WavBytes().format (1, 1, 48000, 16).chunk ("data", 0xfffffff0, "\1\0\2\0", 4).file(); }, true },
    { "FormatWithZeroChannels", [] { return WavBytes().format (1, 0, 48000, 16).pcm16 (100).file(); }, false },
    { "TwelveBitPcm", [] { return WavBytes().format (1, 1, 48000, 12).pcm16 (100).file(); }, false },
    { "NoFormat", [] { return WavBytes().pcm16 (100).file(); }, false },
    { "HeaderOnly", [] { return WavBytes().file(); }, false },
};

class DamagedWavFiles : public ::testing::TestWithParam<DamagedWav>
{};

TEST_P (DamagedWavFiles, AnswerAtOnceWithAKitOrAMessage)
{
    TestLibrary library;
    const auto bytes = GetParam().bytes();
    library.kitFolder (1).createDirectory();
    ASSERT_TRUE (library.kitFolder (1).getChildFile ("x.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    auto manifest = TestLibrary::manifest (1);
    // The var returned here shares its array with the manifest, so the append reaches it. That
    // needs "regions" to exist already, since the default would be a temporary, and it must happen
    // before writeManifest.
    manifest.getProperty ("regions", {}).append (TestLibrary::region ("x.wav", 36));
    library.writeManifest (1, manifest);

    const auto start = std::chrono::steady_clock::now();
    juce::String failure;

    try
    {
        const auto kit = rbl::readKit (library.contentFolder(), 1);
        // The limit is 1 MiB, while 100 mono frames take 400 bytes as floats; a buffer sized from
        // a false count would exceed it.
        EXPECT_LT (kit->decodedBytes, 1 << 20);
    }
    catch (const std::runtime_error& e)
    {
        // Only runtime_error counts as an answer. Something like std::bad_alloc is not caught and
        // fails the test.
        failure = e.what();
    }

    EXPECT_EQ (failure, GetParam().loads ? "" : "Cannot decode sample: x.wav");
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
}

INSTANTIATE_TEST_SUITE_P (Shapes, DamagedWavFiles, ::testing::ValuesIn (damagedWavs),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SampleDecoding, DataLongerThanTheFileKeepsOnlyWhatIsThere)
{
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("short.wav");
    // The chunk claims almost 4 GiB but holds two little-endian samples, 0x4000 and 0xc000: 16384
    // / 32768 = 0.5 and -16384 / 32768 = -0.5. The explicit 4 is needed because the literal
    // contains zero bytes.
    const auto bytes = WavBytes().format (1, 1, 48000, 16).chunk ("data", 0xfffffff0, "\0\x40\0\xc0", 4).file();
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto decoded = decodeWithOurs (file);
    ASSERT_EQ (decoded.getNumSamples(), 2);
    EXPECT_EQ (decoded.getSample (0, 0), 0.5f);
    EXPECT_EQ (decoded.getSample (0, 1), -0.5f);
}
} // namespace
