/*
 * Builds a tree of juce::XmlElement from a small subset of XML, keeping tags and attributes and
 * dropping text. Both entry points lead to one Parser: parseStrictXml checks size and UTF-8 first,
 * and readXmlBlock unwraps a binary block and then calls it. parseElement recurses for each child
 * while p moves forward through the text, and any failure returns null up to the caller, so no
 * partial tree gets out. Attribute values pass through boundExponentDigits on their way into the
 * tree.
 */
#include "core/StrictXml.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rbl
{
namespace
{
class Parser
{
public:
    Parser (const char* text, size_t size, const XmlLimits& l) noexcept
        : p (text), end (text + size), limits (l) {}

    std::unique_ptr<juce::XmlElement> parseDocument()
    {
        static constexpr unsigned char bom[] = { 0xef, 0xbb, 0xbf };
        if (remaining() >= 3 && std::memcmp (p, bom, 3) == 0)
            p += 3;

        // A declaration counts only at the very start, after any byte order mark. Its content, a
        // stated encoding included, is skipped unread.
        if (startsWith ("<?xml") && remaining() > 5 && isSpace (p[5]))
            if (! skipPast ("?>"))
                return {};

        // "<!DOCTYPE" passes the "<" test but fails in parseElement, as '!' starts no name.
        // Documents thus can't define entities of their own.
        if (! skipMisc() || ! startsWith ("<"))
            return {};

        auto root = parseElement (1);

        if (root == nullptr || ! skipMisc() || p != end)
            return {};

        return root;
    }

private:
    size_t remaining() const noexcept { return (size_t) (end - p); }

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return remaining() >= n && std::memcmp (p, s, n) == 0;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameStart (char c) noexcept
    {
        const auto u = (unsigned char) c;
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters. Taking them all means a name
        // can't be cut in the middle of a character.
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
    }

    static bool isNameChar (char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    void skipSpace() noexcept
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    // Moves past the next occurrence of s; false when there is none.
    bool skipPast (const char* s) noexcept
    {
        const auto n = std::strlen (s);

        // The search moves p itself, so after a failure p is near the end and the caller has to
        // give up.
        for (; remaining() >= n; ++p)
        {
            if (std::memcmp (p, s, n) == 0)
            {
                p += n;
                return true;
            }
        }

        return false;
    }

    // Space and comments between the declaration, the root and the end.
    bool skipMisc() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            // Stepping over the opening first keeps "<!-->" from passing as a whole comment with
            // its dashes used twice.
            p += 4;

            if (! skipPast ("-->"))
                return false;
        }
    }

    bool parseName (juce::String& name)
    {
        const auto* start = p;

        if (p == end || ! isNameStart (*p))
            return false;

        while (p != end && isNameChar (*p))
            ++p;

        name = juce::String::fromUTF8 (start, (int) (p - start));
        return true;
    }

    // p is just past '&'.
    bool parseReference (std::string& out)
    {
        // The longest form accepted below, "#x10ffff;", takes 9 bytes, so a window of 12 is enough
        // and a stray '&' doesn't search the rest of the text.
        const auto* semicolon = static_cast<const char*> (std::memchr (p, ';', std::min<size_t> (remaining(), 12)));

        if (semicolon == nullptr)
            return false;

        const std::string name (p, semicolon);
        p = semicolon + 1;

        // clang-format off
        if (name == "lt")   { out += '<';  return true; }
        if (name == "gt")   { out += '>';  return true; }
        if (name == "amp")  { out += '&';  return true; }
        if (name == "quot") { out += '"';  return true; }
        if (name == "apos") { out += '\''; return true; }
        // clang-format on

        if (name.size() < 2 || name[0] != '#')
            return false;

        const bool hex = name[1] == 'x';
        const auto digits = name.substr (hex ? 2 : 1);

        // Six digits reach at most 0xffffff, so code can't wrap in the loop. Leading zeros count
        // towards the six.
        if (digits.empty() || digits.size() > 6)
            return false;

        juce::uint32 code = 0;

        for (auto c : digits)
        {
            int d;
            // clang-format off
            if (c >= '0' && c <= '9')                 d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')     d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')     d = c - 'A' + 10;
            else                                      return false;
            // clang-format on
            code = code * (hex ? 16u : 10u) + (juce::uint32) d;
        }

        // Zero would end a juce::String, and surrogates and values above 0x10ffff are not
        // characters.
        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        // The result goes to out and is not scanned again, so "&amp;lt;" yields the text "&lt;"
        // and not "<".
        appendUtf8 (out, code);
        return true;
    }

    bool parseAttributeValue (juce::String& value)
    {
        if (p == end || (*p != '"' && *p != '\''))
            return false;

        const char quote = *p++;
        std::string text;

        for (;;)
        {
            // A raw '<' is refused, so a missing closing quote is noticed at the next tag at the
            // latest.
            if (p == end || *p == '<')
                return false;

            const char c = *p++;

            if (c == quote)
                break;

            if (c == '&')
            {
                if (! parseReference (text))
                    return false;
            }
            else
            {
                text += c;
            }
        }

        value = juce::String::fromUTF8 (text.data(), (int) text.size());
        return true;
    }

    // Text, comments and CDATA inside an element are checked and dropped.
    bool skipText()
    {
        std::string ignored;

        while (p != end && *p != '<')
        {
            // References are decoded even in dropped text, because a malformed one has to fail the
            // document.
            if (*p++ == '&')
            {
                ignored.clear();
                if (! parseReference (ignored))
                    return false;
            }
        }

        return true;
    }

    // p is at '<'.
    std::unique_ptr<juce::XmlElement> parseElement (int depth)
    {
        // The root has depth 1. Both limits are tested before anything is allocated for the
        // element.
        if (depth > limits.maxDepth || ++elements > limits.maxElements)
            return {};

        ++p;
        juce::String tag;

        if (! parseName (tag))
            return {};

        auto element = std::make_unique<juce::XmlElement> (tag);
        std::vector<juce::String> attributeNames;

        for (;;)
        {
            // Must be noted before skipSpace moves on: an attribute needs white space before it,
            // so a="1"b="2" is refused.
            const bool spaced = p != end && isSpace (*p);
            skipSpace();

            if (p == end)
                return {};

            if (*p == '/')
            {
                if (remaining() < 2 || p[1] != '>')
                    return {};

                p += 2;
                return element;
            }

            if (*p == '>')
            {
                ++p;
                break;
            }

            juce::String name, value;

            if (! spaced || ! parseName (name))
                return {};

            skipSpace();

            if (p == end || *p != '=')
                return {};

            ++p;
            skipSpace();

            if (! parseAttributeValue (value))
                return {};

            // The search is linear, which stays cheap because the limit bounds the list. A
            // repeated name fails the document instead of replacing the earlier value.
            if ((int) attributeNames.size() >= limits.maxAttributesPerElement
                || std::find (attributeNames.begin(), attributeNames.end(), name) != attributeNames.end())
                return {};

            attributeNames.push_back (name);
            // The exponent is bounded here so that a later numeric read of the attribute through
            // JUCE can't overflow on it.
            element->setAttribute (juce::Identifier (name), boundExponentDigits (value));
        }

        // Children are kept in a list first: XmlElement appends by walking its children.
        std::vector<std::unique_ptr<juce::XmlElement>> children;

        for (;;)
        {
            // skipText stops at '<' or at the end, and the end here means the closing tag is
            // missing. Closing tags, comments and CDATA must be tested before parseElement, which
            // would fail on their second character.
            if (! skipText() || p == end)
                return {};

            if (startsWith ("</"))
            {
                p += 2;
                juce::String closing;

                if (! parseName (closing) || closing != tag)
                    return {};

                skipSpace();

                if (p == end || *p != '>')
                    return {};

                ++p;
                break;
            }

            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return {};
                continue;
            }

            if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return {};
                continue;
            }

            auto child = parseElement (depth + 1);

            if (child == nullptr)
                return {};

            children.push_back (std::move (child));
        }

        // Prepending from last to first keeps document order: for a, b, c the list grows as c,
        // then b c, then a b c. release hands each child to its parent; until then the vector
        // frees them on any early return.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            element->prependChildElement (it->release());

        return element;
    }

    const char* p;
    const char* const end;
    const XmlLimits& limits;
    int elements = 0;
};
} // namespace

std::unique_ptr<juce::XmlElement> parseStrictXml (const char* text, size_t size, const XmlLimits& limits)
{
    if (text == nullptr || size > limits.maxBytes || ! isValidUtf8 (reinterpret_cast<const unsigned char*> (text), size))
        return {};

    return Parser (text, size, limits).parseDocument();
}

std::unique_ptr<juce::XmlElement> readXmlBlock (const void* data, int sizeInBytes, const XmlLimits& limits)
{
    constexpr juce::uint32 magic = 0x21324356;

    // The size test comes first because the two header words take 8 bytes; it also turns away
    // negative sizes.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    // A stated length of 0x80000000 or more turns negative in the cast and is refused with zero.
    const auto statedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (statedLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    // The smaller of the two lengths is used, so an overstated length can't read beyond the block.
    // The text then ends at its first zero byte, if it has one.
    const auto length = (size_t) juce::jmin (sizeInBytes - 8, statedLength);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));

    return parseStrictXml (text, zero != nullptr ? (size_t) (zero - text) : length, limits);
}

juce::String boundExponentDigits (const juce::String& text)
{
    // The leading number as JUCE's reader walks it: its own whitespace and digit tests.
    auto s = text.getCharPointer().findEndOfWhitespace();

    if (*s == '-' || *s == '+')
        ++s;

    bool digits = false, point = false;

    for (;; ++s)
    {
        if (s.isDigit())
            digits = true;
        else if (*s == '.' && ! point)
            point = true;
        else
            break;
    }

    if (! digits || (*s != 'e' && *s != 'E'))
        return text;

    if (*++s == '-' || *s == '+')
        ++s;

    const auto exponentStart = s;
    int significant = 0;

    // Leading zeros are not counted, so "1e0000000005" has one significant digit and is returned
    // unchanged.
    for (; s.isDigit(); ++s)
        if (significant > 0 || *s != '0')
            ++significant;

    // Nine digits fit a 32-bit int whatever they are; ten may not.
    if (significant <= 9)
        return text;

    // Only the exponent's digits are replaced, with its sign and any trailing text kept:
    // "1e-12345678901 dB" becomes "1e-999999999 dB", which is still far below the smallest double.
    return juce::String (text.getCharPointer(), exponentStart) + "999999999" + juce::String (s);
}
} // namespace rbl
