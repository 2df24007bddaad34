#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rbl
{
// True when bytes[0..size) is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF and no sequence cut off at the end. JUCE's UTF-8 pointer trusts its lead bytes and
// reads past the end of a buffer holding anything else, so outside text is checked with this
// before a juce::String is made of it.
inline bool isValidUtf8 (const unsigned char* bytes, size_t size) noexcept
{
    size_t i = 0;

    while (i < size)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra;
        unsigned char low = 0x80, high = 0xbf; // the allowed range of the second byte

        // clang-format off
        if (lead >= 0xc2 && lead <= 0xdf)       extra = 1;
        else if (lead == 0xe0)                  { extra = 2; low = 0xa0; }
        else if (lead == 0xed)                  { extra = 2; high = 0x9f; }  // no surrogates
        else if (lead >= 0xe1 && lead <= 0xef)  extra = 2;
        else if (lead == 0xf0)                  { extra = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  extra = 3;
        else if (lead == 0xf4)                  { extra = 3; high = 0x8f; }  // up to U+10FFFF
        else                                    return false;
        // clang-format on

        if (size - i <= extra)
            return false;

        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

// Appends code point c (a scalar value: below 0x110000, no surrogate) as UTF-8.
inline void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}
} // namespace rbl
