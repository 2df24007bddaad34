#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

// Damaged inputs that once froze, crashed or fooled the parsers a host's data reaches, each as
// small as its shape allows. The unit tests feed them to the code directly, the host tests
// through the built bundles.
namespace rbltest
{
// The framework's state wrapping (magic, length, text, a zero) around any text.
inline juce::MemoryBlock rawStateBlock (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline std::vector<std::pair<std::string, juce::MemoryBlock>> hostileStateBlocks()
{
    std::string nested = "<RBL_STATE>";
    for (int i = 0; i < 200000; ++i)
        nested += "<a>";

    return {
        { "processing instruction then text", rawStateBlock ("<a><?b?>c") },
        { "200000 nested elements", rawStateBlock (nested) },
        { "ends inside an attribute", rawStateBlock ("<RBL_STATE kitId=") },
        { "lead byte at the end", rawStateBlock ("<RBL_STATE>\xFF") },
    };
}

// A kit.json that a recursive JSON parser follows until its stack runs out.
inline std::string bracketManifest() { return std::string (1000000, '['); }
} // namespace rbltest
