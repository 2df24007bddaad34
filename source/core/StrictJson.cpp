/*
 * Turns JSON text into a tree of juce::var, giving up on the whole document at the first fault,
 * and separately reads a number from the start of loosely written text. parseStrictJson checks
 * size, null bytes and UTF-8 first, because the string parsing copies raw bytes without looking at
 * them again. A Parser then walks the text once by recursive descent, and its tree reaches the
 * caller only if the text is used up to its end. Objects in the tree are JsonObject instances,
 * looked up through jsonMember, asJsonObject and find. The loose number reader finds its token
 * with scanNumber rather than the JSON grammar, but both paths convert decimals in convertDecimal.
 */
#include "core/StrictJson.h"

#include "core/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace rbl
{
namespace
{
// A decimal number token: [-]digits[.digits][(e|E)[+|-]digits], already delimited. from_chars
// is exact and ignores the locale; where it reports the value out of range, the order of
// magnitude decides between infinity and zero.
double convertDecimal (const char* begin, const char* end) noexcept
{
    double value = 0.0;
    const auto [ptr, error] = std::from_chars (begin, end, value);

    // Past this point the token was out of range and value holds nothing useful, so the digits are
    // examined by hand only to tell too large from too small.
    if (error == std::errc())
        return value;

    const bool negative = *begin == '-';
    const char* p = negative ? begin + 1 : begin;

    // The decimal exponent of the first significant digit, before the exponent part.
    long long integerDigits = 0, fractionDigits = 0, firstInteger = -1, firstFraction = -1;
    bool fraction = false;

    for (; p != end && *p != 'e' && *p != 'E'; ++p)
    {
        if (*p == '.')
        {
            fraction = true;
            continue;
        }

        auto& digits = fraction ? fractionDigits : integerDigits;
        auto& first = fraction ? firstFraction : firstInteger;

        // Records the position of the first non-zero digit. Once the integer part has one, the
        // fraction's digits no longer matter to the magnitude, hence the test of firstInteger in
        // both parts.
        if (first < 0 && firstInteger < 0 && *p != '0')
            first = digits;

        ++digits;
    }

    if (firstInteger < 0 && firstFraction < 0)
        return negative ? -0.0 : 0.0;

    // The power of ten of the first significant digit: "120" has three integer digits with the
    // first at 0, giving 2; "0.005" has its first at fraction position 2, giving -3.
    const auto order = firstInteger >= 0 ? integerDigits - firstInteger - 1 : -(firstFraction + 1);

    long long exponent = 0;

    if (p != end)
    {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;

        // The cap keeps a very long exponent from overflowing the sum: each step starts from at
        // most 1000000000, so the product stays far inside long long.
        for (; p != end; ++p)
            exponent = std::min (exponent * 10 + (*p - '0'), 1000000000LL);

        if (negativeExponent)
            exponent = -exponent;
    }

    // The sign of the sum is enough, because a value that from_chars found out of range lies
    // hundreds of powers of ten from 1. "1e400" gives 0 + 400 and so infinity; "0.001e-400" gives
    // -3 - 400 and so zero.
    const auto magnitude = order + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

// Finds the end of a number token at p; null when there is none.
const char* scanNumber (const char* p, const char* end) noexcept
{
    // Looser than parseNumber: a leading '+', ".5" and "5." are accepted here, as long as there is
    // a digit on at least one side of the point.
    if (p != end && (*p == '-' || *p == '+'))
        ++p;

    const auto* digits = p;
    while (p != end && isDigit (*p))
        ++p;

    bool any = p != digits;

    if (p != end && *p == '.')
    {
        const auto* fraction = ++p;
        while (p != end && isDigit (*p))
            ++p;
        any = any || p != fraction;
    }

    if (! any)
        return nullptr;

    if (p != end && (*p == 'e' || *p == 'E'))
    {
        auto q = p + 1;
        if (q != end && (*q == '-' || *q == '+'))
            ++q;
        const auto* exponentDigits = q;
        while (q != end && isDigit (*q))
            ++q;
        // An exponent counts only if it has digits. For "1e+" or "2em" the token ends before the
        // 'e', and the number in front of it still stands.
        if (q != exponentDigits)
            p = q;
    }

    return p;
}

// One instance parses one document: p only moves forward and the count of values is not reset.
// Each parse method returns false on a fault and may leave p and its output half done, so a caller
// has to pass the failure up and not try something else.
class Parser
{
public:
    Parser (const char* text, size_t size, const std::vector<std::string>& kept, const JsonLimits& l) noexcept
        : p (text), end (text + size), keptKeys (kept), limits (l) {}

    bool parseDocument (juce::var& result)
    {
        static constexpr unsigned char bom[] = { 0xef, 0xbb, 0xbf };
        if (end - p >= 3 && std::memcmp (p, bom, 3) == 0)
            p += 3;

        skipSpace();

        if (! parseValue (result, 0))
            return false;

        // Only white space may follow the top value; "{} x" is refused here because p stops at the
        // 'x'.
        skipSpace();
        return p == end;
    }

private:
    void skipSpace() noexcept
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }

    // Compares just the length of the word. In "trueish" it takes "true", and the leftover letters
    // are refused by whatever checks the text after the value.
    bool literal (const char* word) noexcept
    {
        const auto n = std::strlen (word);
        if ((size_t) (end - p) < n || std::memcmp (p, word, n) != 0)
            return false;
        p += n;
        return true;
    }

    // Dispatches on the first character, with p already past white space. Every value counts
    // towards maxValues, containers and members under dropped keys included: {"a":[1,2]} counts 4.
    // Depth is the number of containers around the value, so with maxDepth 1 "[1]" passes and
    // "[[1]]" fails.
    bool parseValue (juce::var& out, int depth)
    {
        if (p == end || ++values > limits.maxValues)
            return false;

        switch (*p)
        {
            case '{': return parseObject (out, depth + 1);
            case '[': return parseArray (out, depth + 1);
            case '"':
            {
                std::string text;
                if (! parseString (text))
                    return false;
                out = juce::String::fromUTF8 (text.data(), (int) text.size());
                return true;
            }
            // out is set before the word is checked, so after a failure it can hold a value the
            // text did not contain.
            case 't': out = true; return literal ("true");
            case 'f': out = false; return literal ("false");
            case 'n': out = juce::var(); return literal ("null");
            default: return parseNumber (out);
        }
    }

    bool parseNumber (juce::var& out) noexcept
    {
        const auto* start = p;

        // JSON's own number grammar: no '+', no leading '.', digits on both sides of a point.
        if (p != end && *p == '-')
            ++p;
        if (p == end || ! isDigit (*p))
            return false;
        // A leading zero stands alone. For "012" the number ends after the '0', and the '1' is
        // then refused as neither a comma, a closing bracket nor the end.
        if (*p == '0')
            ++p;
        else
            while (p != end && isDigit (*p))
                ++p;

        bool integral = true;

        if (p != end && *p == '.')
        {
            integral = false;
            ++p;
            if (p == end || ! isDigit (*p))
                return false;
            while (p != end && isDigit (*p))
                ++p;
        }

        if (p != end && (*p == 'e' || *p == 'E'))
        {
            integral = false;
            ++p;
            if (p != end && (*p == '-' || *p == '+'))
                ++p;
            if (p == end || ! isDigit (*p))
                return false;
            while (p != end && isDigit (*p))
                ++p;
        }

        // Whole numbers take the narrowest type that holds them exactly: 2147483647 becomes an int
        // and 2147483648 an int64. Beyond the int64 range from_chars reports an error, and the
        // token falls through to a double.
        if (integral)
        {
            juce::int64 value = 0;
            const auto [ptr, error] = std::from_chars (start, p, value);

            if (error == std::errc() && ptr == p)
            {
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    out = (int) value;
                else
                    out = value;
                return true;
            }
        }

        out = convertDecimal (start, p);
        return true;
    }

    static int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits, most significant first, and leaves p behind them. Having
    // fewer than four characters left is a failure, so p cannot run past the end.
    bool parseHex4 (juce::uint32& value) noexcept
    {
        if (end - p < 4)
            return false;

        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto d = hexValue (*p++);
            if (d < 0)
                return false;
            value = (value << 4) | (juce::uint32) d;
        }
        return true;
    }

    // p is at the opening quote. The text is valid UTF-8 already, so raw bytes are copied.
    bool parseString (std::string& out)
    {
        ++p;

        for (;;)
        {
            if (p == end)
                return false;

            const char c = *p++;

            if (c == '"')
                return true;

            if (c != '\\')
            {
                out += c;
                continue;
            }

            if (p == end)
                return false;

            switch (*p++)
            {
                // clang-format off
                case '"':  out += '"';  break;
                case '\\': out += '\\'; break;
                case '/':  out += '/';  break;
                case 'b':  out += '\b'; break;
                case 'f':  out += '\f'; break;
                case 'n':  out += '\n'; break;
                case 'r':  out += '\r'; break;
                case 't':  out += '\t'; break;
                // clang-format on
                case 'u':
                {
                    juce::uint32 code;
                    if (! parseHex4 (code))
                        return false;

                    if (code >= 0xd800 && code <= 0xdbff)
                    {
                        juce::uint32 low;
                        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                            return false;
                        p += 2;
                        if (! parseHex4 (low) || low < 0xdc00 || low > 0xdfff)
                            return false;
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    }
                    else if (code >= 0xdc00 && code <= 0xdfff)
                    {
                        return false;
                    }

                    if (code == 0)
                        return false; // a juce::String would end there

                    appendUtf8 (out, code);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    // An empty list keeps every key. The same list applies at each depth, so a listed key inside a
    // member whose own key is not listed disappears along with that member.
    bool keeps (const std::string& key) const noexcept
    {
        return keptKeys.empty() || std::find (keptKeys.begin(), keptKeys.end(), key) != keptKeys.end();
    }

    enum class After
    {
        next,
        closed,
        broken
    };

    // What follows a member of an object or array: a comma, the closing bracket, or damage.
    After afterMember (char closing) noexcept
    {
        skipSpace();

        if (p != end && *p == ',')
        {
            ++p;
            return After::next;
        }

        if (p != end && *p == closing)
        {
            ++p;
            return After::closed;
        }

        return After::broken;
    }

    // Expects p at the '{' and leaves it behind the matching '}'. The smart pointer owns the
    // object until out takes its own reference, so an early return frees what was built so far.
    bool parseObject (juce::var& out, int depth)
    {
        if (depth > limits.maxDepth)
            return false;

        // The empty object is handled before the loop, because the loop insists on a key. That
        // also refuses a trailing comma: after the ',' in {"a":1,} it finds '}' instead of a
        // quote.
        ++p;
        juce::ReferenceCountedObjectPtr<JsonObject> object (new JsonObject());
        skipSpace();

        if (p != end && *p == '}')
        {
            ++p;
            out = object.get();
            return true;
        }

        for (;;)
        {
            skipSpace();
            std::string key;

            if (p == end || *p != '"' || ! parseString (key))
                return false;

            skipSpace();
            if (p == end || *p != ':')
                return false;
            ++p;
            skipSpace();

            // The value is parsed in full even when its key will be dropped, so damage or excess
            // depth inside an unwanted member still fails the document.
            juce::var value;
            if (! parseValue (value, depth))
                return false;

            // Keys nobody reads are dropped, and so is the empty key, which no reader asks for.
            if (! key.empty() && keeps (key))
                object->set (std::move (key), std::move (value));

            const auto next = afterMember ('}');

            if (next == After::broken)
                return false;

            if (next == After::closed)
            {
                out = object.get();
                return true;
            }
        }
    }

    // Same scheme as parseObject, with p at the '['. In "[1,]" the ']' after the comma reaches
    // parseNumber through parseValue and is refused there.
    bool parseArray (juce::var& out, int depth)
    {
        if (depth > limits.maxDepth)
            return false;

        ++p;
        juce::Array<juce::var> items;
        skipSpace();

        if (p != end && *p == ']')
        {
            ++p;
            out = std::move (items);
            return true;
        }

        for (;;)
        {
            skipSpace();
            juce::var value;
            if (! parseValue (value, depth))
                return false;
            items.add (std::move (value));

            const auto next = afterMember (']');

            if (next == After::broken)
                return false;

            if (next == After::closed)
            {
                out = std::move (items);
                return true;
            }
        }
    }

    const char* p;
    const char* const end;
    // References, not copies: the caller's key list and limits must outlive the parser, as they do
    // within parseStrictJson.
    const std::vector<std::string>& keptKeys;
    const JsonLimits& limits;
    int values = 0;
};
} // namespace

// The pointer leads into the object's own storage, so it must not be used after the object is
// gone. A missing key gives null.
const juce::var* JsonObject::find (std::string_view key) const noexcept
{
    const auto member = members.find (key);
    return member != members.end() ? &member->second : nullptr;
}

const JsonObject* asJsonObject (const juce::var& value) noexcept
{
    // A var that holds no object yields a null pointer, which the cast passes on as null; an
    // object of another class gives null too.
    return dynamic_cast<const JsonObject*> (value.getObject());
}

const juce::var& jsonMember (const juce::var& value, std::string_view key) noexcept
{
    // One shared void value stands in for anything missing, so the returned reference is valid and
    // lookups can be nested: if the outer key is absent, the inner lookup runs on none and returns
    // none again. A member that is found lives inside value, so the reference lasts no longer than
    // that object.
    static const juce::var none;

    if (const auto* object = asJsonObject (value))
        if (const auto* member = object->find (key))
            return *member;

    return none;
}

bool parseStrictJson (const char* text, size_t size, juce::var& result,
                      const std::vector<std::string>& keptKeys, const JsonLimits& limits)
{
    // Cleared first, so after a failure the caller sees a void value and not what result held
    // before.
    result = juce::var();

    if (text == nullptr || size > limits.maxBytes
        || std::memchr (text, 0, size) != nullptr
        || ! isValidUtf8 (reinterpret_cast<const unsigned char*> (text), size))
        return false;

    // The tree is built apart from result, since a failed parse can leave a partial value behind.
    juce::var parsed;

    if (! Parser (text, size, keptKeys, limits).parseDocument (parsed))
        return false;

    result = std::move (parsed);
    return true;
}

// Takes the longest number at the start and ignores what follows: "12 dB" gives 12 and "1e" gives
// 1. Text without a number gives 0.0, which the result alone cannot tell from a real zero.
double readNumberPrefix (const juce::String& text) noexcept
{
    const auto utf8 = text.toRawUTF8();
    const auto* p = utf8;
    const auto* end = utf8 + std::strlen (utf8);

    while (p != end && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) *p))
        ++p;

    const bool negative = p != end && *p == '-';
    const auto* afterSign = p != end && (*p == '-' || *p == '+') ? p + 1 : p;

    if (end - afterSign >= 3)
    {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "NaN" and "INF" match
        // as well. Only three letters are compared, which means any longer word starting with them
        // matches too.
        const auto lower = [] (char c) { return (char) (c | 0x20); };
        if (lower (afterSign[0]) == 'n' && lower (afterSign[1]) == 'a' && lower (afterSign[2]) == 'n')
            return std::numeric_limits<double>::quiet_NaN();

        if (lower (afterSign[0]) == 'i' && lower (afterSign[1]) == 'n' && lower (afterSign[2]) == 'f')
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

    const auto* numberEnd = scanNumber (p, end);

    if (numberEnd == nullptr)
        return 0.0;

    // from_chars takes no '+'; the token is otherwise in its grammar.
    if (*p == '+')
        ++p;

    // A leading '.' is fine for from_chars; convertDecimal's fallback only needs the token.
    return convertDecimal (p, numberEnd);
}
} // namespace rbl
