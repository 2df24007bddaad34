/*
 * Runs rbl::readKit over small kits written to disk and compares what comes back: the exact
 * message it throws, or the samples, regions and byte counts of the loaded kit. A test writes
 * audio files into a kit folder, builds a manifest as a juce::var, changes keys in place, and
 * writes it as kit.json before reading. Changes made after that write reach the reader only
 * through another write. Reads go through failureOf, which turns the thrown message into a string,
 * or loadKit, which records a test failure and returns null, so callers check for null before
 * using the kit.
 */
#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>

using rbltest::TestLibrary;
using rbltest::writeAudioFile;

namespace
{
// These indices pick the kit folder and the id the manifest has to carry: "live.studio" for 0,
// "live.virtuosity" for 1.
constexpr int studio = 0;     // the one kit that must use normalized velocity
constexpr int virtuosity = 1; // any other kit

// The manifest must hold an array under "regions", or getArray() gives null and the dereference
// crashes. getProperty returns a var by value, but copies of an array var share one array, so the
// reference stays good while the manifest keeps that array, and additions through it show up in
// the manifest.
juce::Array<juce::var>& regionsOf (juce::var& manifest)
{
    return *manifest.getProperty ("regions", {}).getArray();
}

// Needs at least one region. The reference points into the array's storage, so adding another
// region may move it: change the last region before adding the next.
juce::var& lastRegion (juce::var& manifest)
{
    return regionsOf (manifest).getReference (regionsOf (manifest).size() - 1);
}

// Changes the object in place, and vars copied from it share the change, which is how set
// (lastRegion (m), ...) edits the manifest itself. The var must hold an object, since
// getDynamicObject() gives null for other types.
void set (juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// Takes the key out altogether, so that the written JSON lacks it. That is a different input from
// a key holding null, and the two are tested separately for "chokes".
void remove (juce::var& object, const char* key)
{
    object.getDynamicObject()->removeProperty (key);
}

// The message readKit throws, or "" when it loads.
juce::String failureOf (const TestLibrary& library, int kitIndex)
{
    // Only std::runtime_error is turned into text. An exception of another type leaves this
    // function and fails the test instead of passing as a message.
    try
    {
        // The loaded kit is dropped at once; all that counts here is whether the call throws.
        rbl::readKit (library.contentFolder(), kitIndex);
        return {};
    }
    catch (const std::runtime_error& e)
    {
        // Some messages contain the kit folder's full path, so the bytes are read as UTF-8 to keep
        // names outside ASCII comparable.
        return juce::String::fromUTF8 (e.what());
    }
}

// For kits that should load. ADD_FAILURE records the message but does not stop the test, so a null
// comes back and the caller's ASSERT_NE has to end the test before the pointer is used.
std::unique_ptr<rbl::DrumKit> loadKit (const TestLibrary& library, int kitIndex)
{
    try
    {
        return rbl::readKit (library.contentFolder(), kitIndex);
    }
    catch (const std::runtime_error& e)
    {
        ADD_FAILURE() << "readKit failed: " << e.what();
        return {};
    }
}

// A FLAC whose stream header states two channels over frames of one: its frames are damage,
// and the read fails once the first of them arrives.
void writeFlacWithWrongChannelCount (const juce::File& file)
{
    // Starts from a proper mono file, so that the channel count patched below is the one thing
    // wrong with it.
    writeAudioFile (file, 1, 100, 48000.0, 16);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // Byte 18 follows the 4-byte marker, the 4-byte block header and 10 bytes of block and frame
    // sizes. From there the fields are packed in bits: 20 for the rate, 3 for channels - 1, 5 for
    // bits - 1.
    auto* fields = static_cast<unsigned char*> (bytes.getData()) + 18; // rate, channels - 1, bits - 1, length
    // The third byte holds the last 4 bits of the rate, then the 3 channel bits, then the top bit
    // of bits - 1. The mask 0xf1 clears just the channel bits, and 1 << 1 writes the value 1,
    // meaning two channels. For 48000 Hz at 16 bits the byte goes from 0x00 to 0x02.
    fields[2] = (unsigned char) ((fields[2] & 0xf1) | (1 << 1));
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

//==============================================================================
// Every failure message, its trigger and which check wins when several apply. Each case starts
// from a manifest that would load, with "ok.flac" in the kit folder and no regions yet.
struct FailureCase
{
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    int kitIndex;
    // Runs after "ok.flac" is on disk and before the manifest is written. A case that puts its own
    // kit.json in place must also set the manifest to void, or the test would write over it.
    std::function<void (const TestLibrary&, juce::var& manifest)> prepare; // set manifest to void to write none
    juce::String expected;                                                 // "{kit}" stands for the kit folder's full path
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FailureCase.
// Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo (const FailureCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

// The file text goes in exactly as given, so cases can name absent files or paths that leave the
// kit. The remaining keys come from TestLibrary::region.
void addRegion (juce::var& manifest, const juce::String& file, int note = 36)
{
    regionsOf (manifest).add (TestLibrary::region (file, note));
}

// Puts a file in the kit folder whose name promises audio and whose content is plain text. The
// content is a zero-terminated string, so it cannot contain a zero byte.
void writeBytes (const TestLibrary& library, int kitIndex, const char* name, const char* bytes)
{
    library.kitFolder (kitIndex).getChildFile (name).replaceWithText (bytes);
}

// Shared by an unreadable manifest, a wrong format version and a wrong id, so a match shows that
// reading stopped at these first checks but not at which of them.
const juce::String contentMissing = "Content missing or incompatible: {kit}";
// Covers both "loudnessProfile" and "contentVersion"; an old or absent value of either gives the
// same text.
const juce::String loudnessUpdate = "Library needs the current Live loudness update: {kit}";
const juce::String badRegionList = "Invalid kit region list";
const juce::String studioUpdate = "Live Studio library needs the current content update";
const juce::String outsideKit = "Sample path outside kit";
// One text for note, lo, hi and rr, which is why each of those cases starts from a region that
// would otherwise pass.
const juce::String badNote = "Invalid note/velocity/sequence";

// Together the cases fix the order of checks: manifest, version and id, then loudness, region
// list, the studio rule, and then region by region the path, the decoding and the number ranges.
// The cases with "Before" in their name break two rules at once and expect the message of the
// earlier one. NoteBeyondIntDoesNotWrap uses 4294967332, which is 2^32 + 36: cut to 32 bits it
// would be 36, a valid note, so the range has to be checked on the wide value.
const FailureCase failureCases[] = {
    { "ManifestMissing", virtuosity, [] (auto&, auto& m) { m = juce::var(); }, contentMissing },
    { "ManifestNotJson", virtuosity, [] (auto& l, auto& m) { m = juce::var(); l.writeManifestText (virtuosity, "{ \"formatVersion\": 1,"); }, contentMissing },
    { "ManifestIsArray", virtuosity, [] (auto& l, auto& m) { m = juce::var(); l.writeManifestText (virtuosity, "[ 1, 2 ]"); }, contentMissing },
    { "FormatVersionTwo", virtuosity, [] (auto&, auto& m) { set (m, "formatVersion", 2); }, contentMissing },
    { "FormatVersionBelowOne", virtuosity, [] (auto&, auto& m) { set (m, "formatVersion", 0.99); }, contentMissing },
    { "FormatVersionAbsent", virtuosity, [] (auto&, auto& m) { remove (m, "formatVersion"); }, contentMissing },
    { "IdOfAnotherKit", studio, [] (auto&, auto& m) { set (m, "id", "live.unruly"); }, contentMissing },
    { "IdInOtherCase", studio, [] (auto&, auto& m) { set (m, "id", "Live.Studio"); }, contentMissing },
    { "LoudnessProfileOld", virtuosity, [] (auto&, auto& m) { set (m, "loudnessProfile", "live-lufs-v0"); }, loudnessUpdate },
    { "ContentVersionOld", virtuosity, [] (auto&, auto& m) { set (m, "contentVersion", "0.3.0-beta.2"); }, loudnessUpdate },
    { "ContentVersionAbsent", virtuosity, [] (auto&, auto& m) { remove (m, "contentVersion"); }, loudnessUpdate },
    { "WrongIdBeforeOldLoudness", virtuosity, [] (auto&, auto& m) { set (m, "id", "live.studio"); set (m, "loudnessProfile", "x"); }, contentMissing },
    { "RegionsAbsent", virtuosity, [] (auto&, auto& m) { remove (m, "regions"); }, badRegionList },
    { "RegionsNotAnArray", virtuosity, [] (auto&, auto& m) { set (m, "regions", TestLibrary::region ("ok.flac", 36)); }, badRegionList },
    { "RegionsEmpty", virtuosity, [] (auto&, auto&) {}, badRegionList },
    { "OldLoudnessBeforeRegionList", virtuosity, [] (auto&, auto& m) { set (m, "contentVersion", "0"); }, loudnessUpdate },
    { "StudioNotNormalized", studio, [] (auto&, auto& m) { set (m, "velocityMode", "sqrt"); addRegion (m, "ok.flac"); }, studioUpdate },
    { "StudioVelocityModeAbsent", studio, [] (auto&, auto& m) { remove (m, "velocityMode"); addRegion (m, "ok.flac"); }, studioUpdate },
    { "RegionListBeforeStudioRule", studio, [] (auto&, auto& m) { set (m, "velocityMode", "sqrt"); }, badRegionList },
    { "StudioRuleBeforeRegions", studio, [] (auto&, auto& m) { set (m, "velocityMode", "sqrt"); addRegion (m, "../x.flac", 999); }, studioUpdate },
    { "SampleMissing", virtuosity, [] (auto&, auto& m) { addRegion (m, "missing.flac"); }, "Cannot decode sample: missing.flac" },
    { "SampleNotAudio", virtuosity, [] (auto& l, auto& m) { writeBytes (l, virtuosity, "text.flac", "not audio"); addRegion (m, "text.flac"); }, "Cannot decode sample: text.flac" },
    { "SampleTextAsWritten", virtuosity, [] (auto&, auto& m) { addRegion (m, "./sub/../missing.wav"); }, "Cannot decode sample: ./sub/../missing.wav" },
    { "SampleOgg", virtuosity, [] (auto& l, auto& m) { l.kitFolder (virtuosity).getChildFile ("ok.flac").copyFileTo (l.kitFolder (virtuosity).getChildFile ("hit.ogg")); addRegion (m, "hit.ogg"); }, "Cannot decode sample: hit.ogg" },
    { "SampleMp3", virtuosity, [] (auto& l, auto& m) { writeBytes (l, virtuosity, "hit.mp3", "ID3"); addRegion (m, "hit.mp3"); }, "Cannot decode sample: hit.mp3" },
    { "SampleReadFails", virtuosity, [] (auto& l, auto& m) { writeFlacWithWrongChannelCount (l.kitFolder (virtuosity).getChildFile ("x.flac")); addRegion (m, "x.flac"); }, "Sample read failed: x.flac" },
    { "NoteAbove127", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac", 128); }, badNote },
    { "NoteNegative", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac", -1); }, badNote },
    { "NoteBeyondIntDoesNotWrap", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); set (lastRegion (m), "note", (juce::int64) 4294967332LL); }, badNote },
    { "LoZero", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); set (lastRegion (m), "lo", 0); }, badNote },
    { "LoAbsent", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); remove (lastRegion (m), "lo"); }, badNote },
    { "HiAbove127", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); set (lastRegion (m), "hi", 128); }, badNote },
    { "HiBelowLo", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); set (lastRegion (m), "lo", 90); set (lastRegion (m), "hi", 80); }, badNote },
    { "RrZero", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); set (lastRegion (m), "rr", 0); }, badNote },
    { "Rr65", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac"); set (lastRegion (m), "rr", 65); }, badNote },
    { "BadFileBeforeBadNote", virtuosity, [] (auto&, auto& m) { addRegion (m, "missing.flac", 200); }, "Cannot decode sample: missing.flac" },
    { "PathBeforeBadNote", virtuosity, [] (auto&, auto& m) { addRegion (m, "../ok.flac", 200); }, outsideKit },
    { "EarlierRegionFirst", virtuosity, [] (auto&, auto& m) { addRegion (m, "ok.flac", 200); addRegion (m, "missing.flac"); }, badNote },
    // Only regular files are read: these once blocked the loader for ever or read without end.
    { "ManifestFifo", virtuosity, [] (auto& l, auto& m) { rbltest::makeFifo (l.kitFolder (virtuosity).getChildFile ("kit.json")); m = juce::var(); }, contentMissing },
    { "ManifestLinkToZeroDevice", virtuosity, [] (auto& l, auto& m) { rbltest::makeLink (l.kitFolder (virtuosity).getChildFile ("kit.json"), "/dev/zero"); m = juce::var(); }, contentMissing },
    { "ManifestLinkToRandomDevice", virtuosity, [] (auto& l, auto& m) { rbltest::makeLink (l.kitFolder (virtuosity).getChildFile ("kit.json"), "/dev/urandom"); m = juce::var(); }, contentMissing },
    { "ManifestFolder", virtuosity, [] (auto& l, auto& m) { l.kitFolder (virtuosity).getChildFile ("kit.json").createDirectory(); m = juce::var(); }, contentMissing },
    { "SampleFifo", virtuosity, [] (auto& l, auto& m) { rbltest::makeFifo (l.kitFolder (virtuosity).getChildFile ("fifo.flac")); addRegion (m, "fifo.flac"); }, "Cannot decode sample: fifo.flac" },
    { "SampleWavFifo", virtuosity, [] (auto& l, auto& m) { rbltest::makeFifo (l.kitFolder (virtuosity).getChildFile ("fifo.wav")); addRegion (m, "fifo.wav"); }, "Cannot decode sample: fifo.wav" },
    { "SampleLinkToZeroDevice", virtuosity, [] (auto& l, auto& m) { rbltest::makeLink (l.kitFolder (virtuosity).getChildFile ("zero.wav"), "/dev/zero"); addRegion (m, "zero.wav"); }, "Cannot decode sample: zero.wav" },
    { "SampleFolder", virtuosity, [] (auto& l, auto& m) { l.kitFolder (virtuosity).getChildFile ("dir.flac").createDirectory(); addRegion (m, "dir.flac"); }, "Cannot decode sample: dir.flac" },
};

// Holds no state and only carries the parameter. Each case builds its own library in the test
// body, so files written by one case cannot affect another.
class KitReaderFailures : public ::testing::TestWithParam<FailureCase>
{
};

// The steps must keep this order: good audio file, loadable manifest in memory, the case's change,
// the write, the read.
TEST_P (KitReaderFailures, ReportsTheFirstFailingCheck)
{
    const auto& testCase = GetParam();
    TestLibrary library;
    // Decoding is checked before the number ranges, so without a file that decodes, the note cases
    // would stop at "Cannot decode sample" and never reach their own check.
    ASSERT_TRUE (writeAudioFile (library.kitFolder (testCase.kitIndex).getChildFile ("ok.flac"), 1, 100, 48000.0, 16));

    auto manifest = TestLibrary::manifest (testCase.kitIndex);
    testCase.prepare (library, manifest);

    // Void means that the case wants no manifest or has already put something of its own at
    // kit.json, such as broken text, a FIFO or a link.
    if (! manifest.isVoid())
        library.writeManifest (testCase.kitIndex, manifest);

    // The folder's path is known only once this test's library exists, so the table holds "{kit}"
    // and the path goes in here.
    const auto expected = testCase.expected.replace ("{kit}", library.kitFolder (testCase.kitIndex).getFullPathName());
    EXPECT_EQ (failureOf (library, testCase.kitIndex), expected);
}

// The lambda names each test after its case instead of its position, so adding a case in the
// middle does not rename the later ones.
INSTANTIATE_TEST_SUITE_P (AllMessages, KitReaderFailures, ::testing::ValuesIn (failureCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (KitReaderPaths, OnlyFilesInsideTheKitFolderLoad)
{
    TestLibrary library;
    // The sibling's sample exists and is a file readKit could decode, so a path that reaches it
    // can be refused only for lying outside the kit, not for being absent.
    library.writeSimpleKit (3); // a sibling kit with "samples/hit.flac"
    const auto sibling = library.kitFolder (3).getChildFile ("samples/hit.flac");
    ASSERT_TRUE (writeAudioFile (library.kitFolder (virtuosity).getChildFile ("samples/deep/er/hit.flac"), 1, 64, 48000.0, 16));

    // Builds a new manifest with a single region for each path, so results do not depend on
    // earlier calls. A void value removes the "file" key, which keeps an absent key apart from an
    // empty string.
    const auto failureFor = [&] (const juce::var& file) {
        auto manifest = TestLibrary::manifest (virtuosity);
        auto region = TestLibrary::region ({}, 36);

        if (file.isVoid())
            remove (region, "file");
        else
            set (region, "file", file);

        regionsOf (manifest).add (region);
        library.writeManifest (virtuosity, manifest);
        return failureOf (library, virtuosity);
    };

    // The first three paths reach the sibling kit: two climb out of the folder, one of them after
    // first entering "samples", and the third is absolute. The empty string, "." and "./" name the
    // kit folder itself, which does not count as inside. The final void is a region without a
    // "file" key.
    for (const auto& outside : { juce::var ("../live.unruly/samples/hit.flac"),
                                 juce::var ("samples/../../live.unruly/samples/hit.flac"),
                                 juce::var (sibling.getFullPathName()),
                                 juce::var (""),
                                 juce::var ("."),
                                 juce::var ("./"),
                                 // Found by fuzzing: JUCE's isAChildOf recursed forever on this.
                                 juce::var ("~" + juce::String::repeatedString ("x", 300) + "/ok.flac"),
                                 juce::var() })
        EXPECT_EQ (failureFor (outside), "Sample path outside kit") << outside.toString();

    // Dots are allowed as long as the resolved path stays in the kit:
    // "samples/../samples/deep/er/hit.flac" leaves a subfolder but never the kit folder.
    for (const auto& inside : { "samples/deep/er/hit.flac", "./samples/deep/er/hit.flac", "samples/../samples/deep/er/hit.flac" })
        EXPECT_EQ (failureFor (inside), "") << inside;
}

//==============================================================================
TEST (KitReaderDecoding, KeepsFileDataRateAndTwoZeroFrames)
{
    TestLibrary library;
    const auto kitFolder = library.kitFolder (virtuosity);
    // The right channel is the left one negated, so swapped channels cannot pass. Frame 1 gives
    // (37 - 500) / 1024, about -0.452 on the left and +0.452 on the right. Values stay within half
    // of full scale, so nothing clips.
    const auto stereoValue = [] (int channel, int frame) { return (channel == 0 ? 1.0f : -1.0f) * (float) ((frame * 37) % 1000 - 500) / 1024.0f; };
    const auto monoValue = [] (int, int frame) { return (float) (frame % 64 - 32) / 64.0f; };
    // The two files differ in format, channel count, rate and bit depth, so a reader that
    // converted to one common rate or layout would fail for at least one of them.
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("stereo.flac"), 2, 3000, 96000.0, 24, stereoValue));
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("mono.wav"), 1, 1000, 44100.0, 16, monoValue));

    auto manifest = TestLibrary::manifest (virtuosity);
    regionsOf (manifest).add (TestLibrary::region ("stereo.flac", 36));
    regionsOf (manifest).add (TestLibrary::region ("mono.wav", 38));
    library.writeManifest (virtuosity, manifest);

    const auto kit = loadKit (library, virtuosity);
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->kitIndex, virtuosity);
    ASSERT_EQ (kit->samples.size(), 2u);

    struct Expected
    {
        int channels, frames;
        double rate;
        rbltest::SampleFunction value;
    };

    const Expected expected[] = { { 2, 3000, 96000.0, stereoValue }, { 1, 1000, 44100.0, monoValue } };

    for (size_t s = 0; s < 2; ++s)
    {
        const auto& sample = *kit->samples[s];
        const auto& e = expected[s];
        ASSERT_EQ (sample.getNumChannels(), e.channels);
        // The decoded buffer is two frames longer than the file. Code that needs the file's own
        // length has to subtract them.
        ASSERT_EQ (sample.getNumFrames(), e.frames + 2);
        EXPECT_EQ (sample.sampleRate, e.rate);

        for (int c = 0; c < e.channels; ++c)
        {
            // The largest error is collected first and checked once per channel, so a bad decode
            // gives one failure instead of thousands.
            float worst = 0.0f;

            for (int i = 0; i < e.frames; ++i)
                worst = juce::jmax (worst, std::abs (sample.buffer.getSample (c, i) - e.value (c, i)));

            // One step of a 16-bit file is 1/32768, about 0.00003, so the tolerance leaves room
            // for roughly three steps of rounding.
            EXPECT_LT (worst, 1.0e-4f) << "sample " << s << " channel " << c;
            // The two added frames have to be exactly zero, with no tolerance.
            EXPECT_EQ (sample.buffer.getSample (c, e.frames), 0.0f);
            EXPECT_EQ (sample.buffer.getSample (c, e.frames + 1), 0.0f);
        }
    }

    // Frames, including the two added ones, times channels times 4 bytes per float: 24016 for the
    // stereo file plus 4008 for the mono one, 28024 in all.
    EXPECT_EQ (kit->decodedBytes, (3000 + 2) * 2 * 4 + (1000 + 2) * 1 * 4);
}

TEST (KitReaderDecoding, SameFileDecodesOnceAndCountsOnceHoweverSpelled)
{
    TestLibrary library;
    const auto kitFolder = library.kitFolder (virtuosity);
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("a.flac"), 2, 500, 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("b.wav"), 1, 300, 48000.0, 16));
    // The folder has to exist for "d1/../a.flac" to lead through a real directory.
    ASSERT_TRUE (kitFolder.getChildFile ("d1").createDirectory());
    // The file the method is called on is the target, and the argument is the link to create.
    ASSERT_TRUE (kitFolder.getChildFile ("a.flac").createSymbolicLink (kitFolder.getChildFile ("link.flac"), false));

    auto manifest = TestLibrary::manifest (virtuosity);
    auto& regions = regionsOf (manifest);
    // The mono file is used first, ahead of "a.flac" in name order, so the channel counts checked
    // below show that samples are ordered by first use and not by name.
    regions.add (TestLibrary::region ("b.wav", 38, 1, 127, 1));
    regions.add (TestLibrary::region ("a.flac", 36));
    regions.add (TestLibrary::region ("b.wav", 38, 1, 127, 2));
    regions.add (TestLibrary::region ("./a.flac", 40)); // other spellings of the same file
    regions.add (TestLibrary::region ("d1/../a.flac", 41));
    regions.add (TestLibrary::region ("d1/./../a.flac", 42));
    regions.add (TestLibrary::region ("link.flac", 43));
    library.writeManifest (virtuosity, manifest);

    const auto kit = loadKit (library, virtuosity);
    ASSERT_NE (kit, nullptr);

    // Samples in order of first use; regions of one note in manifest order.
    ASSERT_EQ (kit->samples.size(), 2u);
    EXPECT_EQ (kit->samples[0]->getNumChannels(), 1);
    EXPECT_EQ (kit->samples[1]->getNumChannels(), 2);
    ASSERT_EQ (kit->regionsByNote[38].size(), 2u);
    EXPECT_EQ (kit->regionsByNote[38][0].sequence, 1);
    EXPECT_EQ (kit->regionsByNote[38][1].sequence, 2);
    // A region points at a sample that the kit's list owns, so the pointer is good only as long as
    // the kit lives. Equal pointers show that both regions share one decoded copy.
    EXPECT_EQ (kit->regionsByNote[38][0].sample, kit->samples[0].get());
    EXPECT_EQ (kit->regionsByNote[38][1].sample, kit->samples[0].get());
    EXPECT_EQ (kit->regionsByNote[36][0].sample, kit->samples[1].get());
    // Two spellings through "d1", one with "./" and a symbolic link all end at the one sample, so
    // identity is that of the file and not of the text in the manifest.
    for (const auto note : { 40, 41, 42, 43 })
        EXPECT_EQ (kit->regionsByNote[(size_t) note][0].sample, kit->samples[1].get()) << note;

    // Seven regions but two files: 302 x 4 = 1208 bytes plus 502 x 8 = 4016 bytes. Counting per
    // region or per spelling would give more.
    EXPECT_EQ (kit->decodedBytes, (300 + 2) * 1 * 4 + (500 + 2) * 2 * 4);
}

// A stated length allocates nothing by itself: a file keeps the frames it really holds, and the
// kit's limit counts those.
TEST (KitReaderDecoding, MemoryComesFromDecodedFramesNotStatedLength)
{
    TestLibrary library;
    const auto kitFolder = library.kitFolder (virtuosity);
    // Only the last frame is not silent, so finding 0.5 at frame 479 below proves that the end of
    // the stream was kept.
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("long.flac"), 2, 480, 48000.0, 16, [] (int, int i) { return i == 479 ? 0.5f : 0.0f; }));
    // The header now states 1,440,000 frames, exactly 30 seconds, so the length limit does not
    // refuse the file although just 480 frames follow.
    ASSERT_TRUE (rbltest::setFlacStatedLength (kitFolder.getChildFile ("long.flac"), 48000 * 30));
    // The header states 30,000,000 stereo frames, which would take 240 MB as floats, with no audio
    // behind it. At a rate of 1,000,000 that is again exactly 30 seconds.
    ASSERT_TRUE (rbltest::writeFlacHeaderOnly (kitFolder.getChildFile ("empty.flac"), 1000000, 2, 30000000));

    auto manifest = TestLibrary::manifest (virtuosity);
    addRegion (manifest, "long.flac", 36);
    addRegion (manifest, "empty.flac", 38);
    library.writeManifest (virtuosity, manifest);

    const auto kit = loadKit (library, virtuosity);
    ASSERT_NE (kit, nullptr);
    ASSERT_EQ (kit->samples.size(), 2u);
    EXPECT_EQ (kit->samples[0]->getNumFrames(), 480 + 2);
    EXPECT_NEAR (kit->samples[0]->buffer.getSample (1, 479), 0.5f, 1.0e-4f);
    // A stream that promises frames and delivers none still loads, as a single frame plus the
    // usual two zero frames.
    EXPECT_EQ (kit->samples[1]->getNumFrames(), 1 + 2);
    // 482 x 8 = 3856 bytes plus 3 x 8 = 24 bytes, far from what the two headers state.
    EXPECT_EQ (kit->decodedBytes, (480 + 2) * 2 * 4 + (1 + 2) * 2 * 4);
}

// The stream header may leave the length unknown (0); the stream is then counted, within the
// same limit of 30 seconds.
TEST (KitReaderDecoding, FlacOfUnknownLengthDecodes)
{
    TestLibrary library;
    const auto kitFolder = library.kitFolder (virtuosity);
    // The second channel is twice the first: it climbs from 0 to 0.99 every 100 frames where the
    // first reaches 0.495. Checking channel 1 therefore also catches mixed-up channels.
    const auto ramp = [] (int c, int i) { return (float) (c + 1) * (float) (i % 100) / 200.0f; };
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("unknown.flac"), 2, 10000, 48000.0, 16, ramp));
    ASSERT_TRUE (rbltest::setFlacStatedLength (kitFolder.getChildFile ("unknown.flac"), 0));
    // 240,030 frames at 8000 Hz, 30 more than the 240,000 that make 30 seconds. With the stated
    // length set to 0 below, the excess can show only by counting the stream.
    ASSERT_TRUE (writeAudioFile (kitFolder.getChildFile ("toolong.flac"), 1, 8001 * 30, 8000.0, 16));
    ASSERT_TRUE (rbltest::setFlacStatedLength (kitFolder.getChildFile ("toolong.flac"), 0));

    auto manifest = TestLibrary::manifest (virtuosity);
    addRegion (manifest, "unknown.flac", 36);
    library.writeManifest (virtuosity, manifest);

    const auto kit = loadKit (library, virtuosity);
    ASSERT_NE (kit, nullptr);
    ASSERT_EQ (kit->samples[0]->getNumFrames(), 10000 + 2);

    // Steps of 37 share no factor with the ramp's period of 100, so the 271 frames looked at cover
    // every value of the ramp.
    for (int i = 0; i < 10000; i += 37)
        EXPECT_NEAR (kit->samples[0]->buffer.getSample (1, i), ramp (1, i), 1.0e-4f) << i;

    // The manifest still holds the region that has just loaded, so the failure can come only from
    // the file added here.
    addRegion (manifest, "toolong.flac", 38);
    library.writeManifest (virtuosity, manifest);
    EXPECT_EQ (failureOf (library, virtuosity), "Cannot decode sample: toolong.flac");
}

// Float files can hold any value; one of them must not make a kit deafening.
TEST (KitReaderDecoding, FloatSamplesAreLimitedToPlusTwelveDecibels)
{
    TestLibrary library;
    const float values[] = { 1.0e30f, -1.0e30f, 3.5f, -0.25f, std::numeric_limits<float>::infinity() };
    // 32 bits gives a float file, which can store values beyond full scale; integer samples could
    // not carry these inputs.
    ASSERT_TRUE (writeAudioFile (library.kitFolder (virtuosity).getChildFile ("hot.wav"), 1, 5, 48000.0, 32,
                                 [&values] (int, int i) { return values[i]; }));

    auto manifest = TestLibrary::manifest (virtuosity);
    addRegion (manifest, "hot.wav");
    library.writeManifest (virtuosity, manifest);

    const auto kit = loadKit (library, virtuosity);
    ASSERT_NE (kit, nullptr);
    // The ceiling is a factor of 4, about +12.04 dB, for both signs. 3.5 lies below it and stays
    // as it is. Infinity becomes silence, not 4, so it is treated apart from a merely huge finite
    // value such as 1.0e30.
    const float expected[] = { 4.0f, -4.0f, 3.5f, -0.25f, 0.0f };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (kit->samples[0]->buffer.getSample (0, i), expected[i]) << i;
}

//==============================================================================
// One region per case on its own note, read back after loading.
struct RegionKit
{
    TestLibrary library;
    juce::var manifest = TestLibrary::manifest (virtuosity);
    // Counts up with each add(), so a case finds its region at regionsByNote[note]. Notes end at
    // 127, which limits one RegionKit to 128 regions.
    int nextNote = 0;

    // The result of the write is not asserted here; if the file were absent, load() would record
    // the reader's message and return null.
    RegionKit()
    {
        writeAudioFile (library.kitFolder (virtuosity).getChildFile ("hit.flac"), 1, 64, 48000.0, 16);
    }

    // Adds a region on the next note with the given keys changed; returns its note.
    int add (std::initializer_list<std::pair<const char*, juce::var>> keys)
    {
        auto region = TestLibrary::region ("hit.flac", nextNote);

        // The given keys replace the defaults, "note" included. In that case the region lands on
        // the note given and not on the number add() returns.
        for (const auto& [key, value] : keys)
            set (region, key, value);

        regionsOf (manifest).add (region);
        return nextNote++;
    }

    // Writes the manifest as it stands now, so keys such as "headroomDb" must be set before this
    // call. Returns null, with the failure recorded, when the kit does not load.
    std::unique_ptr<rbl::DrumKit> load()
    {
        library.writeManifest (virtuosity, manifest);
        return loadKit (library, virtuosity);
    }
};

TEST (KitReaderConversions, IntegerKeysDropTheFraction)
{
    RegionKit kit;
    // Read as 1, so the kit is accepted.
    set (kit.manifest, "formatVersion", 1.9);
    // The fraction is dropped before the range check: 64.9 becomes 64, the highest sequence
    // allowed, where 65 is refused. Rounding would turn it into 65 and fail the whole kit.
    kit.add ({ { "lo", 1.9 }, { "hi", 100.7 }, { "rr", 64.9 }, { "choke", 2.5 }, { "offset", 10.99 } });
    kit.add ({ { "note", 36.7 } });
    kit.add ({ { "note", -0.5 }, { "offset", -0.5 } }); // toward zero: note 0
    const auto loaded = kit.load();
    ASSERT_NE (loaded, nullptr);

    // Note 0 holds two regions: the first one, on its automatic note, and the third, whose -0.5
    // became 0. Rounding down would have made it -1 and the kit would be refused.
    ASSERT_EQ (loaded->regionsByNote[0].size(), 2u);
    const auto& first = loaded->regionsByNote[0][0];
    EXPECT_EQ (first.velocityLow, 1);
    EXPECT_EQ (first.velocityHigh, 100);
    EXPECT_EQ (first.sequence, 64);
    EXPECT_EQ (first.chokeGroup, 2);
    EXPECT_EQ (first.startOffset, 10);
    EXPECT_EQ (loaded->regionsByNote[36].size(), 1u);
    EXPECT_EQ (loaded->regionsByNote[0][1].startOffset, 0);
}

TEST (KitReaderConversions, ClampsWhatItDoesNotReject)
{
    RegionKit kit;
    // Each of these values lies outside its range or is odd in some way, yet the kit loads. Unlike
    // note, lo, hi and rr, these keys never make a kit fail here.
    const auto loud = kit.add ({ { "gainDb", 20 } });
    const auto quiet = kit.add ({ { "gainDb", -80 } });
    const auto farRight = kit.add ({ { "pan", 3 } });
    const auto farLeft = kit.add ({ { "pan", -3 } });
    // Pitch stops at two octaves either way: 3600 cents would be a ratio of 8, but 2400 is the
    // limit and 2^(2400/1200) = 4.
    const auto high = kit.add ({ { "pitchCents", 3600 } });
    const auto low = kit.add ({ { "pitchCents", -3600 } });
    const auto octave = kit.add ({ { "pitchCents", 1200 } });
    const auto early = kit.add ({ { "offset", -5 } });
    const auto late = kit.add ({ { "offset", 2000000 } }); // beyond the file: accepted
    const auto choked = kit.add ({ { "choke", -3 } });
    // The text "nan" must not reach the gains, where it would spread into the audio. Both keys
    // fall back to 0, giving unity gain and centre.
    const auto notANumber = kit.add ({ { "pan", "nan" }, { "gainDb", "nan" } });
    const auto plain = kit.add ({});
    const auto loaded = kit.load();
    ASSERT_NE (loaded, nullptr);

    // Returns a copy of the region, so results do not depend on references into the kit. at (0)
    // throws if the note has no region, which fails the test instead of reading past the end.
    const auto regionOn = [&] (int note) { return loaded->regionsByNote[(size_t) note].at (0); };
    EXPECT_FLOAT_EQ (regionOn (loud).gain, juce::Decibels::decibelsToGain (12.0f));
    EXPECT_FLOAT_EQ (regionOn (quiet).gain, juce::Decibels::decibelsToGain (-60.0f));
    EXPECT_EQ (regionOn (farRight).panLeft, 0.0f);
    EXPECT_EQ (regionOn (farRight).panRight, 1.0f);
    EXPECT_EQ (regionOn (farLeft).panLeft, 1.0f);
    EXPECT_EQ (regionOn (farLeft).panRight, 0.0f);
    EXPECT_DOUBLE_EQ (regionOn (high).pitchRatio, 4.0);
    EXPECT_DOUBLE_EQ (regionOn (low).pitchRatio, 0.25);
    EXPECT_DOUBLE_EQ (regionOn (octave).pitchRatio, 2.0);
    EXPECT_EQ (regionOn (early).startOffset, 0);
    EXPECT_EQ (regionOn (late).startOffset, 2000000);
    // Choke groups are labels and not amounts, so a negative one is kept as written.
    EXPECT_EQ (regionOn (choked).chokeGroup, -3);
    EXPECT_EQ (regionOn (notANumber).gain, 1.0f);
    EXPECT_EQ (regionOn (notANumber).panLeft, 1.0f);

    // Absent keys: unity gain, centre, no pitch change, no choke group, from the start.
    const auto& p = regionOn (plain);
    EXPECT_EQ (p.gain, 1.0f);
    EXPECT_EQ (p.panLeft, 1.0f);
    EXPECT_EQ (p.panRight, 1.0f);
    EXPECT_EQ (p.pitchRatio, 1.0);
    EXPECT_EQ (p.chokeGroup, 0);
    EXPECT_EQ (p.startOffset, 0);
}

// "chokes": the group a stroke fades when it is not the region's own; absent (or null) leaves it
// unset, which the engine reads as the region's own group.
TEST (KitReaderConversions, ChokesNamesTheGroupAStrokeFades)
{
    RegionKit kit;
    // This region belongs to no group and yet names group 1 as the one its stroke fades, so the
    // effect runs one way.
    const auto oneWay = kit.add ({ { "chokes", 1 } });
    // An explicit 0 has to survive as a value. Treated as unset, it would mean the region's own
    // group, here 1.
    const auto member = kit.add ({ { "choke", 1 }, { "chokes", 0 } });
    const auto fraction = kit.add ({ { "choke", 2 }, { "chokes", 3.7 } });
    const auto text = kit.add ({ { "choke", 1 }, { "chokes", "x" } });
    const auto null = kit.add ({ { "choke", 1 }, { "chokes", juce::var() } });
    const auto plain = kit.add ({ { "choke", 1 } });
    const auto loaded = kit.load();
    ASSERT_NE (loaded, nullptr);

    const auto regionOn = [&] (int note) { return loaded->regionsByNote[(size_t) note].at (0); };
    // Naming a group in "chokes" does not make the region a member of it: its own group stays 0.
    EXPECT_EQ (regionOn (oneWay).chokeGroup, 0);
    EXPECT_EQ (regionOn (oneWay).chokesGroup, std::optional<juce::int32> (1));
    EXPECT_EQ (regionOn (member).chokeGroup, 1);
    EXPECT_EQ (regionOn (member).chokesGroup, std::optional<juce::int32> (0));
    EXPECT_EQ (regionOn (fraction).chokesGroup, std::optional<juce::int32> (3));
    EXPECT_EQ (regionOn (text).chokesGroup, std::optional<juce::int32> (0)); // read like "choke": not a number is 0
    EXPECT_FALSE (regionOn (null).chokesGroup.has_value());
    EXPECT_FALSE (regionOn (plain).chokesGroup.has_value());
}

TEST (KitReaderConversions, PanLawKeepsTheNearSideAtUnity)
{
    struct Row
    {
        double pan;
        float left, right;
    };

    // The side the sound moves toward stays at 1, and the other follows the square root of 1 -
    // |pan|: at 0.5 that is about 0.707, or -3 dB, and at 1 it is silent.
    const Row table[] = { { -1.0, 1.0f, 0.0f },
                          { -0.5, 1.0f, std::sqrt (0.5f) },
                          { 0.0, 1.0f, 1.0f },
                          { 0.5, std::sqrt (0.5f), 1.0f },
                          { 1.0, 0.0f, 1.0f } };

    RegionKit kit;

    for (const auto& row : table)
        kit.add ({ { "pan", row.pan } });

    const auto loaded = kit.load();
    ASSERT_NE (loaded, nullptr);

    // The rows were added in order from note 0, so a row's index is also its note.
    for (int i = 0; i < (int) std::size (table); ++i)
    {
        EXPECT_FLOAT_EQ (loaded->regionsByNote[(size_t) i][0].panLeft, table[i].left) << "pan " << table[i].pan;
        EXPECT_FLOAT_EQ (loaded->regionsByNote[(size_t) i][0].panRight, table[i].right) << "pan " << table[i].pan;
    }
}

TEST (KitReaderConversions, HeadroomScalesEveryRegionAndSilencesAtMinus100)
{
    // -99.9 and -100 sit on either side of the point where the kit falls silent. The first still
    // gives a tiny gain of about 0.00001, the second exactly 0. 12 is the highest headroom that is
    // applied in full.
    for (const auto headroomDb : { -6.0f, -99.9f, -100.0f, -300.0f, 12.0f })
    {
        RegionKit kit;
        set (kit.manifest, "headroomDb", headroomDb);
        kit.add ({ { "gainDb", -6 } });
        kit.add ({ { "gainDb", 12 } });
        const auto loaded = kit.load();
        ASSERT_NE (loaded, nullptr);

        // Worked out apart from the reader: -6 dB is 10^(-0.3), about 0.501. With a region gain of
        // -6 dB as well, the product is about 0.251.
        const auto headroom = headroomDb > -100.0f ? std::pow (10.0f, headroomDb * 0.05f) : 0.0f;
        EXPECT_FLOAT_EQ (loaded->regionsByNote[0][0].gain, std::pow (10.0f, -0.3f) * headroom) << headroomDb;
        EXPECT_FLOAT_EQ (loaded->regionsByNote[1][0].gain, std::pow (10.0f, 0.6f) * headroom) << headroomDb;
    }
}

// Like the region gains, the kit's headroom has a ceiling: +12 dB, also for values that read as
// infinite.
TEST (KitReaderConversions, HeadroomAboveTwelveDecibelsPlaysAtTwelve)
{
    // A plain number above the ceiling, a number too large for a double, and that same number as a
    // string, which takes a different way through the parsing.
    for (const auto* headroom : { "300", "1e999", "\"1e999\"" })
    {
        RegionKit kit;
        set (kit.manifest, "headroomDb", 777);
        kit.add ({ { "gainDb", 12 } });
        // The literal goes in as text because 1e999 has no finite double that set() could store.
        // replace() changes every occurrence, so 777 must not appear elsewhere in this manifest.
        kit.library.writeManifestText (virtuosity, juce::JSON::toString (kit.manifest).replace ("777", headroom));
        const auto loaded = loadKit (kit.library, virtuosity);
        ASSERT_NE (loaded, nullptr);
        // The region's gain and the headroom are limited separately, so both can be at +12 dB:
        // 3.98 x 3.98, about 15.8, or +24 dB together.
        EXPECT_FLOAT_EQ (loaded->regionsByNote[0][0].gain, std::pow (10.0f, 0.6f) * std::pow (10.0f, 0.6f)) << headroom;
    }
}

TEST (KitReaderConversions, VelocityModeIsCopiedAndOnlyLiveStudioInsists)
{
    TestLibrary library;

    for (const auto kitIndex : { studio, virtuosity })
    {
        // "Normalized" with a capital checks that the comparison is case-sensitive. The void entry
        // stands for a manifest without the key.
        for (const auto& mode : { juce::var ("normalized"), juce::var ("sqrt"), juce::var ("Normalized"), juce::var() })
        {
            // Written anew for each mode, so a key removed or changed in one pass does not carry
            // over to the next.
            library.writeSimpleKit (kitIndex);
            auto manifest = juce::JSON::parse (library.kitFolder (kitIndex).getChildFile ("kit.json"));

            if (mode.isVoid())
                remove (manifest, "velocityMode");
            else
                set (manifest, "velocityMode", mode);

            library.writeManifest (kitIndex, manifest);
            const auto normalized = mode.toString() == "normalized";

            // Live Studio refuses anything but the exact word. The other kit loads with any of the
            // four and falls back to normalizedVelocity being false.
            if (kitIndex == studio && ! normalized)
            {
                EXPECT_EQ (failureOf (library, kitIndex), "Live Studio library needs the current content update");
                continue;
            }

            const auto kit = loadKit (library, kitIndex);
            ASSERT_NE (kit, nullptr);
            EXPECT_EQ (kit->regionsByNote[36][0].normalizedVelocity, normalized) << kitIndex << " " << mode.toString();
        }
    }
}

//==============================================================================
// A kit of one region per file named.
juce::String failureForFiles (const TestLibrary& library, std::initializer_list<const char*> files)
{
    // Overwrites the kit's manifest on each call and leaves its audio files alone. The result is
    // "" when every file named loads.
    auto manifest = TestLibrary::manifest (virtuosity);

    for (const auto* file : files)
        regionsOf (manifest).add (TestLibrary::region (file, 36));

    library.writeManifest (virtuosity, manifest);
    return failureOf (library, virtuosity);
}

TEST (KitReaderLimits, RegionCountAtTheLimit)
{
    TestLibrary library;
    ASSERT_TRUE (writeAudioFile (library.kitFolder (virtuosity).getChildFile ("hit.flac"), 1, 16, 48000.0, 16));

    auto manifest = TestLibrary::manifest (virtuosity);

    // Spreads the regions over all 128 notes and keeps rr within 1 to 64. Region 9999 gets note 15
    // and rr 15, since 9999 / 128 is 78 and 78 % 64 + 1 is 15. From 8192 on, the pairs of note and
    // rr repeat, which is accepted.
    for (int i = 0; i < rbl::maxKitRegions; ++i)
        regionsOf (manifest).add (TestLibrary::region ("hit.flac", i % 128, 1, 127, i / 128 % 64 + 1));

    library.writeManifest (virtuosity, manifest);
    const auto kit = loadKit (library, virtuosity);
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->samples.size(), 1u);

    size_t total = 0;

    for (const auto& regions : kit->regionsByNote)
        total += regions.size();

    // The written-out number holds the limit in place: changing maxKitRegions makes this fail even
    // though the loop above follows the constant.
    EXPECT_EQ (total, 10000u);

    // One region more makes the reader refuse the whole list, with the same message as an empty
    // one, instead of dropping the extra region.
    regionsOf (manifest).add (TestLibrary::region ("hit.flac", 36));
    library.writeManifest (virtuosity, manifest);
    EXPECT_EQ (failureOf (library, virtuosity), "Invalid kit region list");
}

TEST (KitReaderLimits, ThirtySecondsPerFile)
{
    TestLibrary library;
    const auto folder = library.kitFolder (virtuosity);
    // Exactly 240,000 frames is allowed and one more is not. The limit concerns the file's own
    // frames; the two zero frames added on decoding do not count toward it.
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("30s.flac"), 1, 8000 * 30, 8000.0, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("longer.flac"), 1, 8000 * 30 + 1, 8000.0, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("30s.wav"), 2, 11025 * 30, 11025.0, 8));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("longer.wav"), 2, 11025 * 30 + 1, 11025.0, 8));

    EXPECT_EQ (failureForFiles (library, { "30s.flac", "30s.wav" }), "");
    EXPECT_EQ (failureForFiles (library, { "longer.flac" }), "Cannot decode sample: longer.flac");
    EXPECT_EQ (failureForFiles (library, { "longer.wav" }), "Cannot decode sample: longer.wav");
}

TEST (KitReaderLimits, OneOrTwoChannelsAndAtLeastOneFrame)
{
    TestLibrary library;
    const auto folder = library.kitFolder (virtuosity);
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("three.flac"), 3, 100, 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("three.wav"), 3, 100, 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("empty.flac"), 1, 0, 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("empty.wav"), 2, 0, 48000.0, 16));
    // No bytes at all, not even a header, unlike "empty.flac", which is written as an audio file
    // with zero frames.
    ASSERT_TRUE (folder.getChildFile ("zero-bytes.flac").create());
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("one.wav"), 1, 1, 48000.0, 16));

    // One kit per file, because reading stops at the first failure and a shared kit would test
    // just the first of them.
    for (const auto* file : { "three.flac", "three.wav", "empty.flac", "empty.wav", "zero-bytes.flac" })
        EXPECT_EQ (failureForFiles (library, { file }), juce::String ("Cannot decode sample: ") + file);

    EXPECT_EQ (failureForFiles (library, { "one.wav" }), "");
}

// Decodes two full GiB of silence, so it can be left out with --gtest_filter=-LibraryLimitsSlow*.
TEST (LibraryLimitsSlow, ExactlyOneGibibyteLoadsOneFrameMoreFails)
{
    // Mono 384 kHz: 23 files of 30 s plus one remainder make (frames + 2) x 4 bytes = 2^30 exactly.
    constexpr juce::int64 rate = 384000, fullFrames = rate * 30, files = 23;
    // Works back from the limit: 2^30 / 4 = 268,435,456 frames, less 23 x 11,520,002, less the
    // remainder's own two zero frames, leaves 3,475,408.
    constexpr auto remainderFrames = rbl::maxKitDecodedBytes / 4 - files * (fullFrames + 2) - 2;
    // The remainder must itself be a valid file, so it needs at least one frame and no more than
    // 30 seconds. If the limit changes, this stops the build until the number of files fits again.
    static_assert (remainderFrames > 0 && remainderFrames <= fullFrames);

    TestLibrary library;
    const auto folder = library.kitFolder (virtuosity);
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("full0.flac"), 1, fullFrames, (double) rate, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("rest.flac"), 1, remainderFrames, (double) rate, 16));
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("rest+1.flac"), 1, remainderFrames + 1, (double) rate, 16));

    // Copies, not links: each file counts once however it is named.
    for (int i = 1; i < files; ++i)
        ASSERT_TRUE (folder.getChildFile ("full0.flac").copyFileTo (folder.getChildFile ("full" + juce::String (i) + ".flac")));

    // Names the remainder last, so the 23 full files are the same in both kits and the remainder
    // alone decides which side of the limit the kit falls on.
    const auto writeKit = [&] (const char* remainder) {
        auto manifest = TestLibrary::manifest (virtuosity);

        for (int i = 0; i < files; ++i)
            regionsOf (manifest).add (TestLibrary::region ("full" + juce::String (i) + ".flac", 36));

        regionsOf (manifest).add (TestLibrary::region (remainder, 38));
        library.writeManifest (virtuosity, manifest);
    };

    writeKit ("rest.flac");
    {
        // The inner block frees this kit's gibibyte before the second kit is read, so the two are
        // not in memory together.
        const auto kit = loadKit (library, virtuosity);
        ASSERT_NE (kit, nullptr);
        EXPECT_EQ (kit->decodedBytes, rbl::maxKitDecodedBytes);
        EXPECT_EQ (kit->samples.size(), (size_t) files + 1);
    }

    // One more mono frame is 4 bytes over the limit.
    writeKit ("rest+1.flac");
    EXPECT_EQ (failureOf (library, virtuosity), "Kit exceeds 1 GiB decoded limit");
}
} // namespace

//==============================================================================
// The helper thread changes nothing but the speed: over a kit of many files, and over kits that
// fail at different files, one thread and two give the same samples, bytes and first message.
TEST (KitReaderThreads, TwoThreadsReadWhatOneReads)
{
    TestLibrary library;
    const auto folder = library.kitFolder (virtuosity);

    // Lengths differ from file to file, from 2000 to 9816 frames, and channels, rate, format and
    // bit depth vary too, so a sample stored in the wrong place shows up in its shape or its
    // content.
    for (int i = 0; i < 9; ++i)
    {
        const auto name = juce::String ("s") + juce::String (i) + (i % 3 == 2 ? ".wav" : ".flac");
        ASSERT_TRUE (writeAudioFile (folder.getChildFile (name), 1 + i % 2, 2000 + 977 * i, i % 2 == 0 ? 48000.0 : 44100.0,
                                     i % 4 == 1 ? 24 : 16, [i] (int c, int f) { return std::sin (0.01f * (float) (f * (i + 1) + c)); }));
    }

    // Exists but cannot be decoded, while "missing.flac" is never created. Both give the same kind
    // of message with their own name, so the name shows which of them was reported.
    writeBytes (library, virtuosity, "text.flac", "not audio");

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, int>> regions; // file, note
        juce::String expected;                            // "" when the kit loads
    };

    // With two threads a later file may fail before an earlier one is done. The expected message
    // is still that of the first bad region in manifest order, whether it is a file, a note or a
    // path. The single-file case leaves a second thread without a file of its own.
    const Case cases[] = {
        // clang-format off
        { "every file, some twice", { { "s0.flac", 36 }, { "s1.flac", 37 }, { "s2.wav", 38 }, { "s0.flac", 39 }, { "s3.flac", 40 },
                                      { "s4.flac", 41 }, { "s5.wav", 42 }, { "s6.flac", 43 }, { "s7.flac", 44 }, { "s8.wav", 45 } }, "" },
        { "first broken file named", { { "s0.flac", 36 }, { "s1.flac", 37 }, { "missing.flac", 38 }, { "s3.flac", 39 }, { "text.flac", 40 } },
          "Cannot decode sample: missing.flac" },
        { "an undecodable file after good files", { { "s0.flac", 36 }, { "s3.flac", 37 }, { "text.flac", 38 }, { "missing.flac", 39 } },
          "Cannot decode sample: text.flac" },
        { "a bad note before a later broken file", { { "s0.flac", 36 }, { "s1.flac", 200 }, { "missing.flac", 38 } }, badNote },
        { "a broken file before a path outside", { { "s0.flac", 36 }, { "missing.flac", 37 }, { "../s1.flac", 38 } }, "Cannot decode sample: missing.flac" },
        { "a path outside before a broken file", { { "s0.flac", 36 }, { "../s1.flac", 37 }, { "missing.flac", 38 } }, outsideKit },
        { "a single file", { { "s4.flac", 36 } }, "" },
        // clang-format on
    };

    struct Outcome
    {
        juce::String message;
        std::unique_ptr<rbl::DrumKit> kit;
    };

    // Reads the manifest now on disk, with one thread or two, and keeps either the kit or the
    // message. The kit stays null after a failure, which the comparison below relies on.
    const auto read = [&] (bool twoThreads) {
        Outcome outcome;

        try
        {
            outcome.kit = rbl::readKit (library.contentFolder(), virtuosity, {}, twoThreads ? 2 : 1);
        }
        catch (const std::runtime_error& e)
        {
            outcome.message = e.what();
        }

        return outcome;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto manifest = TestLibrary::manifest (virtuosity);
        for (const auto& [file, note] : c.regions)
            addRegion (manifest, file, note);
        library.writeManifest (virtuosity, manifest);

        const auto one = read (false);
        const auto two = read (true);
        EXPECT_EQ (one.message, c.expected);
        EXPECT_EQ (two.message, c.expected);
        // Has to stop the test on a mismatch, since the code below checks one.kit for null and
        // then uses both kits.
        ASSERT_EQ (one.kit == nullptr, two.kit == nullptr);

        if (one.kit == nullptr)
            continue;

        EXPECT_EQ (one.kit->decodedBytes, two.kit->decodedBytes);
        ASSERT_EQ (one.kit->samples.size(), two.kit->samples.size());

        for (size_t i = 0; i < one.kit->samples.size(); ++i)
        {
            const auto& a = one.kit->samples[i]->buffer;
            const auto& b = two.kit->samples[i]->buffer;
            // Fatal, as are the checks on list sizes: the loops below take their bounds from the
            // first kit and would read past the end of a smaller second one.
            ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
            ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
            EXPECT_EQ (one.kit->samples[i]->sampleRate, two.kit->samples[i]->sampleRate);

            // Compares the bytes of the floats and not their values, so even a difference in the
            // last bit or in the sign of a zero counts.
            for (int ch = 0; ch < a.getNumChannels(); ++ch)
                EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0)
                    << "sample " << i << " channel " << ch;
        }

        for (int note = 0; note < rbl::numNotes; ++note)
        {
            const auto& ra = one.kit->regionsByNote[(size_t) note];
            const auto& rb = two.kit->regionsByNote[(size_t) note];
            ASSERT_EQ (ra.size(), rb.size());

            for (size_t r = 0; r < ra.size(); ++r)
            {
                // The same sample, by its place in the kit.
                const auto placeOf = [] (const rbl::DrumKit& kit, const rbl::DecodedSample* sample) {
                    // The two kits own separate samples at different addresses, so a pointer is
                    // turned into its index in its own kit before comparing. -1 means that the kit
                    // has no such sample.
                    for (size_t i = 0; i < kit.samples.size(); ++i)
                        if (kit.samples[i].get() == sample)
                            return (int) i;
                    return -1;
                };
                EXPECT_EQ (placeOf (*one.kit, ra[r].sample), placeOf (*two.kit, rb[r].sample));
                EXPECT_EQ (ra[r].gain, rb[r].gain);
            }
        }
    }
}

//==============================================================================
// Manifest texts that crashed or fooled JUCE's JSON parser: each fails with its message.
TEST (KitReaderManifestText, HostileTextFailsWithItsMessage)
{
    const juce::String missing = "Content missing or incompatible: {kit}";
    const juce::String badNote = "Invalid note/velocity/sequence";
    // A valid beginning up to the loudness keys, ending in a comma. Texts built on it pass the
    // early checks, so their failure comes from the regions or from what follows them.
    const juce::String head = R"({"formatVersion": 1, "id": "live.virtuosity", "loudnessProfile": "live-lufs-v1", "contentVersion": "0.3.0-beta.3-loudness.1", )";

    // The large numbers are chosen to look valid if they wrap. 18446744073709551617 is 2^64 + 1
    // and would become version 1; 18446744073709551652 is 2^64 + 36 and would become note 36. The
    // exponent 4294967296 is 2^32, which cut to 32 bits is 0, so 1e4294967296 would read as 1. The
    // version cases leave out the loudness keys, so a wrongly accepted version would show as the
    // loudness message.
    const std::pair<juce::String, juce::String> cases[] = {
        { juce::String::repeatedString ("[", 1000000), missing },
        { juce::String::repeatedString ("{\"a\":", 300000), missing },
        { R"({"formatVersion": 1e4294967296, "id": "live.virtuosity"})", missing },
        { R"({"formatVersion": "1e4294967296", "id": "live.virtuosity"})", missing },
        { R"({"formatVersion": 18446744073709551617, "id": "live.virtuosity"})", missing },
        { head + R"("regions": [{"file": "ok.flac", "note": 18446744073709551652, "lo": 1, "hi": 127, "rr": 1}]})", badNote },
        { head + R"("regions": [{"file": "ok.flac", "note": "18446744073709551652", "lo": 1, "hi": 127, "rr": 1}]})", badNote },
        { head + R"("regions": [{"file": "ok.flac", "note": 36, "lo": 1, "hi": 127, "rr": 1e4294967296}]})", badNote },
        { head + R"("regions": []} trailing)", missing },
    };

    // A new library for each text, with a decodable "ok.flac", so that the cases with regions get
    // past the decoding to the number check.
    for (const auto& [text, expected] : cases)
    {
        TestLibrary library;
        ASSERT_TRUE (writeAudioFile (library.kitFolder (virtuosity).getChildFile ("ok.flac"), 1, 100, 48000.0, 16));
        library.writeManifestText (virtuosity, text);
        EXPECT_EQ (failureOf (library, virtuosity), expected.replace ("{kit}", library.kitFolder (virtuosity).getFullPathName()))
            << text.substring (0, 80);
    }

    // A lead byte at the very end, which JUCE's UTF-8 reading would follow past the buffer.
    TestLibrary library;
    library.writeManifestText (virtuosity, {});
    // 0xF0 opens a four-byte UTF-8 sequence, and its three other bytes never come. It is appended
    // as an ordinary literal because a raw string would keep the escape as plain characters.
    const std::string bytes = std::string (R"({"id": "live.virtuosity")") + "\xF0";
    // Written as raw bytes with their exact count: a juce::String holds valid text, and going
    // through one could change or drop the broken last byte.
    library.kitFolder (virtuosity).getChildFile ("kit.json").replaceWithData (bytes.data(), bytes.size());
    EXPECT_EQ (failureOf (library, virtuosity), missing.replace ("{kit}", library.kitFolder (virtuosity).getFullPathName()));
}
