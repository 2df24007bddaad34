/*
 * These tests check that kits read through one table share their decoded samples and that the
 * sharing ends when it should. Each test writes a small library to disk, makes a table of its own,
 * reads kits through it and compares the sample pointers: equal pointers mean one decode served
 * both reads, different ones mean the files were decoded again. The kits handed back keep the
 * samples alive, so the count from sharedKitsHeld is expected to fall to zero once the last of
 * them is released.
 */
#include "library/KitReader.h"
#include "library/SharedKits.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using rbltest::TestLibrary;

// Two kits of one library: kit 0 with two files, kit 1 with one.
struct TwoKits : TestLibrary
{
    TwoKits()
    {
        auto manifest = TestLibrary::manifest (0);
        // getProperty returns a var by value, but copies of an array var share one
        // reference-counted array, so the append reaches the manifest itself. That needs "regions"
        // to exist as an array already; on the {} default the region would be lost.
        manifest.getProperty ("regions", {}).append (TestLibrary::region ("a.flac", 36));
        manifest.getProperty ("regions", {}).append (TestLibrary::region ("b.wav", 38));
        writeManifest (0, manifest);
        // The ramp repeats every 100 frames and changes sign outside channel 0, so the channels
        // can be told apart: frame 50 is 0.125 in channel 0 and -0.125 in channel 1.
        rbltest::writeAudioFile (kitFolder (0).getChildFile ("a.flac"), 2, 4800, 48000.0, 24, [] (int c, int i) { return (c == 0 ? 0.25f : -0.25f) * (float) (i % 100) / 100.0f; });
        rbltest::writeAudioFile (kitFolder (0).getChildFile ("b.wav"), 1, 2400, 48000.0, 16, [] (int, int i) { return 0.5f * (float) (i % 50) / 50.0f; });
        writeSimpleKit (1);
    }
};

TEST (SharedKits, InstancesShareOneDecodedCopyUntilTheLastLetsGo)
{
    TwoKits library;
    const auto kits = rbl::sharedKitTable();
    ASSERT_EQ (rbl::sharedKitsHeld (*kits), 0);

    auto first = rbl::readSharedKit (*kits, library.contentFolder(), 0, {});
    auto second = rbl::readSharedKit (*kits, library.contentFolder(), 0, {});
    auto other = rbl::readSharedKit (*kits, library.contentFolder(), 1, {});
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Three reads but two distinct kits: the count is per kit held, not per reader.
    EXPECT_EQ (rbl::sharedKitsHeld (*kits), 2);

    // Same samples, own regions that point at them, as a fresh read would have them.
    ASSERT_EQ (first->samples.size(), 2u);
    // The elements are shared pointers, so this compares addresses, not audio.
    EXPECT_EQ (first->samples, second->samples);
    EXPECT_NE (first.get(), second.get());
    // b.wav is the second file of the manifest, hence sample index 1 for note 38. A region holds a
    // raw pointer, valid as long as some kit keeps the sample.
    EXPECT_EQ (second->regionsByNote[38][0].sample, second->samples[1].get());
    EXPECT_EQ (second->decodedBytes, first->decodedBytes);
    EXPECT_NE (other->samples[0], first->samples[0]);

    // readKit takes no table, so it gives an independent decode to compare the shared samples
    // with.
    const auto fresh = rbl::readKit (library.contentFolder(), 0);
    for (size_t s = 0; s < fresh->samples.size(); ++s)
    {
        const auto& a = fresh->samples[s]->buffer;
        const auto& b = second->samples[s]->buffer;
        // Must stop here on a mismatch, since the memcmp below uses the length of a for both
        // buffers.
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        for (int c = 0; c < a.getNumChannels(); ++c)
            EXPECT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()), 0);
    }

    // Any order of letting go: the samples live while one kit holds them.
    const std::weak_ptr<rbl::DecodedSample> sample = first->samples[0];
    first.reset();
    EXPECT_FALSE (sample.expired());
    second.reset();
    EXPECT_TRUE (sample.expired());
    other.reset();
    EXPECT_EQ (rbl::sharedKitsHeld (*kits), 0);
}

// An edited kit is read again: a sample rewritten, or the manifest changed.
TEST (SharedKits, AnEditedKitIsReadAgain)
{
    TwoKits library;
    const auto kits = rbl::sharedKitTable();
    // Holds the first decode for the whole test, so an outdated copy stays alive while the edited
    // files are read.
    const auto held = rbl::readSharedKit (*kits, library.contentFolder(), 0, {});

    struct Edit
    {
        const char* name;
        std::function<bool()> apply;
    };
    // The edits are applied in this order to the same folder and pile up. The rewritten b.wav
    // keeps its length, rate and bit depth, and the touched file gets a time five seconds ahead so
    // that it differs from one written a moment ago.
    const Edit edits[] = {
        { "sample rewritten", [&] { return rbltest::writeAudioFile (library.kitFolder (0).getChildFile ("b.wav"), 1, 2400, 48000.0, 16, [] (int, int) { return 0.125f; }); } },
        { "file touched", [&] { return library.kitFolder (0).getChildFile ("a.flac").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)); } },
        { "manifest changed", [&] {
             auto manifest = TestLibrary::manifest (0);
             manifest.getProperty ("regions", {}).append (TestLibrary::region ("a.flac", 40));
             manifest.getProperty ("regions", {}).append (TestLibrary::region ("b.wav", 38));
             library.writeManifest (0, manifest);
             return true;
         } },
    };

    auto previous = rbl::readSharedKit (*kits, library.contentFolder(), 0, {});
    for (const auto& edit : edits)
    {
        ASSERT_TRUE (edit.apply()) << edit.name;
        auto next = rbl::readSharedKit (*kits, library.contentFolder(), 0, {});
        ASSERT_NE (next, nullptr) << edit.name;
        // Sample 0 is a.flac, yet it must be new even after the edit to b.wav: one changed file
        // renews the whole kit. previous is still alive here, so a new sample cannot happen to
        // reuse its address.
        EXPECT_NE (next->samples[0], previous->samples[0]) << edit.name << ": decoded again";
        previous = std::move (next);
    }

    EXPECT_EQ (previous->regionsByNote[40].size(), 1u);
    EXPECT_FLOAT_EQ (previous->samples[1]->buffer.getSample (0, 10), 0.125f);
}

// Instances loading the same kit at once decode it once; the others wait and share it.
TEST (SharedKits, LoadsAtOnceDecodeOnce)
{
    TwoKits library;
    const auto kits = rbl::sharedKitTable();
    // Sized before the threads start: each loader writes through a reference to its own element,
    // which a later reallocation would invalidate.
    std::vector<std::unique_ptr<rbl::DrumKit>> read (8);
    std::vector<std::thread> loaders;

    for (auto& kit : read)
        loaders.emplace_back ([&library, &kit, &kits] { kit = rbl::readSharedKit (*kits, library.contentFolder(), 0, {}); });
    for (auto& t : loaders)
        t.join();

    for (const auto& kit : read)
    {
        ASSERT_NE (kit, nullptr);
        EXPECT_EQ (kit->samples, read[0]->samples);
    }
}

// A failed or stopped read shares nothing, and the next one tries again.
TEST (SharedKits, FailuresAndStopsAreNotShared)
{
    TwoKits library;
    const auto kits = rbl::sharedKitTable();
    EXPECT_THROW (rbl::readSharedKit (*kits, library.contentFolder(), 0, [] { return true; }), rbl::LoadStopped);
    EXPECT_THROW (rbl::readSharedKit (*kits, library.contentFolder(), 2, {}), std::runtime_error) << "no kit 2 in this library";
    EXPECT_EQ (rbl::sharedKitsHeld (*kits), 0);
    // Same table and same kit as the stopped read above, so a failure remembered by the table
    // would show here.
    EXPECT_NE (rbl::readSharedKit (*kits, library.contentFolder(), 0, {}), nullptr);
}
} // namespace
