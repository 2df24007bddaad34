#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Manifests come from folders anyone can write. JUCE's JSON parser recurses once per nesting
// level and wraps numbers beyond 64 bits, so manifest text is parsed here instead: iteratively
// bounded depth, numbers that saturate rather than wrap, and nothing kept that nobody reads.
namespace rbl
{
struct JsonLimits
{
    size_t maxBytes = 8 << 20;
    int maxDepth = 64;
    int maxValues = 1 << 20; // room for metadata beside ten thousand regions
};

// An object of a parsed document, held in a juce::var as JSON's objects are, but keyed by plain
// strings: a juce::Identifier per key would take JUCE's process-wide string-pool lock, and the
// loaders of several instances opening at once would queue on it.
class JsonObject : public juce::ReferenceCountedObject
{
public:
    // A repeated key keeps its last value.
    void set (std::string key, juce::var value) { members.insert_or_assign (std::move (key), std::move (value)); }
    const juce::var* find (std::string_view key) const noexcept;
    size_t size() const noexcept { return members.size(); }

private:
    std::map<std::string, juce::var, std::less<>> members;
};

// [any thread] The object that value holds, or null when it holds none.
const JsonObject* asJsonObject (const juce::var& value) noexcept;

// [any thread] The member key of value when value is an object that has it, else a void var:
// what juce::var's operator[] gives for a DynamicObject.
const juce::var& jsonMember (const juce::var& value, std::string_view key) noexcept;

// [any thread] Parses UTF-8 JSON text (an optional byte order mark, one value, white space) into
// result, as juce::JSON::parse would shape it but for objects: objects as JsonObjects, arrays, strings, bools,
// null as void, integers as int or int64 where they fit, every other number as double. A number
// beyond double saturates to infinity (or to 0 when it is too small). Object keys not in keptKeys
// are checked and dropped (all are kept when it is empty); a repeated key keeps its last value.
// False, with result void, when the text is not valid UTF-8, not JSON, or beyond the limits.
bool parseStrictJson (const char* text, size_t size, juce::var& result,
                      const std::vector<std::string>& keptKeys = {}, const JsonLimits& limits = {});

// [any thread] The number at the start of text as juce::String::getDoubleValue reads it (leading
// white space, a sign, digits, a fraction, an exponent; "nan" and "inf"), with out-of-range
// exponents saturating instead of wrapping. 0 when no number starts the text.
double readNumberPrefix (const juce::String& text) noexcept;
} // namespace rbl
