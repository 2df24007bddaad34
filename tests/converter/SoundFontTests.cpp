// The SoundFont 2 reader of the kit converter, on fonts of a few samples written here: zones
// flattened across global and local zones of preset and instrument, zones printed as a sampler
// holding the key plays them (envelope, loop, offsets, filter), modulators accepted only when they
// add nothing to such a print, and refusals of what it does not model.
#include "kitconvert/SoundFont.h"
#include "kitconvert/SoundFontKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

// Low byte first, as RIFF stores numbers. Masking keeps the two's complement pattern of a negative
// amount, so -250 becomes the bytes 06 ff and reads back as a signed 16-bit value.
void put16 (Bytes& b, int v)
{
    b.push_back ((juce::uint8) (v & 0xff));
    b.push_back ((juce::uint8) ((v >> 8) & 0xff));
}
// Takes an unsigned value so that a sample rate of 0xffffffff can be written unchanged for the
// refusal cases.
void put32 (Bytes& b, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((juce::uint8) (v >> (8 * i)));
}
// Writes exactly `length` bytes, cutting a longer name and filling a shorter one with zeros. The
// header records have a fixed size, so one byte more or less would shift every field after it.
void putName (Bytes& b, const std::string& s, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        b.push_back (i < s.size() ? (juce::uint8) s[i] : 0);
}
// The size field counts the body alone, without the pad byte that keeps the next chunk at an even
// offset: a body of 5 bytes gives a size of 5 and 14 bytes in all.
Bytes chunk (const char* tag, const Bytes& body)
{
    Bytes b (tag, tag + 4);
    put32 (b, (juce::uint32) body.size());
    b.insert (b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back (0);
    return b;
}
// The four type letters belong to the body, so the LIST size includes them. The parts must already
// be whole chunks, padding included, because they are joined as they are.
Bytes list (const char* type, const std::vector<Bytes>& parts)
{
    Bytes body (type, type + 4);
    for (const auto& p : parts)
        body.insert (body.end(), p.begin(), p.end());
    return chunk ("LIST", body);
}

// One generator as the file stores it: its number and a 16-bit amount. The amount is signed, an
// index or a packed range depending on the generator, and put16 writes all three alike.
struct Gen
{
    int op, amount;
};
// Packs a range into one amount, low end in the low byte: range (36, 40) is 36 + 40 * 256 = 10276,
// stored as the bytes 36, 40. Both ends must lie in 0..255.
constexpr int range (int lo, int hi) { return lo | (hi << 8); }

// The fields stand in the order of the file's modulator record, five 16-bit words. writeFont
// writes them in this order, and its closing record of 10 zero bytes has the same size.
struct Mod
{
    int source, destination, amount, amountSource, transform;
};

// A font of one preset on one instrument; zones are generator lists, the first of each may be
// global (no instrument / sampleID generator). Samples are short ramps, or a constant level
// (`flat`), looped over their second half.
struct FontLayout
{
    // Generator 41 names the instrument by index. writeFont writes a single instrument, so 0 is
    // the index that exists.
    std::vector<std::vector<Gen>> presetZones { { { 41, 0 } } };
    // Generator 53 names the sample by its index in sampleLengths. A first zone without it is a
    // global zone, whose generators serve as defaults for the zones after it.
    std::vector<std::vector<Gen>> instrumentZones { { { 53, 0 } } };
    std::vector<int> sampleLengths { 8 };
    int sampleType = 1;
    // May be shorter than sampleLengths: samples past its end take sampleType.
    std::vector<int> sampleTypes; // by sample, instead of sampleType
    int originalPitch = 36;
    // In cents, stored as one signed byte, so it must stay within -128..127.
    int pitchCorrection = 0;
    juce::uint32 sampleRate = 44100;
    std::vector<Mod> modulators; // all on the first instrument zone
    enum Wave
    {
        // Frame i holds (i + 1) * 1000, so a value tells which frame it came from. Beyond 32
        // frames the value no longer fits 16 bits.
        ramp,
        dc,   // half scale throughout
        tone, // a quarter of the rate, half scale
    } wave = ramp;
};

// Builds the file from the inside out: sample data first, since the sample headers need its
// offsets, then the zone tables, the headers that index them, and last the enclosing chunks, whose
// sizes depend on everything within. The result is a complete file image that a test can read
// directly or damage first.
Bytes writeFont (const FontLayout& layout)
{
    Bytes smpl;
    std::vector<juce::uint32> starts;
    for (auto length : layout.sampleLengths)
    {
        // Sample positions count frames, not bytes, hence the division by two. With lengths 8 and
        // 5 the second sample starts at 8 + 46 = 54.
        starts.push_back ((juce::uint32) smpl.size() / 2);
        for (int i = 0; i < length; ++i)
            put16 (smpl, layout.wave == FontLayout::ramp ? (i + 1) * 1000 : layout.wave == FontLayout::dc ? 16384
                                                                        : i % 4 == 1                      ? 16384
                                                                        : i % 4 == 3                      ? -16384
                                                                                                          : 0);
        for (int i = 0; i < 46; ++i) // the zero frames the format wants after each sample
            put16 (smpl, 0);
    }

    // Writes one level of zones, preset or instrument, as bags and generators. A bag stores only
    // where its zone starts; the zone ends where the next bag starts. Two zones of two generators
    // each give the generator indices 0, 2 and 4, the last from the terminal bag.
    auto zones = [] (const std::vector<std::vector<Gen>>& list, Bytes& bags, Bytes& gens, int modulators) {
        int genIndex = 0;
        for (size_t z = 0; z < list.size(); ++z)
        {
            const auto& zone = list[z];
            put16 (bags, genIndex);
            // The first bag starts at modulator 0 and the later ones at the total count, so the
            // first zone owns all modulators and the others have an empty span.
            put16 (bags, z == 0 ? 0 : modulators);
            for (const auto& g : zone)
            {
                put16 (gens, g.op);
                put16 (gens, g.amount);
                ++genIndex;
            }
        }
        put16 (bags, genIndex); // terminal bag
        put16 (bags, modulators);
        // Not counted in genIndex, so it lies past the end of the last zone and no zone takes it
        // in.
        put32 (gens, 0); // terminal generator
    };

    Bytes phdr, pbag, pgen, inst, ibag, igen, shdr, mods;
    // Preset zones carry no modulators, which is why the pmod chunk below consists of its zeroed
    // terminal record alone.
    zones (layout.presetZones, pbag, pgen, 0);
    zones (layout.instrumentZones, ibag, igen, (int) layout.modulators.size());
    putName (phdr, "Kit", 20);
    // Preset number 0, then bank 128, then the first bag. The tests ask for the pair as (128, 0),
    // bank first.
    put16 (phdr, 0);
    put16 (phdr, 128);
    put16 (phdr, 0);
    put32 (phdr, 0);
    put32 (phdr, 0);
    put32 (phdr, 0);
    putName (phdr, "EOP", 20);
    put16 (phdr, 0);
    put16 (phdr, 0);
    // The closing record's bag index is the number of zones, which is the index of the terminal
    // bag. It marks where the zones of the real preset end; the closing instrument record does the
    // same for the instrument.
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
        // The end is exclusive and leaves out the 46 zero frames. The loop runs from the middle to
        // this same end: 8 frames from 0 loop over 4..8, and an odd length rounds the middle down.
        put32 (shdr, starts[s] + (juce::uint32) layout.sampleLengths[s]);
        put32 (shdr, starts[s] + (juce::uint32) layout.sampleLengths[s] / 2);
        put32 (shdr, starts[s] + (juce::uint32) layout.sampleLengths[s]);
        put32 (shdr, layout.sampleRate);
        shdr.push_back ((juce::uint8) layout.originalPitch);
        // Going through int8 keeps the bit pattern of a negative correction.
        shdr.push_back ((juce::uint8) (juce::int8) layout.pitchCorrection);
        // The link to a partner sample stays 0, for left and right samples too.
        put16 (shdr, 0);
        put16 (shdr, s < layout.sampleTypes.size() ? layout.sampleTypes[s] : layout.sampleType);
    }
    // 20 bytes of name and 26 zeros make 46, the size of the sample records above.
    putName (shdr, "EOS", 20);
    for (int i = 0; i < 26; ++i)
        shdr.push_back (0);
    for (const auto& m : layout.modulators)
        for (const auto v : { m.source, m.destination, m.amount, m.amountSource, m.transform })
            put16 (mods, v);
    Bytes terminalMod (10, 0);
    mods.insert (mods.end(), terminalMod.begin(), terminalMod.end());

    Bytes body { 's', 'f', 'b', 'k' };
    // Inside pdta each bag chunk is written next to the tables it indexes, and the order of the
    // nine chunks is the one the format lays down.
    for (const auto& part : { list ("INFO", { chunk ("ifil", { 2, 0, 1, 0 }) }), list ("sdta", { chunk ("smpl", smpl) }),
                              list ("pdta", { chunk ("phdr", phdr), chunk ("pbag", pbag), chunk ("pmod", Bytes (10, 0)),
                                              chunk ("pgen", pgen), chunk ("inst", inst), chunk ("ibag", ibag),
                                              chunk ("imod", mods), chunk ("igen", igen), chunk ("shdr", shdr) }) })
        body.insert (body.end(), part.begin(), part.end());
    return chunk ("RIFF", body);
}

// Reads without a selection, so all presets and samples are kept. The given name is what the
// refusal tests expect at the start of each message.
kitconvert::SoundFont read (const Bytes& bytes)
{
    return kitconvert::readSoundFont (bytes.data(), bytes.size(), "test.sf2");
}
} // namespace

// Covers the two ways values combine: within a level a local generator replaces the global one,
// while preset amounts are added to instrument amounts and preset ranges narrow instrument ranges.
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
    // Keys 36..40 of the preset meet 30..38, 39..50 and 60..70 of the instrument. The last has no
    // key in common and vanishes, which leaves 36..38 and 39..40.
    ASSERT_EQ (preset->zones.size(), 2u);

    const auto& a = preset->zones[0];
    EXPECT_EQ (a.keyLow, 36);
    EXPECT_EQ (a.keyHigh, 38);
    EXPECT_EQ (a.velocityLow, 50); // the local range replaces the global one
    EXPECT_EQ (a.velocityHigh, 127);
    // Generator 58 overrides the pitch of 36 stored with the sample.
    EXPECT_EQ (a.rootKey, 60);
    // One semitone (100 cents) from the preset's global zone, 10 from its local zone and 4 from
    // the sample's pitch correction.
    EXPECT_EQ (a.tuneCents, 100 + 10 + 4);
    // Taken over from the instrument's global zone, in tenths of a decibel: 30 is 3 dB.
    EXPECT_DOUBLE_EQ (a.attenuationDb, 3.0);
    // Pan runs from -500 to 500 in the file and from -1 to 1 here, so -250 is -0.5.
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
    // Five frames and no more: the zero frames after the sample are not part of it. The ramp's end
    // values show that the right five were taken.
    ASSERT_EQ (frames.size(), 5u);
    EXPECT_FLOAT_EQ (frames.front(), 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ (frames.back(), 5000.0f / 32768.0f);
}

// `damage` either changes the layout, which the test then writes, or fills the bytes itself when
// the fault lies in the file image rather than in a field of the layout.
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
    // Still empty means that the case changed only the layout.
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
        // rfind from position 0 can match only at the very start, so this checks a prefix.
        EXPECT_EQ (std::string (e.what()).rfind ("test.sf2: ", 0), 0u) << e.what();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Fonts, SoundFontRefusal, testing::Values (
    Refusal { "a WAV header", [] (FontLayout&, Bytes& b) { b = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' }; }, "not a SoundFont" },
    Refusal { "a cut-off chunk", [] (FontLayout& s, Bytes& b) { b = writeFont (s); b.resize (b.size() - 30); b[4] = 0xff; b[5] = 0xff; }, "runs past" },
    Refusal { "a loop that never dies", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 54, 1 }, { 53, 0 } } }; }, "never dies away" },
    Refusal { "an LFO on pitch", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 5, 50 }, { 53, 0 } } }; }, "modLfoToPitch (5) is not modelled" },
    Refusal { "the modulation envelope on pitch", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 7, 1200 }, { 53, 0 } } }; }, "modEnvToPitch (7) is not modelled" },
    Refusal { "an offset past the sample", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 1, 3 }, { 53, 0 } } }; }, "outside its sample" },
    Refusal { "a loop outside the sample", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 54, 1 }, { 37, 1000 }, { 3, 5 }, { 53, 0 } } }; }, "loop lies outside" },
    Refusal { "velocity raising the level", [] (FontLayout& s, Bytes&) { s.modulators = { { 0x0002, 48, 100, 0, 0 } }; }, "changes the hit" },
    Refusal { "CC7 at rest lowering the level", [] (FontLayout& s, Bytes&) { s.modulators = { { 0x0087, 48, 100, 0, 0 } }; }, "changes the hit" },
    Refusal { "a key-scaled filter", [] (FontLayout& s, Bytes&) { s.modulators = { { 0x0003, 8, -1200, 0, 0 } }; }, "changes the hit" },
    Refusal { "a ROM sample", [] (FontLayout& s, Bytes&) { s.sampleType = 0x8001; }, "ROM" },
    Refusal { "a missing sample", [] (FontLayout& s, Bytes&) { s.instrumentZones = { { { 53, 7 } } }; }, "missing sample" },
    Refusal { "a rate past a 32-bit int", [] (FontLayout& s, Bytes&) { s.sampleRate = 0xffffffffu; }, "sample rate of 4294967295 Hz" },
    Refusal { "a rate too high", [] (FontLayout& s, Bytes&) { s.sampleRate = 192001; }, "sample rate of 192001 Hz" },
    Refusal { "a rate too low", [] (FontLayout& s, Bytes&) { s.sampleRate = 7999; }, "sample rate of 7999 Hz" }));
// clang-format on

// Modulators a print at the zone's top velocity, every controller at rest, never hears.
class SoundFontModulatorAccepted : public testing::TestWithParam<Mod>
{};

// The modulator sits on the font's one zone, which has no shaping generator. A plain print
// therefore means that the modulator left no trace.
TEST_P (SoundFontModulatorAccepted, ReadsAsIfAbsent)
{
    FontLayout layout;
    layout.modulators = { GetParam() };
    const auto font = read (writeFont (layout));
    ASSERT_EQ (font.presets.size(), 1u);
    ASSERT_EQ (font.presets[0].zones.size(), 1u);
    EXPECT_TRUE (font.presets[0].zones[0].print.plain());
}

// Several cases mirror refused ones: source 0x0002 to 48 by 100 is refused alone and accepted here
// because its amount is scaled by a controller resting at 0. Likewise 0x0081 passes where 0x0087
// does not, since that controller does not rest at 0.
INSTANTIATE_TEST_SUITE_P (Fonts, SoundFontModulatorAccepted,
                          testing::Values (Mod { 0x0102, 8, 0, 0x0D02, 0 },      // amount 0
                                           Mod { 0x0102, 8, -1000, 0, 0 },       // falling velocity, read at the top
                                           Mod { 0x0502, 48, 960, 0, 0 },        // the default velocity to attenuation
                                           Mod { 0x0081, 17, 500, 0, 0 },        // the mod wheel, at rest
                                           Mod { 0x020E, 52, 12700, 0x0010, 0 }, // the pitch wheel, centred
                                           Mod { 0x0002, 48, 100, 0x0081, 0 })); // scaled by the mod wheel at rest

namespace
{
// Level of one frame relative to half scale, the level of the `dc` wave, so an unshaped print
// reads 0 dB. A zero frame gives -240 dB instead of minus infinity, and a time past the end gives
// -1000, so the two can be told apart.
double dbAt (const std::vector<float>& print, double seconds, double rate)
{
    const auto at = (size_t) std::lround (seconds * rate);
    return at < print.size() ? 20.0 * std::log10 (std::max (1.0e-12, (double) std::abs (print[at]) / 0.5)) : -1000.0;
}

// Mean power over [from, to) relative to a constant half scale (0.5 squared is 0.25). The tone 0,
// 0.5, 0, -0.5 has a mean square of 0.125, which gives -3.01 dB. Frames past the end of the print
// count as silence, and `to` must be greater than `from`.
double powerDbOver (const std::vector<float>& print, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to && i < print.size(); ++i)
        sum += (double) print[i] * print[i];
    return 10.0 * std::log10 (std::max (1.0e-30, sum / (double) (to - from)) / 0.25);
}
} // namespace

// What a zone prints into its one-shot: a flat sample at 8 kHz (half scale) shaped by each
// generator as a sampler holding the key plays it.
struct PrintCase
{
    const char* what;
    std::vector<Gen> generators;
    int length;
    FontLayout::Wave wave;
    // Receives the finished print; its frame times assume the 8 kHz that the test sets for every
    // case.
    std::function<void (const std::vector<float>&)> check;
};

class SoundFontPrint : public testing::TestWithParam<PrintCase>
{};

TEST_P (SoundFontPrint, ShapesTheHit)
{
    FontLayout layout;
    layout.sampleRate = 8000;
    layout.sampleLengths = { GetParam().length };
    layout.wave = GetParam().wave;
    layout.instrumentZones = { GetParam().generators };
    // The sample generator goes last, as the format requires of an instrument zone. Without it the
    // zone would count as global and play nothing.
    layout.instrumentZones[0].push_back ({ 53, 0 });
    const auto font = read (writeFont (layout));
    ASSERT_EQ (font.presets[0].zones.size(), 1u);
    const auto& zone = font.presets[0].zones[0];
    SCOPED_TRACE (GetParam().what);
    GetParam().check (font.print (zone, 60));
}

// Must equal the sampleRate set in ShapesTheHit, since the checks turn seconds into frames with
// it.
constexpr double r = 8000.0;

// clang-format off
INSTANTIATE_TEST_SUITE_P (Fonts, SoundFontPrint, testing::Values (
    PrintCase { "nothing: the sample itself", { { 38, 2400 } }, 4000, FontLayout::dc, [] (const std::vector<float>& p) {
        // Generator 38 is set but leaves no mark: every frame of the sample is kept and the last
        // is still at half scale.
        ASSERT_EQ (p.size(), 4000u);
        EXPECT_FLOAT_EQ (p.back(), 0.5f);
    } },
    PrintCase { "a decay to silence over 1 s, falling 100 dB a second", { { 36, 0 }, { 37, 1000 } }, 16000, FontLayout::dc, [] (const std::vector<float>& p) {
        // Envelope times are powers of two, 1200 to an octave: 0 is 1 s, -1200 is 0.5 s. The time
        // is that of a full 100 dB fall, so a quarter of it gives -25 dB.
        EXPECT_NEAR (dbAt (p, 0.25, r), -25.0, 0.2);
        EXPECT_NEAR (dbAt (p, 0.5, r), -50.0, 0.2);
        EXPECT_NEAR ((double) p.size() / r, 1.0, 0.01); // ends when the envelope closes, not with the sample
    } },
    PrintCase { "a decay to a sustain level", { { 36, 0 }, { 37, 120 } }, 8000, FontLayout::dc, [] (const std::vector<float>& p) {
        // The sustain level does not change the slope: still 100 dB a second, so -5 dB at 0.05 s,
        // and the fall stops at -12 dB after 0.12 s. The envelope then stays open and the print
        // lasts as long as the sample.
        EXPECT_NEAR (dbAt (p, 0.05, r), -5.0, 0.2);
        EXPECT_NEAR (dbAt (p, 0.5, r), -12.0, 0.01);
        EXPECT_EQ (p.size(), 8000u);
    } },
    PrintCase { "a hold before the decay", { { 35, -1200 }, { 36, 0 }, { 37, 1000 } }, 16000, FontLayout::dc, [] (const std::vector<float>& p) {
        // The hold lasts 0.5 s, so 0.45 s is still at full level and 0.75 s is 0.25 s into the
        // decay.
        EXPECT_NEAR (dbAt (p, 0.45, r), 0.0, 0.01);
        EXPECT_NEAR (dbAt (p, 0.75, r), -25.0, 0.3);
    } },
    PrintCase { "a delay and a linear attack", { { 33, -2400 }, { 34, -1200 } }, 8000, FontLayout::dc, [] (const std::vector<float>& p) {
        // The delay lasts 0.25 s (2000 frames) and the attack 0.5 s, ending at 0.75 s. Frame 1000
        // is in the delay, 0.5 s is halfway up the ramp in amplitude, and 0.8 s is past it.
        EXPECT_EQ (p[1000], 0.0f);
        EXPECT_NEAR (p[(size_t) (0.5 * r)], 0.25f, 0.001f);
        EXPECT_NEAR (p[(size_t) (0.8 * r)], 0.5f, 0.001f);
    } },
    PrintCase { "a loop until the envelope closes", { { 54, 1 }, { 36, 0 }, { 37, 1000 } }, 800, FontLayout::dc, [] (const std::vector<float>& p) {
        EXPECT_NEAR ((double) p.size() / r, 1.0, 0.01); // ten times the sample
        EXPECT_NEAR (dbAt (p, 0.6, r), -60.0, 0.2);
    } },
    PrintCase { "a loop while held, the same for a hit", { { 54, 3 }, { 36, -1200 }, { 37, 1000 } }, 800, FontLayout::dc, [] (const std::vector<float>& p) {
        // The decay of 0.5 s closes the envelope although the sample lasts only 0.1 s, so the loop
        // must have carried on.
        EXPECT_NEAR ((double) p.size() / r, 0.5, 0.01);
    } },
    PrintCase { "sample offsets", { { 0, 10 }, { 1, -5 } }, 30, FontLayout::ramp, [] (const std::vector<float>& p) {
        // 30 - 10 - 5 = 15 frames, from frame 10 (value 11000) to frame 24 (value 25000).
        ASSERT_EQ (p.size(), 15u);
        EXPECT_FLOAT_EQ (p.front(), 11000.0f / 32768.0f);
        EXPECT_FLOAT_EQ (p.back(), 25000.0f / 32768.0f);
    } },
    // A 2 kHz tone: 3 dB below a half-scale DC, two octaves and more above these cutoffs.
    PrintCase { "the lowpass open: the sample itself", { { 8, 13500 } }, 4000, FontLayout::tone, [] (const std::vector<float>& p) {
        EXPECT_NEAR (powerDbOver (p, 0, 4000), -3.01, 0.01);
    } },
    PrintCase { "a lowpass at 440 Hz", { { 8, 6900 } }, 4000, FontLayout::tone, [] (const std::vector<float>& p) {
        // Skips the first 50 ms, where the filter is still settling. 2 kHz is about 2.2 octaves
        // above 440 Hz, so 12 dB an octave gives some 26 dB, within the bounds of 24 and 36.
        const auto db = powerDbOver (p, 400, 4000); // 12 dB an octave, and more this near the top
        EXPECT_LT (db, -3.01 - 24.0);
        EXPECT_GT (db, -3.01 - 36.0);
    } },
    PrintCase { "the modulation envelope closing the lowpass to 630 Hz", { { 11, -6000 }, { 28, -1200 }, { 29, 0 } }, 4000, FontLayout::tone, [] (const std::vector<float>& p) {
        // -6000 cents is five octaves, which takes 20 kHz down to about 630 Hz. With a sustain
        // amount of 0 the envelope does not fall, so the cutoff stays there for the whole print. 2
        // kHz lies 1.7 octaves above it, some 20 dB down.
        const auto db = powerDbOver (p, 400, 4000);
        EXPECT_LT (db, -3.01 - 18.0);
        EXPECT_GT (db, -3.01 - 30.0);
    } },
    PrintCase { "the modulation envelope reopening it as it decays", { { 11, -6000 }, { 28, -2400 }, { 29, 1000 } }, 4000, FontLayout::tone, [] (const std::vector<float>& p) {
        // The window starts at 0.375 s, which leaves the filter 0.125 s to settle after the decay
        // ends.
        EXPECT_NEAR (powerDbOver (p, 3000, 4000), -3.01, 0.5); // after 0.25 s the cutoff is back at 20 kHz
    } }));
// clang-format on

TEST (SoundFont, ReadsOnePresetAndOnlyTheSamplesItPlays)
{
    FontLayout layout;
    layout.sampleLengths = { 8, 5 };
    const auto bytes = writeFont (layout);
    const auto whole = read (bytes);
    const auto one = kitconvert::readSoundFont (bytes.data(), bytes.size(), "test.sf2", kitconvert::SoundFontSelection { 128, 0 });
    ASSERT_EQ (one.presets.size(), 1u);
    // Just the 8 frames of sample 0, without the zero frames after it. The sample list keeps its
    // length, so zone indices stay valid and sample 1 simply has no frames.
    EXPECT_EQ (one.data.size(), 8u); // sample 1 is not played
    EXPECT_EQ (one.frames (one.samples[0]), whole.frames (whole.samples[0]));
    EXPECT_TRUE (one.frames (one.samples[1]).empty());
    // Selecting a preset the font lacks gives an empty list, not an exception.
    EXPECT_TRUE (kitconvert::readSoundFont (bytes.data(), bytes.size(), "test.sf2", kitconvert::SoundFontSelection { 0, 0 }).presets.empty());
}

// The source kit made of a preset: a stereo pair of zones is one stereo file, a mono sample placed
// on both sides one centred layer, and a zone its envelope shapes a file of its own.
TEST (SoundFontKit, PairsSidesAndPrintsShapedZones)
{
    FontLayout layout;
    layout.sampleRate = 8000;
    layout.wave = FontLayout::dc;
    layout.sampleLengths = { 400, 400, 400 };
    layout.sampleTypes = { 4, 2, 1 }; // left, right, mono
    // Keys 40 and 41 are both two zones panned hard left and right. What differs is the samples: a
    // left and a right one for key 40, the same mono one twice for key 41. Key 42 plays that mono
    // sample with a short decay.
    layout.instrumentZones = {
        { { 43, range (40, 40) }, { 17, -500 }, { 53, 0 } },
        { { 43, range (40, 40) }, { 17, 500 }, { 53, 1 } },
        { { 43, range (41, 41) }, { 17, -500 }, { 53, 2 } },
        { { 43, range (41, 41) }, { 17, 500 }, { 53, 2 } },
        { { 43, range (42, 42) }, { 36, -6000 }, { 37, 1000 }, { 53, 2 } },
    };
    const auto bytes = writeFont (layout);
    // Yields an unused path in the temporary directory. The font goes beside it, not inside, so
    // the folder holds only what the kit reader writes.
    const auto folder = juce::File::createTempFile ("sf2kit");
    const auto font = folder.getSiblingFile (folder.getFileName() + ".sf2");
    ASSERT_TRUE (font.replaceWithData (bytes.data(), bytes.size()));

    const auto kit = kitconvert::readSoundFontKit (font, 128, 0, folder);
    // One instrument for each key, in key order: 40, 41, 42.
    ASSERT_EQ (kit.instruments.size(), 3u);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Opens the written file and returns its channels and frames. An unreadable file gives (0, 0),
    // so the comparison fails instead of dereferencing null.
    const auto channelsOf = [&] (const kitconvert::SourceLayer& layer) {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile (layer.fileName)));
        return reader != nullptr ? std::make_pair ((int) reader->numChannels, (int) reader->lengthInSamples) : std::make_pair (0, 0);
    };

    const auto& pair = kit.instruments[0];
    EXPECT_EQ (pair.name, "key 40");
    ASSERT_EQ (pair.layers.size(), 1u);
    EXPECT_EQ (channelsOf (pair.layers[0]), std::make_pair (2, 400));
    // The two channels already carry the sides, so the hard pans of the zones must not be applied
    // again as gains.
    EXPECT_DOUBLE_EQ (pair.panLeftGain, 1.0);
    EXPECT_DOUBLE_EQ (pair.panRightGain, 1.0);

    const auto& bothSides = kit.instruments[1];
    ASSERT_EQ (bothSides.layers.size(), 1u);
    EXPECT_EQ (channelsOf (bothSides.layers[0]), std::make_pair (1, 400));
    EXPECT_DOUBLE_EQ (bothSides.panLeftGain, 1.0);
    EXPECT_DOUBLE_EQ (bothSides.panRightGain, 1.0);

    const auto& shaped = kit.instruments[2];
    ASSERT_EQ (shaped.layers.size(), 1u);
    // Same sample as key 41, but its envelope changes the audio, so sharing the file would make
    // one of the two keys sound wrong.
    EXPECT_NE (shaped.layers[0].fileName, bothSides.layers[0].fileName);
    // -6000 is 2^-5 = 1/32 s, and 8000 / 32 = 250 frames of the sample's 400.
    EXPECT_EQ (channelsOf (shaped.layers[0]), std::make_pair (1, 250)); // its decay closes it after 1/32 s

    folder.deleteRecursively();
    font.deleteFile();
}
