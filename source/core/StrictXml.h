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
// Attribute values pass through boundExponentDigits.
std::unique_ptr<juce::XmlElement> parseStrictXml (const char* text, size_t size, const XmlLimits& limits = {});

// [any thread] The XML in a block written by juce::AudioProcessor::copyXmlToBinary, taken by the
// same rules as the framework's reader (longer than 8 bytes, the magic number, a length above 0,
// text up to the smaller of that length and the block, ending at a zero byte) but parsed strictly.
std::unique_ptr<juce::XmlElement> readXmlBlock (const void* data, int sizeInBytes, const XmlLimits& limits = {});

// [any thread] JUCE reads the exponent of a number into an int without a bound: reading
// "1e9999999999" as a number overflows it (undefined behaviour; in practice a wrapped, wrong
// value). This returns the text with the exponent of its leading number capped at 999999999,
// which means the same value (infinity or zero) for any text within the limits above. Any other
// text comes back unchanged.
juce::String boundExponentDigits (const juce::String& text);
} // namespace rbl
