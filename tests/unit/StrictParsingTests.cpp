// The parsers that outside text goes through before anything else sees it: saved-state XML and
// kit manifests. Each rejected shape here once froze, crashed or fooled JUCE's own parsers.
#include "core/StrictJson.h"
#include "core/StrictXml.h"
#include "core/Utf8.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// Returns null for refused text. The size is passed along, so the parser need not look for a
// terminator.
std::unique_ptr<juce::XmlElement> parseXml (const std::string& text)
{
    return rbl::parseStrictXml (text.data(), text.size());
}

struct XmlCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    std::string text;
    bool accepted;
};

// The parser accepts less than XML allows: processing instructions and document types are refused
// even where they are well formed. Among the byte cases, E2 82 is a three-byte sequence cut short,
// and C0 AF spells '/' (2F) in two bytes where one is required.
const XmlCase xmlCases[] = {
    { "OurOwnState", R"(<?xml version="1.0" encoding="UTF-8"?> <RBL_STATE kitId="live.studio" learnedDb="-2.5"><PARAM id="kit" value="0.0"/></RBL_STATE>)", true },
    { "Entities", R"(<a b="&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x10FFFF;"/>)", true },
    { "CommentsAndCdata", "<!-- c --><a><!-- x --><![CDATA[<not> & markup]]>text</a><!-- end -->\n", true },
    { "ByteOrderMark", "\xEF\xBB\xBF<a/>", true },
    { "ProcessingInstructionThenText", "<a><?b?>c", false },
    { "ProcessingInstructionInside", "<a><?b?></a>", false },
    { "EndsInsideAttribute", "<RBL_STATE kitId=", false },
    { "EndsInsideValue", "<RBL_STATE kitId=\"live", false },
    { "UnclosedRoot", "<RBL_STATE>", false },
    { "MismatchedClose", "<a></b>", false },
    { "TwoRoots", "<a/><b/>", false },
    { "TextAfterRoot", "<a/>x", false },
    { "DocumentType", "<!DOCTYPE a [<!ENTITY x \"y\">]><a/>", false },
    { "UnknownEntity", "<a b=\"&x;\"/>", false },
    { "BareAmpersand", "<a>&</a>", false },
    { "NulCharacterReference", "<a b=\"&#0;\"/>", false },
    { "SurrogateReference", "<a b=\"&#xD800;\"/>", false },
    { "LessThanInValue", "<a b=\"<\"/>", false },
    { "DuplicateAttribute", "<a b=\"1\" b=\"2\"/>", false },
    { "AttributesRunTogether", "<a b=\"1\"c=\"2\"/>", false },
    { "LeadByteAtEnd", "<RBL_STATE>\xFF", false },
    { "TruncatedSequence", "<a b=\"\xE2\x82\"/>", false },
    { "Overlong", "<a b=\"\xC0\xAF\"/>", false },
    { "Empty", "", false },
};

class StrictXmlCases : public ::testing::TestWithParam<XmlCase>
{};

TEST_P (StrictXmlCases, AcceptsOnlyWholeWellFormedDocuments)
{
    EXPECT_EQ (parseXml (GetParam().text) != nullptr, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P (Shapes, StrictXmlCases, ::testing::ValuesIn (xmlCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (StrictXml, KeepsTagsAttributesAndChildOrder)
{
    // JUCE counts text nodes as children, so a count of three with D at index 2 shows that the
    // blank and "text" inside R are not kept.
    const auto xml = parseXml (R"(<R a="x &amp; y" b='2'> <C id="1"/>text<C id="2"></C><D/></R>)");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "R");
    EXPECT_EQ (xml->getStringAttribute ("a"), "x & y");
    EXPECT_EQ (xml->getIntAttribute ("b"), 2);
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "1");
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), "2");
    EXPECT_EQ (xml->getChildElement (2)->getTagName(), "D");
}

TEST (StrictXml, ExponentsTooLongForTheFrameworkAreCappedToTheSameValue)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    // An exponent above 999999999 is cut to that value, and the sign and any trailing text stay.
    // Leading zeros do not count as size: 1e00000000000000005 is left alone and reads as 1e5. Text
    // is also left alone where the exponent belongs to no number, as in "e99999999999", or comes
    // after the number has ended, as in "1.2.3e99999999999", which reads as 1.2.
    const struct
    {
        const char* text;
        const char* kept;
        double value;
    } cases[] = {
        { "1e99999999999", "1e999999999", inf },
        { " -2.5E+000012345678901 dB", " -2.5E+999999999 dB", -inf },
        { ".5e-99999999999", ".5e-999999999", 0.0 },
        { "1e999999999", "1e999999999", inf },
        { "1e00000000000000005", "1e00000000000000005", 1e5 },
        { "0.25", "0.25", 0.25 },
        { "e99999999999", "e99999999999", 0.0 },
        { "1.2.3e99999999999", "1.2.3e99999999999", 1.2 },
    };

    for (const auto& c : cases)
    {
        const auto kept = rbl::boundExponentDigits (c.text);
        EXPECT_EQ (kept, c.kept) << c.text;
        EXPECT_EQ (kept.getDoubleValue(), c.value) << c.text;
    }

    // parseStrictXml applies the same cap to attribute values, so callers reading them as numbers
    // need no step of their own.
    const auto xml = parseXml (R"(<R v="-1e99999999999"/>)");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("v"), "-1e999999999");
}

TEST (StrictXml, DeepNestingAndManyElementsAreRefusedNotRecursed)
{
    // A parser that called itself once per level would run out of stack on this before it could
    // return null.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_EQ (parseXml ("<RBL_STATE>" + deep), nullptr);

    std::string closed = "<R>";
    for (int i = 0; i < 15; ++i)
        closed += "<a>";
    for (int i = 0; i < 15; ++i)
        closed += "</a>";
    EXPECT_NE (parseXml (closed + "</R>"), nullptr); // 16 levels: the limit

    // Only two levels deep, so it is the number of elements that gets this refused.
    std::string wide = "<R>";
    for (int i = 0; i < 100000; ++i)
        wide += "<a/>";
    EXPECT_EQ (parseXml (wide + "</R>"), nullptr);
}

//==============================================================================
juce::var parseJson (const std::string& text, bool* ok = nullptr)
{
    // Returned even when parsing fails, so that a test can check that it was left void.
    juce::var result;
    const auto parsed = rbl::parseStrictJson (text.data(), text.size(), result);
    if (ok != nullptr)
        *ok = parsed;
    return result;
}

TEST (StrictJson, ShapesValuesAsJuceDoes)
{
    // The raw string leaves the escapes for the parser to decode. The pair d83d de00 joins to
    // U+1F600, which is F0 9F 98 80 in UTF-8. 5000000000 is past the 32-bit maximum of 2147483647
    // and so becomes an int64, while -0 becomes a plain int and loses its sign.
    const auto v = parseJson (R"({"i": 36, "big": 5000000000, "d": 1.5, "e": 1e2, "neg": -0, "s": "a\"\u00e9\ud83d\ude00", "t": true, "n": null, "a": [1, [2]], "o": {}})");
    ASSERT_NE (rbl::asJsonObject (v), nullptr);
    EXPECT_TRUE (rbl::jsonMember (v, "i").isInt());
    EXPECT_EQ ((int) rbl::jsonMember (v, "i"), 36);
    EXPECT_TRUE (rbl::jsonMember (v, "big").isInt64());
    EXPECT_EQ ((juce::int64) rbl::jsonMember (v, "big"), 5000000000LL);
    EXPECT_TRUE (rbl::jsonMember (v, "d").isDouble());
    EXPECT_EQ ((double) rbl::jsonMember (v, "e"), 100.0);
    EXPECT_TRUE (rbl::jsonMember (v, "neg").isInt());
    EXPECT_EQ (rbl::jsonMember (v, "s").toString(), juce::String::fromUTF8 ("a\"\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_TRUE ((bool) rbl::jsonMember (v, "t"));
    EXPECT_TRUE (rbl::jsonMember (v, "n").isVoid());
    EXPECT_EQ (rbl::jsonMember (v, "a").size(), 2);
    EXPECT_NE (rbl::asJsonObject (rbl::jsonMember (v, "o")), nullptr);

    EXPECT_EQ ((int) rbl::jsonMember (parseJson (R"({"k": 1, "k": 2})"), "k"), 2); // the last value of a key counts
}

TEST (StrictJson, NumbersBeyondTheirTypeSaturateInsteadOfWrapping)
{
    // 18446744073709551652 is 2^64 + 36, so a 64-bit integer that wrapped would yield a believable
    // 36. The exponent 4294967296 is 2^32, which wraps to 0 in 32 bits and would turn both "huge"
    // and "tiny" into 1. "long" is 1e-401, below the smallest double, and so reads as 0.
    const auto v = parseJson (std::string (R"({"wrap": 18446744073709551652, "huge": 1e4294967296, "tiny": 1e-4294967296, "negHuge": -1e999, "long": 0.)" + std::string (400, '0') + R"(1})"));
    EXPECT_EQ ((double) rbl::jsonMember (v, "wrap"), 18446744073709551652.0);
    EXPECT_EQ ((double) rbl::jsonMember (v, "huge"), std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) rbl::jsonMember (v, "tiny"), 0.0);
    EXPECT_EQ ((double) rbl::jsonMember (v, "negHuge"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) rbl::jsonMember (v, "long"), 0.0);
}

TEST (StrictJson, RefusesWhatIsNotOneJsonValue)
{
    // The last text is built with an explicit length of 4 so that its NUL is part of the input; a
    // plain literal would end before it and leave a valid "{} ".
    for (const auto& text : std::vector<std::string> { "", "{", "{\"a\":}", "{\"a\" 1}", "[1,]", "{} x", "01", "+1", ".5", "1.", "1e",
                                                       "\"\\x\"", "\"\\ud800\"", "\"\\u0000\"", "nul", "{\"a\":1,}", std::string ("{\"a\":\"\xFF\"}"),
                                                       std::string ("{} \0", 4) })
    {
        bool ok = true;
        const auto v = parseJson (text, &ok);
        EXPECT_FALSE (ok) << text;
        // Refused text must leave no half-built value behind.
        EXPECT_TRUE (v.isVoid()) << text;
    }
}

TEST (StrictJson, NestingIsBoundedNotRecursed)
{
    bool ok = true;
    parseJson (std::string (1000000, '['), &ok);
    EXPECT_FALSE (ok);

    std::string objects;
    // Objects nest by another route than arrays, so they get a deep input of their own.
    for (int i = 0; i < 300000; ++i)
        objects += "{\"a\":";
    parseJson (objects, &ok);
    EXPECT_FALSE (ok);

    // 64 levels is the limit: the same shape one level deeper is refused below.
    parseJson (std::string (64, '[') + std::string (64, ']'), &ok);
    EXPECT_TRUE (ok);
    parseJson (std::string (65, '[') + std::string (65, ']'), &ok);
    EXPECT_FALSE (ok);
}

TEST (StrictJson, DropsKeysNobodyReads)
{
    juce::var v;
    const std::string text = R"({"note": 1, "junk": {"deep": [1, 2]}, "other": 3})";
    // The last argument names the keys to keep; the others are left out of the result together
    // with whatever is nested under them.
    ASSERT_TRUE (rbl::parseStrictJson (text.data(), text.size(), v, { "note" }));
    EXPECT_EQ (rbl::asJsonObject (v)->size(), 1);
    EXPECT_EQ ((int) rbl::jsonMember (v, "note"), 1);
}

// A juce::Identifier per key would take JUCE's process-wide string-pool lock on every loader
// thread at once; the keys stay plain strings.
TEST (StrictJson, ObjectsAreKeyedByPlainStrings)
{
    const auto v = parseJson (R"({"regions": [{"note": 36}]})");
    // The value is not a JUCE DynamicObject, so members have to be read through asJsonObject and
    // jsonMember.
    EXPECT_EQ (v.getDynamicObject(), nullptr);
    ASSERT_NE (rbl::asJsonObject (v), nullptr);
    const auto& region = rbl::jsonMember (v, "regions")[0];
    EXPECT_EQ ((int) rbl::jsonMember (region, "note"), 36);
    // A missing key and a parent that is not an object both give a void value, so lookups can be
    // chained without a check at each step.
    EXPECT_TRUE (rbl::jsonMember (region, "missing").isVoid());
    EXPECT_TRUE (rbl::jsonMember (rbl::jsonMember (v, "regions"), "note").isVoid()); // not an object
}

// Ten thousand regions (the most a manifest may hold) with plenty of metadata beside them.
TEST (StrictJson, TheLargestManifestWithMetadataFitsTheLimits)
{
    std::string text = "{\"regions\": [";
    for (int r = 0; r < 10000; ++r)
    {
        text += r == 0 ? "{" : ",{";
        // Each pair ends in a comma, which is why "note" has to come last. This makes 300000
        // metadata members in all, against 10000 that are kept.
        for (int k = 0; k < 30; ++k)
            text += "\"meta" + std::to_string (k) + "\": " + std::to_string (k) + ", ";
        text += "\"note\": 36}";
    }
    text += "]}";

    juce::var v;
    // The list of keys applies at every depth: "regions" is wanted in the root and "note" inside
    // each region.
    ASSERT_TRUE (rbl::parseStrictJson (text.data(), text.size(), v, { "regions", "note" }));
    EXPECT_EQ (rbl::jsonMember (v, "regions").size(), 10000);
}

TEST (StrictJson, NumberTextReadsLikeTheFrameworkWithoutWrapping)
{
    // Reads the longest number at the start and ignores the rest: "-2.5dB" gives -2.5, and "7e"
    // gives 7 because no digits follow the e. Text without a number gives 0. "+4" and ".5" count
    // as numbers here, although parseStrictJson refuses such forms.
    const struct
    {
        const char* text;
        double expected;
    } cases[] = {
        { "36", 36.0 },
        { "  -2.5dB", -2.5 },
        { "+4", 4.0 },
        { ".5", 0.5 },
        { "1e3", 1000.0 },
        { "7e", 7.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "1e4294967296", std::numeric_limits<double>::infinity() },
        { "-1e4294967296", -std::numeric_limits<double>::infinity() },
        { "1e-4294967296", 0.0 },
        { "inf", std::numeric_limits<double>::infinity() },
        { "-Infinity", -std::numeric_limits<double>::infinity() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (rbl::readNumberPrefix (c.text), c.expected) << c.text;

    // Kept out of the table because NaN compares unequal even to itself.
    EXPECT_TRUE (std::isnan (rbl::readNumberPrefix ("NaN")));
}

TEST (Utf8, RejectsEveryMalformedSequence)
{
    // The cases sit on the edges of the encoding. F4 8F BF BF is U+10FFFF, the last code point,
    // and F4 90 80 80 would be the one after it. C0 80 and E0 80 80 are overlong forms of zero, ED
    // A0 80 is the surrogate U+D800, 80 is a continuation byte with no lead, and in E2 28 A1 the
    // second byte is not a continuation.
    const struct
    {
        std::string bytes;
        bool valid;
    } cases[] = {
        { "plain", true },
        { "\xC3\xA9", true },
        { "\xE2\x82\xAC", true },
        { "\xF0\x9F\x98\x80", true },
        { "\xF4\x8F\xBF\xBF", true },
        { "\xFF", false },
        { "\xF0", false },
        { "\xC3", false },
        { "\xC0\x80", false },
        { "\xE0\x80\x80", false },
        { "\xED\xA0\x80", false },
        { "\xF4\x90\x80\x80", false },
        { "\xF5\x80\x80\x80", false },
        { "\x80", false },
        { "\xE2\x28\xA1", false },
    };

    // Failures print the bytes in hex, since malformed text may not show up legibly in the log.
    for (const auto& c : cases)
        EXPECT_EQ (rbl::isValidUtf8 (reinterpret_cast<const unsigned char*> (c.bytes.data()), c.bytes.size()), c.valid)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}
} // namespace
