#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// A saved state may come from a damaged project or a hostile file. JUCE's XmlDocument recurses
// once per nesting level, loops forever on some processing instructions and accepts documents
// that stop half-way, so state text is parsed here instead: the whole text must be one
// well-formed element tree within the limits below, or nothing is returned.
namespace rbl
{
struct XmlLimits
{
    size_t maxBytes = 1 << 20;
    int maxDepth = 16;
    int maxAttributesPerElement = 64;
    int maxElements = 4096;
};

// [any thread] The root element of UTF-8 text, or null when the text is not valid UTF-8, not
// well-formed, or beyond the limits. Accepts an XML declaration, comments and CDATA; rejects
// document types and other processing instructions. Text between elements is dropped.
std::unique_ptr<juce::XmlElement> parseStrictXml (const char* text, size_t size, const XmlLimits& limits = {});

// [any thread] The XML in a block written by juce::AudioProcessor::copyXmlToBinary, taken by the
// same rules as the framework's reader (longer than 8 bytes, the magic number, a length above 0,
// text up to the smaller of that length and the block, ending at a zero byte) but parsed strictly.
std::unique_ptr<juce::XmlElement> readXmlBlock (const void* data, int sizeInBytes, const XmlLimits& limits = {});
} // namespace rbl
