// Every fuzz corpus file and every regression case, replayed through the fuzzers' own entries in
// the normal test run: a fault that was fixed stays fixed without a sanitizer or a fuzzer.
#include "fuzz/FuzzEntries.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
using Entry = std::string (rblfuzz::Session::*) (const std::uint8_t*, std::size_t);

struct Target
{
    const char* name;
    Entry entry;
};

const Target targets[] = {
    { "kit", &rblfuzz::Session::runKitInput },
    { "state", &rblfuzz::Session::runStateInput },
    { "audio", &rblfuzz::Session::runAudioInput },
};

class FuzzReplay : public ::testing::TestWithParam<Target>
{};

TEST_P (FuzzReplay, EveryCorpusAndRegressionFileIsHandled)
{
    rblfuzz::Session session;
    int files = 0;

    for (const auto* root : { RUMBLET_FUZZ_CORPUS, RUMBLET_REGRESSIONS })
    {
        const auto folder = juce::File (root).getChildFile (GetParam().name);

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock input;
            ASSERT_TRUE (file.loadFileAsData (input));
            const auto problem = (session.*GetParam().entry) (static_cast<const std::uint8_t*> (input.getData()), input.getSize());
            EXPECT_EQ (problem, "") << file.getFullPathName();
            ++files;
        }
    }

    EXPECT_GT (files, 0) << "no seed for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Targets, FuzzReplay, ::testing::ValuesIn (targets),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
