// The strict state reader against the framework's own writer of state blocks.
#include "core/StrictXml.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace
{
TEST (StrictXml, BlockFollowsTheFrameworkWrapping)
{
    juce::XmlElement state ("RBL_STATE");
    state.setAttribute ("kitId", "live.unruly");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);

    const auto read = rbl::readXmlBlock (block.getData(), (int) block.getSize());
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (&state, false));

    // Too short, a wrong magic number and a zero length are not state blocks.
    EXPECT_EQ (rbl::readXmlBlock (block.getData(), 8), nullptr);
    auto bytes = static_cast<char*> (block.getData());
    bytes[0] ^= 1;
    EXPECT_EQ (rbl::readXmlBlock (block.getData(), (int) block.getSize()), nullptr);
    bytes[0] ^= 1;
    std::memset (bytes + 4, 0, 4);
    EXPECT_EQ (rbl::readXmlBlock (block.getData(), (int) block.getSize()), nullptr);

    // A length beyond the block reads what the block holds.
    std::memset (bytes + 4, 0xff, 3);
    bytes[7] = 0x7f;
    EXPECT_NE (rbl::readXmlBlock (block.getData(), (int) block.getSize()), nullptr);
}
} // namespace
