/*
 * Parses a SoundFont 2 file held in memory into samples, presets and merged zones, and renders a
 * zone's hit to float frames. Reading runs from the RIFF chunk maps to the record tables, then
 * lays global, local, preset and instrument generators over each other into one zone per
 * overlapping pair. Whatever the renderer cannot reproduce is refused while reading, by an
 * exception that carries the file's name. Rendering relies on those checks: it indexes the sample
 * data with offsets and loop points that reading has already bounded. Reading for a single preset
 * packs the data and moves the sample positions with it, so positions belong to the font object
 * they came with.
 */
#include "kitconvert/SoundFont.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace kitconvert
{
namespace
{
// Generator numbers of the SoundFont 2.01 format, section 8.1.2.
enum Generator
{
    // The values are both the numbers stored in the file and the indices into Zone's arrays, so
    // they must not be renumbered. Numbers left out here, such as 14, 46 and 47, are refused when
    // a zone uses them.
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    modLfoToPitch = 5,
    vibLfoToPitch = 6,
    modEnvToPitch = 7,
    initialFilterFc = 8,
    initialFilterQ = 9,
    modLfoToFilterFc = 10,
    modEnvToFilterFc = 11,
    endAddrsCoarseOffset = 12,
    modLfoToVolume = 13,
    chorusEffectsSend = 15,
    reverbEffectsSend = 16,
    pan = 17,
    delayModLfo = 21,
    delayVibLfo = 23,
    freqVibLfo = 24,
    delayModEnv = 25,
    attackModEnv = 26,
    holdModEnv = 27,
    decayModEnv = 28,
    sustainModEnv = 29,
    releaseModEnv = 30,
    keynumToModEnvHold = 31,
    keynumToModEnvDecay = 32,
    delayVolEnv = 33,
    attackVolEnv = 34,
    holdVolEnv = 35,
    decayVolEnv = 36,
    sustainVolEnv = 37,
    releaseVolEnv = 38,
    keynumToVolEnvHold = 39,
    keynumToVolEnvDecay = 40,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    scaleTuning = 56,
    exclusiveClass = 57,
    overridingRootKey = 58,
    // One more than the highest number, 60. It sizes Zone's arrays and bounds each generator read
    // from the file before it is used as an index.
    generatorCount = 61
};

// A generator may be listed here once the zone building in readSoundFont takes it into account.
// Listing one that nothing reads would drop its effect silently instead of refusing the font.
bool isModelled (int g)
{
    // The envelope generators run from 25 to 40, and the two release times among them, 30 and 38,
    // belong to isIgnorable.
    if ((g >= delayModEnv && g <= keynumToVolEnvDecay && g != releaseModEnv && g != releaseVolEnv))
        return true;
    switch (g)
    {
        case startAddrsOffset:
        case endAddrsOffset:
        case startloopAddrsOffset:
        case endloopAddrsOffset:
        case startAddrsCoarseOffset:
        case endAddrsCoarseOffset:
        case startloopAddrsCoarseOffset:
        case endloopAddrsCoarseOffset:
        case initialFilterFc:
        case initialFilterQ:
        case modEnvToFilterFc:
        case pan:
        case instrument:
        case keyRange:
        case velRange:
        case initialAttenuation:
        case coarseTune:
        case fineTune:
        case sampleID:
        case sampleModes:
        case scaleTuning:
        case exclusiveClass:
        case overridingRootKey:
            return true;
        default:
            return false;
    }
}

// Harmless for a hit that always plays to its end: what only a note-off reaches, the font's
// effect sends (the plug-in has its own room), and the timings of the LFOs, whose destinations are
// refused when used.
bool isIgnorable (int g)
{
    // The range 21 to 24 also takes in 22, which has no name in the enum above.
    return g == releaseModEnv || g == releaseVolEnv || g == chorusEffectsSend || g == reverbEffectsSend
        || (g >= delayModLfo && g <= freqVibLfo);
}

// Destinations that change a hit unless their amount is 0: the LFOs' and the modulation
// envelope's depths on pitch, filter and volume (the modulation envelope's on the filter is
// modelled).
bool isDepthOnlyAtZero (int g)
{
    return g == modLfoToPitch || g == vibLfoToPitch || g == modEnvToPitch || g == modLfoToFilterFc || g == modLfoToVolume;
}

// Serves the error message for a refused generator. A number without an entry gives "unknown",
// which is enough because the message prints the number as well.
const char* generatorName (int g)
{
    static const std::map<int, const char*> names {
        { 5, "modLfoToPitch" },
        { 6, "vibLfoToPitch" },
        { 7, "modEnvToPitch" },
        { 8, "initialFilterFc" },
        { 9, "initialFilterQ" },
        { 10, "modLfoToFilterFc" },
        { 11, "modEnvToFilterFc" },
        { 13, "modLfoToVolume" },
        { 33, "delayVolEnv" },
        { 34, "attackVolEnv" },
        { 35, "holdVolEnv" },
        { 36, "decayVolEnv" },
        { 37, "sustainVolEnv" },
        { 39, "keynumToVolEnvHold" },
        { 40, "keynumToVolEnvDecay" },
        { 46, "keynum" },
        { 47, "velocity" },
    };
    const auto found = names.find (g);
    return found != names.end() ? found->second : "unknown";
}

// The values a generator has when no zone sets it (section 8.1.3).
std::array<int, generatorCount> defaults()
{
    // These form the bottom layer for instrument zones. The -1 entries mean "not given": a root
    // key of -1, for instance, makes the zone take the sample's own pitch.
    std::array<int, generatorCount> values {};
    values[keyRange] = 127 << 8; // lo 0, hi 127
    values[velRange] = 127 << 8;
    values[scaleTuning] = 100;
    values[overridingRootKey] = -1;
    values[instrument] = -1;
    values[sampleID] = -1;
    values[initialFilterFc] = 13500;
    for (const int g : { delayModEnv, attackModEnv, holdModEnv, decayModEnv, releaseModEnv, delayVolEnv, attackVolEnv,
                         holdVolEnv, decayVolEnv, releaseVolEnv, delayModLfo, delayVibLfo })
        values[(size_t) g] = -12000;
    return values;
}

// Envelope times; the format's shortest (-12000 timecents, about 1 ms, its default) prints as none.
double secondsOf (int timecents)
{
    // Timecents are logarithmic, 1200 to a doubling: 0 gives 1 s, 1200 gives 2 s and -1200 gives
    // 0.5 s.
    return timecents <= -12000 ? 0.0 : std::pow (2.0, timecents / 1200.0);
}

// A modulator record (section 8.2).
struct Modulator
{
    // The fields follow the order of the ten-byte record, since zonesOf fills them by position.
    // The amount is signed, the other four are raw 16-bit values.
    int source = 0, destination = 0, amount = 0, amountSource = 0, transform = 0;
    bool operator== (const Modulator& o) const
    {
        // All five fields must match, so a default modulator repeated with another amount is not
        // taken for the default and goes through the value test in modulatorEffect.
        return source == o.source && destination == o.destination && amount == o.amount && amountSource == o.amountSource
            && transform == o.transform;
    }
};

// The default modulators every SoundFont synthesizer applies (section 8.4): velocity to
// attenuation and filter, and controllers (pressure, CC1, CC7, CC10, CC11, CC91, CC93, the pitch
// wheel) that a print never moves.
const Modulator defaultModulators[] = {
    { 0x0502, 48, 960, 0, 0 },
    { 0x0102, 8, -2400, 0, 0 },
    { 0x000D, 6, 50, 0, 0 },
    { 0x0081, 6, 50, 0, 0 },
    { 0x0587, 48, 960, 0, 0 },
    { 0x028A, 17, 1000, 0, 0 },
    { 0x058B, 48, 960, 0, 0 },
    { 0x00DB, 16, 200, 0, 0 },
    { 0x00DD, 15, 200, 0, 0 },
    { 0x020E, 52, 12700, 0x0010, 0 },
};

// A modulator source's value (section 8.2.1) with the key at `key`, velocity at `velocity` and
// every controller at rest (CC7 100, CC10 64, CC11 127, the pitch wheel centred, the others 0);
// nullopt for a source the converter does not know.
std::optional<double> sourceValue (int source, int key, int velocity)
{
    // The low seven bits are the index, then come one bit each for controller, direction and
    // polarity, and the curve type on top. 0x0502 splits into index 2 (velocity), negative,
    // unipolar, type 1.
    const auto index = source & 0x7f;
    const bool cc = (source & 0x80) != 0, negative = (source & 0x100) != 0, bipolar = (source & 0x200) != 0;
    const auto type = source >> 10;
    double x = 0.0;
    if (cc)
        x = (index == 7 ? 100.0 : index == 10 ? 64.0
                              : index == 11   ? 127.0
                                              : 0.0)
          / 127.0;
    else
        switch (index)
        {
            // Returned before direction and curve are applied, so a modulator whose amount source
            // is 0 keeps its full amount.
            case 0: return 1.0; // no controller
            case 2: x = velocity / 127.0; break;
            case 3: x = key / 127.0; break;
            case 10:
            case 13: x = 0.0; break;
            case 14: x = 8192.0 / 16384.0; break;
            case 16: x = 2.0 / 127.0; break;
            default: return std::nullopt;
        }
    // With a negative direction a resting controller counts as 1, not 0. Velocity works the other
    // way round: at 127 a negative velocity source is 0 and the modulator has no effect.
    if (negative)
        x = 1.0 - x;
    // The curve stays low for long and rises steeply near the top: 0.5 gives about 0.125. Type 2
    // is its mirror image and gives about 0.875 there.
    const auto concave = [] (double v) { return v >= 1.0 ? 1.0 : juce::jlimit (0.0, 1.0, -40.0 / 96.0 * std::log10 (1.0 - v)); };
    auto shape = [&] (double v) {
        switch (type)
        {
            case 0: return v;
            case 1: return concave (v);
            case 2: return 1.0 - concave (1.0 - v);
            case 3: return v >= 0.5 ? 1.0 : 0.0;
            default: return -1000.0;
        }
    };
    // Must stay ahead of the calls to shape, so that its out-of-range default is not reached.
    if (type > 3)
        return std::nullopt;
    if (! bipolar)
        return shape (x);
    // A bipolar source runs -1..1, its shape mirrored about the middle.
    return x >= 0.5 ? shape (2.0 * x - 1.0) : -shape (1.0 - 2.0 * x);
}

// Why a zone's modulator changes its printed hit, or an empty string when it does not.
juce::String modulatorEffect (const Modulator& m, int key, int velocity)
{
    // A font may spell out a default modulator. That changes nothing, so the exact copy is
    // accepted without evaluating it.
    if (std::find (std::begin (defaultModulators), std::end (defaultModulators), m) != std::end (defaultModulators))
        return {};
    if (m.amount == 0)
        return {};
    // A source that sourceValue does not know gives nullopt, and the modulator is then reported as
    // changing the hit: the unknown is refused, not assumed to be zero.
    const auto source = sourceValue (m.source, key, velocity), amountSource = sourceValue (m.amountSource, key, velocity);
    // The product is the shift the modulator would cause. CC1 rests at 0, so a positive linear CC1
    // source with amount 500 gives 0 and passes. The small tolerance absorbs rounding.
    if (source && amountSource && std::abs (*source * *amountSource * m.amount) < 1.0e-9)
        return {};
    return "a modulator (source " + juce::String::toHexString (m.source) + " to generator " + juce::String (m.destination)
         + ", amount " + juce::String (m.amount) + ") changes the hit";
}

// A view over the file's bytes, which it borrows and does not copy, so they must outlive it. The
// name goes in front of each error message.
struct Reader
{
    const juce::uint8* data;
    size_t size;
    juce::String name;

    // Marked noreturn because callers go on after a failed check as if the value were good,
    // without a return of their own.
    [[noreturn]] void fail (const juce::String& why) const
    {
        throw std::runtime_error ((name + ": " + why).toStdString());
    }

    // These two read little-endian values at a byte offset without comparing it with size. The
    // bounds come from chunks and from the record counts, which must be checked first.
    juce::uint32 u32 (size_t at) const { return juce::ByteOrder::littleEndianInt (data + at); }
    juce::uint16 u16 (size_t at) const { return juce::ByteOrder::littleEndianShort (data + at); }
    // Name fields have a fixed width and need no terminating zero when full, so the scan stops at
    // the zero or at the width, whichever comes first.
    juce::String text (size_t at, size_t length) const
    {
        size_t n = 0;
        while (n < length && data[at + n] != 0)
            ++n;
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (data + at), (int) n).trim();
    }
    bool tagIs (size_t at, const char* tag) const { return std::memcmp (data + at, tag, 4) == 0; }

    struct Chunk
    {
        size_t offset = 0, size = 0;
    };

    // The sub-chunks of a chunk region, by tag; LIST chunks by their list type.
    std::map<juce::String, Chunk> chunks (size_t begin, size_t end) const
    {
        // Keyed by tag, so when a tag occurs twice in one region the later chunk replaces the
        // earlier one.
        std::map<juce::String, Chunk> found;
        for (auto at = begin; at < end;)
        {
            if (at + 8 > end)
                fail ("chunk header cut off at byte " + juce::String ((juce::int64) at));
            const auto length = (size_t) u32 (at + 4);
            // Written as a subtraction, which cannot wrap because the header was just found to
            // fit; adding a huge length to the position could.
            if (length > end - at - 8)
                fail ("chunk \"" + text (at, 4) + "\" runs past the end of its list");
            // A LIST chunk starts with a four-byte list type, which becomes the key. The stored
            // region skips it, so it can be handed straight back to chunks to read the level
            // below.
            if (tagIs (at, "LIST") && length >= 4)
                found[text (at + 8, 4)] = { at + 12, length - 4 };
            else
                found[text (at, 4)] = { at + 8, length };
            // Chunks are padded to an even size but their length does not count the pad byte: a
            // length of 7 moves on by 16 bytes.
            at += 8 + length + (length & 1);
        }
        return found;
    }
};

// The flags in set record which generators the file gave. They let an explicit 0 in a local zone
// override a global value, which the value alone could not show.
struct Zone
{
    std::array<int, generatorCount> values {};
    std::array<bool, generatorCount> set {};
    std::vector<Modulator> modulators;
};
} // namespace

const SoundFontPreset* SoundFont::findPreset (int bank, int program) const
{
    // The first match wins when two presets share bank and program. The pointer leads into presets
    // and is valid as long as that vector is not changed.
    for (const auto& preset : presets)
        if (preset.bank == bank && preset.program == program)
            return &preset;
    return nullptr;
}

// Tells print that the stored frames are already the hit, so they can be copied without running
// the envelope, loop and filter.
bool SoundFontPrint::plain() const
{
    // Envelope stages shorter than a few frames, as the format's defaults (1 ms) are, print as none.
    constexpr double instant = 0.002;
    // A sustain of 0 dB below full level means the decay has nowhere to fall, so hold and decay
    // times do not matter here.
    const auto volumePlain = volume.delay < instant && volume.attack < instant && volume.sustain <= 0.0;
    // A positive envelope amount cannot open a filter that is already at 13500, the top of the
    // clamp in print. The filtered flag in print is the exact opposite of this test, so the two
    // must be changed together.
    const auto filterOpen = filterQDb <= 0.0 && filterCents >= 13500.0 && modEnvToFilterCents >= 0.0;
    return startOffset == 0 && endOffset == 0 && loopMode == 0 && volumePlain && filterOpen && keynumToVolHold == 0
        && keynumToVolDecay == 0;
}

namespace
{
// A held envelope t seconds after the note-on, through its delay, attack and hold: the level it
// has reached there (0..1), and, once it decays, how far into the decay it is.
struct EnvelopeAt
{
    double level = 0.0;
    std::optional<double> intoDecay;
};

// The hold comes in separately because it has been scaled for the key; e.hold is not read. With
// delay 0.01, attack 0.02 and hold 0.1, t = 0.02 gives level 0.5 and t = 0.2 is 0.07 s into the
// decay.
EnvelopeAt beforeDecay (const SoundFontEnvelope& e, double hold, double t)
{
    if (t < e.delay)
        return { 0.0 };
    t -= e.delay;
    // An attack of 0 does not get here, since t is not below it, so there is no division by zero.
    if (t < e.attack)
        return { t / e.attack }; // the attack rises linearly in amplitude
    t -= e.attack;
    if (t < hold)
        return { 1.0 };
    return { 1.0, t - hold };
}

// The level of a SoundFont volume envelope held down, t seconds after the note-on: 0..1.
double volumeGain (const SoundFontEnvelope& e, double hold, double decay, double t)
{
    const auto at = beforeDecay (e, hold, t);
    if (! at.intoDecay)
        return at.level;
    // The decay falls linearly in dB, 100 dB over the decay time, down to the sustain level.
    const auto db = juce::jmax (-e.sustain, decay > 0.0 ? -100.0 * *at.intoDecay / decay : -e.sustain);
    // Returns an exact 0 at -100 dB, where the power would give 0.00001; print needs the 0 to see
    // that the envelope has closed. With a decay of 2 s, 0.5 s into it is -25 dB, or -20 dB (gain
    // 0.1) if the sustain is 20.
    return db <= -100.0 ? 0.0 : std::pow (10.0, db / 20.0);
}

// The modulation envelope held down: 0..1, linear in every stage.
double modulationLevel (const SoundFontEnvelope& e, double hold, double decay, double t)
{
    const auto at = beforeDecay (e, hold, t);
    if (! at.intoDecay)
        return at.level;
    // Here sustain is a level, while in the volume envelope it is a number of dB down. With decay
    // 1 s and sustain 0.4, the level is 0.5 after 0.5 s and stays at 0.4 from 0.6 s on.
    return juce::jmax (e.sustain, decay > 0.0 ? 1.0 - *at.intoDecay / decay : e.sustain);
}
} // namespace

// Renders at the sample's own rate and applies no tuning, attenuation or pan. The zone must come
// from this same font, since its sample index and offsets are used without another check.
std::vector<float> SoundFont::print (const SoundFontZone& zone, int key) const
{
    const auto& sample = samples[zone.sample];
    const auto& p = zone.print;
    if (p.plain())
        return frames (sample);

    const auto rate = sample.sampleRate;
    // Key 60 leaves a time as it is. With 50 timecents per key, key 36 is 24 keys lower and gets
    // 1200 more, which doubles the time.
    const auto keyScaled = [key] (double seconds, int perKey) { return seconds * std::pow (2.0, (60 - key) * perKey / 1200.0); };
    const auto volHold = keyScaled (p.volume.hold, p.keynumToVolHold), volDecay = keyScaled (p.volume.decay, p.keynumToVolDecay);
    const auto modHold = keyScaled (p.modulation.hold, p.keynumToModHold), modDecay = keyScaled (p.modulation.decay, p.keynumToModDecay);

    // Signed 64-bit because offsets may be negative while the sample positions are unsigned.
    const auto first = (juce::int64) sample.start + p.startOffset, last = (juce::int64) sample.end + p.endOffset;
    const auto loopFirst = (juce::int64) sample.loopStart + p.loopStartOffset, loopLast = (juce::int64) sample.loopEnd + p.loopEndOffset;
    // Caps the output length, for a loop with a very long decay in particular.
    const auto limit = (juce::int64) std::ceil (maxPrintSeconds * rate);

    // The lowpass: the format's two-pole resonant filter, its cutoff set every few frames as the
    // modulation envelope moves it (a biquad, flat to DC, Butterworth at no resonance).
    const bool filtered = p.filterQDb > 0.0 || p.filterCents < 13500.0 || p.modEnvToFilterCents < 0.0;
    // The filter remembers past inputs and outputs, not values mixed with coefficients, so the
    // cutoff can move while it runs without resetting anything.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    const auto setCutoff = [&] (double t) {
        const auto cents = juce::jlimit (1500.0, 13500.0, p.filterCents + p.modEnvToFilterCents * modulationLevel (p.modulation, modHold, modDecay, t));
        // 13500 cents is about 19.9 kHz, above 0.45 of a 44.1 kHz rate (19845 Hz). The cap keeps
        // the cutoff under half the sample rate, where the formulas below would break down.
        const auto hz = juce::jmin (8.176 * std::pow (2.0, cents / 1200.0), 0.45 * rate);
        // A resonance of 0 dB gives a q of about 0.707.
        const auto q = std::pow (10.0, (p.filterQDb - 3.01) / 20.0);
        const auto w = 2.0 * juce::MathConstants<double>::pi * hz / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const auto a0 = 1.0 + alpha;
        b0 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    };
    constexpr int cutoffEvery = 16;

    std::vector<float> out;
    auto position = first;
    // n counts output frames and drives the envelopes, while position walks the stored frames.
    // They part as soon as a loop jumps back, so the time must come from n.
    for (juce::int64 n = 0; n < limit; ++n)
    {
        // Comes before the end test because a loop may end exactly where the sample does; the
        // other way round, the hit would stop there instead of looping.
        if (p.loopMode != 0 && position >= loopLast)
            position = loopFirst + (position - loopLast);
        if (position >= last)
            break;
        const auto t = (double) n / rate;
        const auto gain = volumeGain (p.volume, volHold, volDecay, t);
        // The gain is also 0 during the delay and on the first attack frame, where t equals the
        // delay. Without the time test a hit with an attack would end before its first frame.
        if (gain <= 0.0 && t > p.volume.delay)
            break; // the envelope has closed
        double x = (double) data[(size_t) position] / 8388608.0;
        if (filtered)
        {
            // True at n = 0, so the coefficients are set before the first frame is filtered.
            if (n % cutoffEvery == 0)
                setCutoff (t);
            const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            x = y;
        }
        // The envelope is applied after the filter, so the filter state follows the full-level
        // signal.
        out.push_back ((float) (x * gain));
        ++position;
    }
    return out;
}

std::vector<float> SoundFont::frames (const SoundFontSample& sample) const
{
    std::vector<float> out;
    // Dividing by 2 to the 23rd maps the 24-bit range to -1 up to just below 1. The second
    // condition stops at the end of the data if a sample reaches past it.
    for (auto i = sample.start; i < sample.end && i < data.size(); ++i)
        out.push_back ((float) data[i] / 8388608.0f);
    return out;
}

// Throws std::runtime_error on the first damaged or unsupported item and returns no partial font.
// With a selection, zones of other presets are not examined, but each sample header still is.
SoundFont readSoundFont (const void* bytes, size_t size, const juce::String& name, std::optional<SoundFontSelection> only)
{
    const Reader r { static_cast<const juce::uint8*> (bytes), size, name };
    // The size test comes first so that the tag tests have twelve bytes to read.
    if (size < 12 || ! r.tagIs (0, "RIFF") || ! r.tagIs (8, "sfbk"))
        r.fail ("not a SoundFont 2 file (no RIFF sfbk header)");
    // Bytes after the RIFF chunk are ignored. In a file cut short, the size wins and the chunk
    // that no longer fits is reported.
    const auto riffEnd = std::min (size, (size_t) r.u32 (4) + 8);

    const auto top = r.chunks (12, riffEnd);
    if (top.count ("sdta") == 0 || top.count ("pdta") == 0)
        r.fail ("no sdta or pdta list");
    const auto sdta = r.chunks (top.at ("sdta").offset, top.at ("sdta").offset + top.at ("sdta").size);
    const auto pdta = r.chunks (top.at ("pdta").offset, top.at ("pdta").offset + top.at ("pdta").size);

    SoundFont font;
    if (sdta.count ("smpl") == 0)
        r.fail ("no smpl chunk");
    const auto smpl = sdta.at ("smpl");
    const auto frames = smpl.size / 2;
    // The extra low bytes are used when there is one for each frame; a shorter chunk is ignored
    // and the samples are read as 16-bit.
    const Reader::Chunk* sm24 = sdta.count ("sm24") != 0 && sdta.at ("sm24").size >= frames ? &sdta.at ("sm24") : nullptr;
    // Both depths end up on the 24-bit scale: a 16-bit 16384 becomes 4194304, half of full scale.
    // The low byte is unsigned, so -1 with a low byte of 128 gives -256 + 128 = -128.
    auto frameAt = [&] (size_t i) {
        return (juce::int32) (juce::int16) r.u16 (smpl.offset + 2 * i) * 256 + (sm24 != nullptr ? r.data[sm24->offset + i] : 0);
    };

    // Returns the offset and record count of a table after checking that it holds whole records.
    // The later reads by index depend on this.
    auto records = [&] (const char* tag, size_t recordSize, size_t minimum) {
        if (pdta.count (tag) == 0)
            r.fail (juce::String ("no ") + tag + " chunk");
        const auto chunk = pdta.at (tag);
        if (chunk.size % recordSize != 0 || chunk.size / recordSize < minimum)
            r.fail (juce::String (tag) + " chunk is damaged (" + juce::String ((juce::int64) chunk.size) + " bytes)");
        return std::make_pair (chunk.offset, chunk.size / recordSize);
    };
    // Each table ends in a closing record. Presets, instruments and samples need at least one real
    // record before it, hence the minimum of 2.
    const auto [phdr, presetCount] = records ("phdr", 38, 2);
    const auto [pbag, pbagCount] = records ("pbag", 4, 1);
    const auto [pmod, pmodCount] = records ("pmod", 10, 1);
    const auto [pgen, pgenCount] = records ("pgen", 4, 1);
    const auto [inst, instCount] = records ("inst", 22, 2);
    const auto [ibag, ibagCount] = records ("ibag", 4, 1);
    const auto [imod, imodCount] = records ("imod", 10, 1);
    const auto [igen, igenCount] = records ("igen", 4, 1);
    const auto [shdr, sampleCount] = records ("shdr", 46, 2);

    // Stops before the closing record. The order is kept and no sample is left out, so a zone's
    // sample ID is directly an index into font.samples.
    for (size_t s = 0; s + 1 < sampleCount; ++s)
    {
        const auto at = shdr + 46 * s;
        SoundFontSample sample;
        sample.name = r.text (at, 20);
        sample.start = r.u32 (at + 20);
        sample.end = r.u32 (at + 24);
        sample.loopStart = r.u32 (at + 28);
        sample.loopEnd = r.u32 (at + 32);
        sample.sampleRate = (double) r.u32 (at + 36);
        sample.originalPitch = r.data[at + 40];
        // The correction is a signed byte: 0xFB means -5 cents.
        sample.pitchCorrection = (juce::int8) r.data[at + 41];
        const auto type = r.u16 (at + 44);
        sample.type = type & 0x7fff;
        if ((type & 0x8000) != 0)
            r.fail ("sample \"" + sample.name + "\" is in ROM");
        // An empty sample passes here and is refused later if a zone uses it. Loop points are not
        // tested here either, since they matter just to zones that loop.
        if (sample.end < sample.start || sample.end > frames || sample.sampleRate <= 0.0)
            r.fail ("sample \"" + sample.name + "\" has a damaged header");
        if (sample.sampleRate < minSoundFontSampleRate || sample.sampleRate > maxSoundFontSampleRate)
            r.fail ("sample \"" + sample.name + "\" has a sample rate of " + juce::String (r.u32 (at + 36)) + " Hz (the converter takes "
                    + juce::String ((int) minSoundFontSampleRate) + " to " + juce::String ((int) maxSoundFontSampleRate) + ")");
        font.samples.push_back (sample);
    }

    // The zones of a preset or instrument: bag indices, then generators, the global zone first
    // when its last generator is not the one that ends a local zone.
    auto zonesOf = [&] (size_t bagBegin, size_t bagEnd, size_t bags, size_t gens, size_t genCount, size_t bagCount, size_t mods,
                        size_t modCount, int terminal, const juce::String& owner, std::optional<Zone>& global) {
        std::vector<Zone> local;
        // bagEnd must itself be a valid record, because each bag finds its end in the start
        // indices of the one after it.
        if (bagEnd < bagBegin || bagEnd >= bagCount)
            r.fail (owner + ": damaged zone list");
        for (auto b = bagBegin; b < bagEnd; ++b)
        {
            const auto first = (size_t) r.u16 (bags + 4 * b), last = (size_t) r.u16 (bags + 4 * (b + 1));
            if (last < first || last > genCount)
                r.fail (owner + ": damaged generator list");
            Zone zone;
            const auto firstMod = (size_t) r.u16 (bags + 4 * b + 2), lastMod = (size_t) r.u16 (bags + 4 * (b + 1) + 2);
            if (lastMod < firstMod || lastMod > modCount)
                r.fail (owner + ": damaged modulator list");
            for (auto m = firstMod; m < lastMod; ++m)
            {
                const auto at = mods + 10 * m;
                zone.modulators.push_back ({ r.u16 (at), r.u16 (at + 2), (juce::int16) r.u16 (at + 4), r.u16 (at + 6), r.u16 (at + 8) });
            }
            // A generator given twice in one zone keeps its last value, as each write replaces the
            // one before.
            for (auto g = first; g < last; ++g)
            {
                const int op = r.u16 (gens + 4 * g);
                if (op >= generatorCount)
                    r.fail (owner + ": generator " + juce::String (op) + " is not a SoundFont 2.01 generator");
                // Ranges pack the low bound in the low byte and the high bound in the high byte,
                // so they are read unsigned; the other amounts can be negative.
                zone.values[(size_t) op] = (op == keyRange || op == velRange) ? (int) r.u16 (gens + 4 * g + 2)
                                                                              : (int) (juce::int16) r.u16 (gens + 4 * g + 2);
                if (! isModelled (op) && ! isIgnorable (op) && ! (isDepthOnlyAtZero (op) && zone.values[(size_t) op] == 0))
                    r.fail (owner + ": generator " + generatorName (op) + " (" + juce::String (op) + ") is not modelled");
                zone.set[(size_t) op] = true;
            }
            // The terminal generator links a zone to its instrument or sample. Without it, the
            // first zone becomes the global one and any later zone is dropped.
            const auto hasTerminal = zone.set[(size_t) terminal];
            if (! hasTerminal && b == bagBegin)
                global = zone;
            else if (hasTerminal)
                local.push_back (zone);
        }
        return local;
    };

    // A local value wins over the global one, and that over the base. Modulators are joined
    // instead of replaced, so those of both levels are tested for an effect.
    auto overlay = [] (Zone base, const std::optional<Zone>& global, const Zone& local) {
        for (size_t g = 0; g < (size_t) generatorCount; ++g)
            if (local.set[g])
                base.values[g] = local.values[g];
            else if (global && global->set[g])
                base.values[g] = global->values[g];
        base.modulators = local.modulators;
        if (global)
            base.modulators.insert (base.modulators.end(), global->modulators.begin(), global->modulators.end());
        return base;
    };

    // The base for instrument zones, whose values are absolute. Preset zones start from zeros,
    // because a generator they leave out must add nothing to the sum.
    Zone none;
    none.values = defaults();
    Zone zeros; // preset generators add to the instrument's; ranges start open

    zeros.values[keyRange] = 127 << 8;
    zeros.values[velRange] = 127 << 8;
    zeros.values[instrument] = -1;

    for (size_t p = 0; p + 1 < presetCount; ++p)
    {
        const auto at = phdr + 38 * p;
        SoundFontPreset preset;
        preset.name = r.text (at, 20);
        preset.program = r.u16 (at + 20);
        preset.bank = r.u16 (at + 22);
        // Skipping before the zones are read keeps an unsupported preset from blocking the chosen
        // one. A selection that matches nothing gives a font without presets or data, not an
        // error.
        if (only && (only->bank != preset.bank || only->program != preset.program))
            continue;
        std::optional<Zone> presetGlobal;
        // The second bag index comes from the next preset's header. For the last preset that is
        // the closing record.
        const auto presetZones = zonesOf (r.u16 (at + 24), r.u16 (at + 38 + 24), pbag, pgen, pgenCount, pbagCount, pmod, pmodCount,
                                          instrument, "preset \"" + preset.name + "\"", presetGlobal);

        for (const auto& presetLocal : presetZones)
        {
            const auto pz = overlay (zeros, presetGlobal, presetLocal);
            const auto i = (size_t) pz.values[instrument];
            if (i + 1 >= instCount)
                r.fail ("preset \"" + preset.name + "\" names a missing instrument");
            const auto instAt = inst + 22 * i;
            const auto instName = r.text (instAt, 20);
            std::optional<Zone> instGlobal;
            const auto instZones = zonesOf (r.u16 (instAt + 20), r.u16 (instAt + 22 + 20), ibag, igen, igenCount, ibagCount, imod,
                                            imodCount, sampleID, "instrument \"" + instName + "\"", instGlobal);

            for (const auto& instLocal : instZones)
            {
                const auto iz = overlay (none, instGlobal, instLocal);
                // A negative ID becomes a huge index in this cast, so the one comparison below
                // catches it together with IDs that are too high.
                const auto s = (size_t) iz.values[sampleID];
                if (s >= font.samples.size())
                    r.fail ("instrument \"" + instName + "\" names a missing sample");

                SoundFontZone zone;
                // The zone sounds where both ranges agree: instrument keys 36 to 40 under preset
                // keys 38 to 127 leave 38 to 40.
                zone.keyLow = std::max (iz.values[keyRange] & 0xff, pz.values[keyRange] & 0xff);
                zone.keyHigh = std::min (iz.values[keyRange] >> 8, pz.values[keyRange] >> 8);
                zone.velocityLow = std::max (iz.values[velRange] & 0xff, pz.values[velRange] & 0xff);
                zone.velocityHigh = std::min (iz.values[velRange] >> 8, pz.values[velRange] >> 8);
                if (zone.keyLow > zone.keyHigh || zone.velocityLow > zone.velocityHigh)
                    continue; // the preset zone and the instrument zone do not meet

                const auto& sample = font.samples[s];
                zone.sample = s;
                zone.rootKey = iz.values[overridingRootKey] >= 0 ? iz.values[overridingRootKey] : sample.originalPitch;
                // Coarse tuning counts semitones: -1 with a fine tuning of 20 and a correction of
                // -5 gives -85 cents.
                zone.tuneCents = 100 * (iz.values[coarseTune] + pz.values[coarseTune]) + iz.values[fineTune]
                               + pz.values[fineTune] + sample.pitchCorrection;
                zone.attenuationDb = (iz.values[initialAttenuation] + pz.values[initialAttenuation]) / 10.0;
                // The unit is a tenth of a percent, with 500 for hard right: 250 gives 0.5. The
                // sum of both levels can pass the ends, hence the clamp.
                zone.pan = juce::jlimit (-1.0, 1.0, (iz.values[pan] + pz.values[pan]) / 500.0);
                zone.exclusiveClass = iz.values[exclusiveClass];
                zone.instrument = instName;
                if (iz.values[scaleTuning] + pz.values[scaleTuning] != 100 && zone.keyLow != zone.keyHigh)
                    r.fail ("instrument \"" + instName + "\": a scale tuning other than 100 cents a key is not modelled");

                // What shapes the hit: offsets and loop (instrument level only), envelopes and
                // filter (preset zones add to them).
                const auto both = [&] (int g) { return iz.values[(size_t) g] + pz.values[(size_t) g]; };
                auto& print = zone.print;
                // The coarse part counts blocks of 32768 frames, more than the 16-bit fine part
                // can reach: coarse 1 and fine 100 give 32868.
                print.startOffset = iz.values[startAddrsOffset] + 32768 * (juce::int64) iz.values[startAddrsCoarseOffset];
                print.endOffset = iz.values[endAddrsOffset] + 32768 * (juce::int64) iz.values[endAddrsCoarseOffset];
                print.loopStartOffset = iz.values[startloopAddrsOffset] + 32768 * (juce::int64) iz.values[startloopAddrsCoarseOffset];
                print.loopEndOffset = iz.values[endloopAddrsOffset] + 32768 * (juce::int64) iz.values[endloopAddrsCoarseOffset];
                // Modes 1 and 3 differ at a note-off, which a hit does not get, so print treats
                // both as a plain loop.
                print.loopMode = iz.values[sampleModes] & 3;
                if (print.loopMode == 2)
                    print.loopMode = 0; // "unused": no loop
                // The timecents are added before conversion, so a preset scales the instrument's
                // time: -1200 plus 1200 is 0, which turns 0.5 s into 1 s. Sustain is in tenths of
                // a dB below full level.
                print.volume = { secondsOf (both (delayVolEnv)), secondsOf (both (attackVolEnv)), secondsOf (both (holdVolEnv)),
                                 secondsOf (both (decayVolEnv)), juce::jlimit (0.0, 100.0, both (sustainVolEnv) / 10.0) };
                // The file gives this sustain as a drop in tenths of a percent, stored here as the
                // level that remains: 250 becomes 0.75.
                print.modulation = { secondsOf (both (delayModEnv)), secondsOf (both (attackModEnv)), secondsOf (both (holdModEnv)),
                                     secondsOf (both (decayModEnv)), 1.0 - juce::jlimit (0.0, 1.0, both (sustainModEnv) / 1000.0) };
                print.filterCents = juce::jlimit (1500, 13500, both (initialFilterFc));
                print.filterQDb = juce::jlimit (0.0, 96.0, both (initialFilterQ) / 10.0);
                print.modEnvToFilterCents = both (modEnvToFilterFc);
                print.keynumToVolHold = both (keynumToVolEnvHold);
                print.keynumToVolDecay = both (keynumToVolEnvDecay);
                print.keynumToModHold = both (keynumToModEnvHold);
                print.keynumToModDecay = both (keynumToModEnvDecay);

                // Print reads the data between these two positions without a bounds test, so
                // offsets may shorten the sample but not reach into its neighbours.
                const auto first = (juce::int64) sample.start + print.startOffset, last = (juce::int64) sample.end + print.endOffset;
                if (first < (juce::int64) sample.start || last > (juce::int64) sample.end || last <= first)
                    r.fail ("instrument \"" + instName + "\": its sample offsets point outside its sample");
                if (print.loopMode != 0)
                {
                    const auto loopFirst = (juce::int64) sample.loopStart + print.loopStartOffset;
                    const auto loopLast = (juce::int64) sample.loopEnd + print.loopEndOffset;
                    if (loopFirst < first || loopLast > last || loopLast <= loopFirst)
                        r.fail ("instrument \"" + instName + "\": its loop lies outside its sample");
                    // A looping hit does not reach the end of its sample; it ends when the decay
                    // gets to -100 dB. That needs a sustain of at least 100 dB down.
                    if (print.volume.sustain < 100.0)
                        r.fail ("instrument \"" + instName + "\": a loop held at a sustain level is not modelled (it never dies away)");
                }

                for (const auto& m : pz.modulators)
                    if (const auto why = modulatorEffect (m, zone.keyLow, zone.velocityHigh); why.isNotEmpty())
                        r.fail ("preset \"" + preset.name + "\": " + why);
                // A source driven by the key can be zero at one end of the range and not at the
                // other, so both ends are tried.
                for (const auto& m : iz.modulators)
                    for (const auto key : { zone.keyLow, zone.keyHigh })
                        if (const auto why = modulatorEffect (m, key, zone.velocityHigh); why.isNotEmpty())
                            r.fail ("instrument \"" + instName + "\": " + why);
                preset.zones.push_back (zone);
            }
        }
        font.presets.push_back (std::move (preset));
    }

    // The sample data: all of it, or for one preset only its zones' samples, packed.
    if (! only)
    {
        font.data.resize (frames);
        for (size_t i = 0; i < frames; ++i)
            font.data[i] = frameAt (i);
        return font;
    }
    // Marks samples by index so that one shared by several zones is copied once.
    std::vector<bool> used (font.samples.size(), false);
    for (const auto& preset : font.presets)
        for (const auto& zone : preset.zones)
            used[zone.sample] = true;
    for (size_t s = 0; s < font.samples.size(); ++s)
    {
        auto& sample = font.samples[s];
        // Taken before the copy, while the data size is still where this sample will begin. With
        // 300 frames packed, a sample at 1000 to 1500 gets offset -700 and moves to 300 to 800.
        const auto offset = (juce::int64) font.data.size() - (juce::int64) sample.start;
        if (used[s])
            for (auto i = sample.start; i < sample.end; ++i)
                font.data.push_back (frameAt (i));
        sample.start = (juce::uint32) ((juce::int64) sample.start + offset);
        // An unused sample becomes empty but keeps its place in the list, so the indices held by
        // the zones stay right.
        sample.end = used[s] ? (juce::uint32) font.data.size() : sample.start;
        // The header's loop points may lie before the sample's start. The clamp keeps a negative
        // result from wrapping to a huge unsigned position.
        sample.loopStart = (juce::uint32) juce::jmax ((juce::int64) 0, (juce::int64) sample.loopStart + offset);
        sample.loopEnd = (juce::uint32) juce::jmax ((juce::int64) 0, (juce::int64) sample.loopEnd + offset);
    }
    return font;
}

SoundFont readSoundFont (const juce::File& file, std::optional<SoundFontSelection> only)
{
    // Holds the whole file until the parse returns, which is as long as the reader needs the
    // bytes.
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        throw std::runtime_error (("cannot read " + file.getFullPathName()).toStdString());
    return readSoundFont (block.getData(), block.getSize(), file.getFullPathName(), only);
}
} // namespace kitconvert
