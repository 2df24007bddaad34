// The SoundFont 2 reader of the kit converter, on fonts of a few samples written here: zones
// flattened across global and local zones of preset and instrument, and refusals of what it does
// not model.
#include "kitconvert/SoundFont.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

void put16 (Bytes& b, int v)
{
    b.push_back ((juce::uint8) (v & 0xff));
    b.push_back ((juce::uint8) ((v >> 8) & 0xff));
}
void put32 (Bytes& b, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((juce::uint8) (v >> (8 * i)));
}
void putName (Bytes& b, const std::string& s, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        b.push_back (i < s.size() ? (juce::uint8) s[i] : 0);
}
Bytes chunk (const char* tag, const Bytes& body)
{
    Bytes b (tag, tag + 4);
    put32 (b, (juce::uint32) body.size());
    b.insert (b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back (0);
    return b;
}
Bytes list (const char* type, const std::vector<Bytes>& parts)
{
    Bytes body (type, type + 4);
    for (const auto& p : parts)
        body.insert (body.end(), p.begin(), p.end());
    return chunk ("LIST", body);
}

struct Gen
{
    int op, amount;
};
constexpr int range (int lo, int hi) { return lo | (hi << 8); }

// A font of one preset on one instrument; zones are generator lists, the first of each may be
// global (no instrument / sampleID generator). Samples are short ramps.
struct FontLayout
{
    std::vector<std::vector<Gen>> presetZones { { { 41, 0 } } };
    std::vector<std::vector<Gen>> instrumentZones { { { 53, 0 } } };
    std::vector<int> sampleLengths { 8 };
    int sampleType = 1;
    int originalPitch = 36;
    int pitchCorrection = 0;
    juce::uint32 sampleRate = 44100;
    bool modulator = false;
};

Bytes writeFont (const FontLayout& layout)
{
    Bytes smpl;
    std::vector<juce::uint32> starts;
    for (auto length : layout.sampleLengths)
    {
        starts.push_back ((juce::uint32) smpl.size() / 2);
        for (int i = 0; i < length; ++i)
            put16 (smpl, (i + 1) * 1000);
        for (int i = 0; i < 46; ++i) // the zero frames the format wants after each sample
            put16 (smpl, 0);
    }

    auto zones = [] (const std::vector<std::vector<Gen>>& list, Bytes& bags, Bytes& gens) {
        int genIndex = 0;
        for (const auto& zone : list)
        {
            put16 (bags, genIndex);
            put16 (bags, 0);
            for (const auto& g : zone)
            {
                put16 (gens, g.op);
                put16 (gens, g.amount);
                ++genIndex;
            }
        }
        put16 (bags, genIndex); // terminal bag
        put16 (bags, 0);
        put32 (gens, 0); // terminal generator
    };

    Bytes phdr, pbag, pgen, inst, ibag, igen, shdr, mods;
    zones (layout.presetZones, pbag, pgen);
    zones (layout.instrumentZones, ibag, igen);
    putName (phdr, "Kit", 20);
    put16 (phdr, 0);
    put16 (phdr, 128);
    put16 (phdr, 0);
    put32 (phdr, 0);
    put32 (phdr, 0);
    put32 (phdr, 0);
    putName (phdr, "EOP", 20);
    put16 (phdr, 0);
    put16 (phdr, 0);
    put16 (phdr, (int) layout.presetZones.size());
    put32 (phdr, 0);
    put32 (phdr, 0);
    put32 (phdr, 0);
    putName (inst, "Drums", 20);
    put16 (inst, 0);
    putName (inst, "EOI", 20);
    put16 (inst, (int) layout.instrumentZones.size());
    for (size_t s = 0; s < layout.sampleLengths.size(); ++s)
    {
        putName (shdr, "s" + std::to_string (s), 20);
        put32 (shdr, starts[s]);
        put32 (shdr, starts[s] + (juce::uint32) layout.sampleLengths[s]);
        put32 (shdr, starts[s]);
        put32 (shdr, starts[s] + 1);
        put32 (shdr, layout.sampleRate);
        shdr.push_back ((juce::uint8) layout.originalPitch);
        shdr.push_back ((juce::uint8) (juce::int8) layout.pitchCorrection);
        put16 (shdr, 0);
        put16 (shdr, layout.sampleType);
    }
    putName (shdr, "EOS", 20);
    for (int i = 0; i < 26; ++i)
        shdr.push_back (0);
    if (layout.modulator)
        for (int i = 0; i < 10; ++i)
            mods.push_back (1);
    Bytes terminalMod (10, 0);
    mods.insert (mods.end(), terminalMod.begin(), terminalMod.end());

    Bytes body { 's', 'f', 'b', 'k' };
    for (const auto& part : { list ("INFO", { chunk ("ifil", { 2, 0, 1, 0 }) }), list ("sdta", { chunk ("smpl", smpl) }),
                              list ("pdta", { chunk ("phdr", phdr), chunk ("pbag", pbag), chunk ("pmod", Bytes (10, 0)),
                                              chunk ("pgen", pgen), chunk ("inst", inst), chunk ("ibag", ibag),
                                              chunk ("imod", mods), chunk ("igen", igen), chunk ("shdr", shdr) }) })
        body.insert (body.end(), part.begin(), part.end());
    return chunk ("RIFF", body);
}

kitconvert::SoundFont read (const Bytes& bytes)
{
    return kitconvert::readSoundFont (bytes.data(), bytes.size(), "test.sf2");
}
} // namespace

TEST (SoundFont, FlattensPresetAndInstrumentZones)
{
    FontLayout layout;
    // Preset: a global zone narrows the keys and adds tuning; the local zone names the instrument.
    layout.presetZones = { { { 43, range (36, 40) }, { 51, 1 } }, { { 52, 10 }, { 41, 0 } } };
    // Instrument: a global zone with a velocity range, attenuation and exclusive class; a zone
    // overriding it, one taking it over, one outside the preset's keys.
    layout.instrumentZones = {
        { { 44, range (1, 100) }, { 48, 30 }, { 57, 2 } },
        { { 43, range (30, 38) }, { 44, range (50, 127) }, { 58, 60 }, { 17, -250 }, { 53, 0 } },
        { { 43, range (39, 50) }, { 52, -3 }, { 53, 1 } },
        { { 43, range (60, 70) }, { 53, 1 } },
    };
    layout.sampleLengths = { 8, 5 };
    layout.pitchCorrection = 4;

    const auto font = read (writeFont (layout));
    const auto* preset = font.findPreset (128, 0);
    ASSERT_NE (preset, nullptr);
    ASSERT_EQ (preset->zones.size(), 2u);

    const auto& a = preset->zones[0];
    EXPECT_EQ (a.keyLow, 36);
    EXPECT_EQ (a.keyHigh, 38);
    EXPECT_EQ (a.velocityLow, 50); // the local range replaces the global one
    EXPECT_EQ (a.velocityHigh, 127);
    EXPECT_EQ (a.rootKey, 60);
    EXPECT_EQ (a.tuneCents, 100 + 10 + 4);
    EXPECT_DOUBLE_EQ (a.attenuationDb, 3.0);
    EXPECT_DOUBLE_EQ (a.pan, -0.5);
    EXPECT_EQ (a.exclusiveClass, 2);

    const auto& b = preset->zones[1];
    EXPECT_EQ (b.keyLow, 39);
    EXPECT_EQ (b.keyHigh, 40);
    EXPECT_EQ (b.velocityLow, 1);
    EXPECT_EQ (b.velocityHigh, 100);
    EXPECT_EQ (b.rootKey, 36); // the sample's own pitch
    EXPECT_EQ (b.tuneCents, 100 + 10 - 3 + 4);
    EXPECT_EQ (b.sample, 1u);

    const auto frames = font.frames (font.samples[b.sample]);
    ASSERT_EQ (frames.size(), 5u);
    EXPECT_FLOAT_EQ (frames.front(), 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ (frames.back(), 5000.0f / 32768.0f);
}

struct Refusal
{
    const char* what;
    std::function<void (FontLayout&, Bytes&)> damage;
    const char* message;
};

class SoundFontRefusal : public testing::TestWithParam<Refusal>
{};

TEST_P (SoundFontRefusal, SaysWhy)
{
    FontLayout layout;
    Bytes bytes;
    GetParam().damage (layout, bytes);
    if (bytes.empty())
        bytes = writeFont (layout);
    try
    {
        read (bytes);
        FAIL() << "accepted a font with " << GetParam().what;
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE (std::string (e.what()).find (GetParam().message), std::string::npos) << e.what();
        EXPECT_EQ (std::string (e.what()).rfind ("test.sf2: ", 0), 0u) << e.what();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Fonts, SoundFontRefusal, testing::Values (
    Refusal { "a WAV header", [] (FontLayout&, Bytes& b) { b = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' }; }, "not a SoundFont" },
    Refusal { "a cut-off chunk", [] (FontLayout& s, Bytes& b) { b = writeFont (s); b.resize (b.size() - 30); b[4] = 0xff; b[5] = 0xff; }, "runs past" },
    Refusal { "a looped sample", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 54, 1 }, { 53, 0 } } }; }, "looped samples" },
    Refusal { "a filter", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 8, 5000 }, { 53, 0 } } }; }, "initialFilterFc (8) is not modelled" },
    Refusal { "a volume envelope decay", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 36, -2000 }, { 53, 0 } } }; }, "decayVolEnv" },
    Refusal { "a modulator", [] (FontLayout& s, Bytes&) { s.modulator = true; }, "modulators" },
    Refusal { "a ROM sample", [] (FontLayout& s, Bytes&) { s.sampleType = 0x8001; }, "ROM" },
    Refusal { "a missing sample", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 53, 7 } } }; }, "missing sample" },
    Refusal { "a rate past a 32-bit int", [] (FontLayout& s, Bytes&) { s.sampleRate = 0xffffffffu; }, "sample rate of 4294967295 Hz" },
    Refusal { "a rate too high", [] (FontLayout& s, Bytes&) { s.sampleRate = 192001; }, "sample rate of 192001 Hz" },
    Refusal { "a rate too low", [] (FontLayout& s, Bytes&) { s.sampleRate = 7999; }, "sample rate of 7999 Hz" }));
// clang-format on
