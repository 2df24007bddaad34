// Many instances of the instrument in one host process, as a musician runs one per mixer channel:
// one decoded kit for all of them, each playing exactly as a lone instance, let go in any order.
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
juce::File instrumentBundle() { return juce::File (juce::String::fromUTF8 (RUMBLET_BUNDLE)); }

// Resident memory now, in KiB.
long residentKiB()
{
    juce::StringArray lines;
    juce::File ("/proc/self/status").readLines (lines);

    for (const auto& line : lines)
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

// A kit of some weight: eight five-second stereo hits (about 15 MB decoded) on notes 36..43.
struct HeavyKit : rbltest::TestLibrary
{
    static constexpr int hits = 8, frames = 5 * 48000;

    HeavyKit()
    {
        auto manifest = TestLibrary::manifest (0);

        for (int h = 0; h < hits; ++h)
        {
            const auto name = "hit" + juce::String (h) + ".flac";
            rbltest::writeAudioFile (kitFolder (0).getChildFile (name), 2, frames, 48000.0, 24, [h] (int c, int i) {
                return (float) std::exp (-i / 20000.0) * (float) std::sin (0.01 * (h + 1) * i + c);
            });
            manifest.getProperty ("regions", {}).append (TestLibrary::region (name, 36 + h));
        }

        writeManifest (0, manifest);
    }

    static constexpr juce::int64 decodedBytes = (juce::int64) hits * (frames + 2) * 2 * 4;
};

constexpr int blockSize = 512;

// Every hit once, then blocks of tail: the instance's output, channel after channel.
std::vector<float> play (juce::AudioPluginInstance& instance, int blocks)
{
    juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
    std::vector<float> out;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (b < HeavyKit::hits)
            midi.addEvent (juce::MidiMessage::noteOn (10, 36 + b, (juce::uint8) (40 + 10 * b)), 17 * b);
        instance.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }

    return out;
}

TEST (HostSharedKit, EightInstancesHoldOneKitAndPlayAsOne)
{
    HeavyKit library;
    const rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", library.contentFolder().getFullPathName());
    juce::AudioPluginFormatManager formats;

    const auto load = [&formats] {
        juce::String error;
        auto instance = rblhost::loadPlugin (formats, instrumentBundle(), 48000.0, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
            instance->prepareToPlay (48000.0, blockSize);
        return instance;
    };

    // A lone instance: what every instance must play, to the bit.
    std::vector<float> alone;
    {
        auto lone = load();
        ASSERT_NE (lone, nullptr);
        alone = play (*lone, 40);
    }
    ASSERT_GT (*std::max_element (alone.begin(), alone.end()), 0.01f) << "the kit plays";

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    const auto beforeAny = residentKiB();
    instances.push_back (load());
    const auto afterOne = residentKiB();

    for (int i = 1; i < 8; ++i)
    {
        instances.push_back (load());
        ASSERT_NE (instances.back(), nullptr);
    }

    // Each further instance costs its own state, not another copy of the kit: what the first cost
    // beyond the kit, give or take half a kit (a sanitizer adds much of its own per instance).
    const auto kitKiB = (double) HeavyKit::decodedBytes / 1024.0;
    const auto firstKiB = (double) (afterOne - beforeAny);
    const auto furtherKiB = (double) (residentKiB() - afterOne) / 7.0;
    EXPECT_GT (firstKiB, kitKiB * 0.9) << "the first instance holds the kit";
    EXPECT_LT (furtherKiB, firstKiB - kitKiB / 2.0) << furtherKiB << " KiB per further instance, " << firstKiB << " KiB for the first";

    for (auto& instance : instances)
        EXPECT_EQ (play (*instance, 40), alone);

    // Let go in an order that is neither first-in nor last-in, the others playing in between.
    for (const int gone : { 3, 0, 7, 5, 1, 6, 2 })
    {
        instances[(size_t) gone].reset();

        for (auto& instance : instances)
            if (instance != nullptr)
            {
                instance->releaseResources();
                instance->prepareToPlay (48000.0, blockSize); // starts its voices afresh
                EXPECT_EQ (play (*instance, 40), alone) << "after instance " << gone << " went";
            }
    }
}
} // namespace
