#include "kitconvert/SoundFont.h"

#include <algorithm>
#include <array>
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
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    modLfoToPitch = 5,
    vibLfoToPitch = 6,
    modEnvToPitch = 7,
    modLfoToFilterFc = 10,
    modEnvToFilterFc = 11,
    endAddrsCoarseOffset = 12,
    modLfoToVolume = 13,
    chorusEffectsSend = 15,
    reverbEffectsSend = 16,
    pan = 17,
    releaseModEnv = 30,
    releaseVolEnv = 38,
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
    generatorCount = 61
};

bool isModelled (int g)
{
    switch (g)
    {
        case startAddrsOffset:
        case endAddrsOffset:
        case startAddrsCoarseOffset:
        case endAddrsCoarseOffset:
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

// Harmless for a hit that always plays to its end: what only a note-off or a loop reaches, the
// font's effect sends (the plug-in has its own room), and the timings of modulation sources whose
// destinations are rejected when used.
bool isIgnorable (int g)
{
    return g == releaseModEnv || g == releaseVolEnv || g == chorusEffectsSend || g == reverbEffectsSend
        || g == startloopAddrsOffset || g == endloopAddrsOffset || g == startloopAddrsCoarseOffset
        || g == endloopAddrsCoarseOffset || (g >= 21 && g <= 29) || g == 31 || g == 32;
}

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
    std::array<int, generatorCount> values {};
    values[keyRange] = 127 << 8; // lo 0, hi 127
    values[velRange] = 127 << 8;
    values[scaleTuning] = 100;
    values[overridingRootKey] = -1;
    values[instrument] = -1;
    values[sampleID] = -1;
    return values;
}

struct Reader
{
    const juce::uint8* data;
    size_t size;
    juce::String name;

    [[noreturn]] void fail (const juce::String& why) const
    {
        throw std::runtime_error ((name + ": " + why).toStdString());
    }

    juce::uint32 u32 (size_t at) const { return juce::ByteOrder::littleEndianInt (data + at); }
    juce::uint16 u16 (size_t at) const { return juce::ByteOrder::littleEndianShort (data + at); }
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
        std::map<juce::String, Chunk> found;
        for (auto at = begin; at < end;)
        {
            if (at + 8 > end)
                fail ("chunk header cut off at byte " + juce::String ((juce::int64) at));
            const auto length = (size_t) u32 (at + 4);
            if (length > end - at - 8)
                fail ("chunk \"" + text (at, 4) + "\" runs past the end of its list");
            if (tagIs (at, "LIST") && length >= 4)
                found[text (at + 8, 4)] = { at + 12, length - 4 };
            else
                found[text (at, 4)] = { at + 8, length };
            at += 8 + length + (length & 1);
        }
        return found;
    }
};

struct Zone
{
    std::array<int, generatorCount> values {};
    std::array<bool, generatorCount> set {};
};
} // namespace

const SoundFontPreset* SoundFont::findPreset (int bank, int program) const
{
    for (const auto& preset : presets)
        if (preset.bank == bank && preset.program == program)
            return &preset;
    return nullptr;
}

std::vector<float> SoundFont::frames (const SoundFontSample& sample) const
{
    std::vector<float> out;
    for (auto i = sample.start; i < sample.end && i < data.size(); ++i)
        out.push_back ((float) data[i] / 8388608.0f);
    return out;
}

SoundFont readSoundFont (const void* bytes, size_t size, const juce::String& name)
{
    const Reader r { static_cast<const juce::uint8*> (bytes), size, name };
    if (size < 12 || ! r.tagIs (0, "RIFF") || ! r.tagIs (8, "sfbk"))
        r.fail ("not a SoundFont 2 file (no RIFF sfbk header)");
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
    font.data.resize (frames);
    const Reader::Chunk* sm24 = sdta.count ("sm24") != 0 && sdta.at ("sm24").size >= frames ? &sdta.at ("sm24") : nullptr;
    for (size_t i = 0; i < frames; ++i)
        font.data[i] = (juce::int32) (juce::int16) r.u16 (smpl.offset + 2 * i) * 256 + (sm24 != nullptr ? r.data[sm24->offset + i] : 0);

    auto records = [&] (const char* tag, size_t recordSize, size_t minimum) {
        if (pdta.count (tag) == 0)
            r.fail (juce::String ("no ") + tag + " chunk");
        const auto chunk = pdta.at (tag);
        if (chunk.size % recordSize != 0 || chunk.size / recordSize < minimum)
            r.fail (juce::String (tag) + " chunk is damaged (" + juce::String ((juce::int64) chunk.size) + " bytes)");
        return std::make_pair (chunk.offset, chunk.size / recordSize);
    };
    const auto [phdr, presetCount] = records ("phdr", 38, 2);
    const auto [pbag, pbagCount] = records ("pbag", 4, 1);
    const auto [pmod, pmodCount] = records ("pmod", 10, 1);
    const auto [pgen, pgenCount] = records ("pgen", 4, 1);
    const auto [inst, instCount] = records ("inst", 22, 2);
    const auto [ibag, ibagCount] = records ("ibag", 4, 1);
    const auto [imod, imodCount] = records ("imod", 10, 1);
    const auto [igen, igenCount] = records ("igen", 4, 1);
    const auto [shdr, sampleCount] = records ("shdr", 46, 2);
    if (pmodCount > 1 || imodCount > 1)
        r.fail ("modulators are not modelled (" + juce::String ((int) (pmodCount + imodCount - 2)) + " in the font)");

    for (size_t s = 0; s + 1 < sampleCount; ++s)
    {
        const auto at = shdr + 46 * s;
        SoundFontSample sample;
        sample.name = r.text (at, 20);
        sample.start = r.u32 (at + 20);
        sample.end = r.u32 (at + 24);
        sample.sampleRate = (double) r.u32 (at + 36);
        sample.originalPitch = r.data[at + 40];
        sample.pitchCorrection = (juce::int8) r.data[at + 41];
        const auto type = r.u16 (at + 44);
        if ((type & 0x8000) != 0)
            r.fail ("sample \"" + sample.name + "\" is in ROM");
        if (sample.end < sample.start || sample.end > frames || sample.sampleRate <= 0.0)
            r.fail ("sample \"" + sample.name + "\" has a damaged header");
        if (sample.sampleRate < minSoundFontSampleRate || sample.sampleRate > maxSoundFontSampleRate)
            r.fail ("sample \"" + sample.name + "\" has a sample rate of " + juce::String (r.u32 (at + 36)) + " Hz (the converter takes "
                    + juce::String ((int) minSoundFontSampleRate) + " to " + juce::String ((int) maxSoundFontSampleRate) + ")");
        font.samples.push_back (sample);
    }

    // The zones of a preset or instrument: bag indices, then generators, the global zone first
    // when its last generator is not the one that ends a local zone.
    auto zonesOf = [&] (size_t bagBegin, size_t bagEnd, size_t bags, size_t gens, size_t genCount, size_t bagCount,
                        int terminal, const juce::String& owner, std::optional<Zone>& global) {
        std::vector<Zone> local;
        if (bagEnd < bagBegin || bagEnd >= bagCount)
            r.fail (owner + ": damaged zone list");
        for (auto b = bagBegin; b < bagEnd; ++b)
        {
            const auto first = (size_t) r.u16 (bags + 4 * b), last = (size_t) r.u16 (bags + 4 * (b + 1));
            if (last < first || last > genCount)
                r.fail (owner + ": damaged generator list");
            Zone zone;
            for (auto g = first; g < last; ++g)
            {
                const int op = r.u16 (gens + 4 * g);
                if (op >= generatorCount)
                    r.fail (owner + ": generator " + juce::String (op) + " is not a SoundFont 2.01 generator");
                if (! isModelled (op) && ! isIgnorable (op))
                    r.fail (owner + ": generator " + generatorName (op) + " (" + juce::String (op) + ") is not modelled");
                zone.values[(size_t) op] = (op == keyRange || op == velRange) ? (int) r.u16 (gens + 4 * g + 2)
                                                                              : (int) (juce::int16) r.u16 (gens + 4 * g + 2);
                zone.set[(size_t) op] = true;
            }
            const auto hasTerminal = zone.set[(size_t) terminal];
            if (! hasTerminal && b == bagBegin)
                global = zone;
            else if (hasTerminal)
                local.push_back (zone);
        }
        return local;
    };

    auto overlay = [] (Zone base, const std::optional<Zone>& global, const Zone& local) {
        for (size_t g = 0; g < (size_t) generatorCount; ++g)
            if (local.set[g])
                base.values[g] = local.values[g];
            else if (global && global->set[g])
                base.values[g] = global->values[g];
        return base;
    };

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
        std::optional<Zone> presetGlobal;
        const auto presetZones = zonesOf (r.u16 (at + 24), r.u16 (at + 38 + 24), pbag, pgen, pgenCount, pbagCount,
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
            const auto instZones = zonesOf (r.u16 (instAt + 20), r.u16 (instAt + 22 + 20), ibag, igen, igenCount, ibagCount,
                                            sampleID, "instrument \"" + instName + "\"", instGlobal);

            for (const auto& instLocal : instZones)
            {
                const auto iz = overlay (none, instGlobal, instLocal);
                const auto s = (size_t) iz.values[sampleID];
                if (s >= font.samples.size())
                    r.fail ("instrument \"" + instName + "\" names a missing sample");
                if (iz.values[sampleModes] != 0 || pz.values[sampleModes] != 0)
                    r.fail ("instrument \"" + instName + "\": looped samples are not modelled");

                SoundFontZone zone;
                zone.keyLow = std::max (iz.values[keyRange] & 0xff, pz.values[keyRange] & 0xff);
                zone.keyHigh = std::min (iz.values[keyRange] >> 8, pz.values[keyRange] >> 8);
                zone.velocityLow = std::max (iz.values[velRange] & 0xff, pz.values[velRange] & 0xff);
                zone.velocityHigh = std::min (iz.values[velRange] >> 8, pz.values[velRange] >> 8);
                if (zone.keyLow > zone.keyHigh || zone.velocityLow > zone.velocityHigh)
                    continue; // the preset zone and the instrument zone do not meet

                const auto& sample = font.samples[s];
                zone.sample = s;
                zone.rootKey = iz.values[overridingRootKey] >= 0 ? iz.values[overridingRootKey] : sample.originalPitch;
                zone.tuneCents = 100 * (iz.values[coarseTune] + pz.values[coarseTune]) + iz.values[fineTune]
                               + pz.values[fineTune] + sample.pitchCorrection;
                zone.attenuationDb = (iz.values[initialAttenuation] + pz.values[initialAttenuation]) / 10.0;
                zone.pan = juce::jlimit (-1.0, 1.0, (iz.values[pan] + pz.values[pan]) / 500.0);
                zone.exclusiveClass = iz.values[exclusiveClass];
                zone.instrument = instName;
                if (iz.values[scaleTuning] + pz.values[scaleTuning] != 100 && zone.keyLow != zone.keyHigh)
                    r.fail ("instrument \"" + instName + "\": a scale tuning other than 100 cents a key is not modelled");
                if (iz.values[startAddrsOffset] != 0 || iz.values[endAddrsOffset] != 0 || iz.values[startAddrsCoarseOffset] != 0
                    || iz.values[endAddrsCoarseOffset] != 0)
                    r.fail ("instrument \"" + instName + "\": sample address offsets are not modelled");
                preset.zones.push_back (zone);
            }
        }
        font.presets.push_back (std::move (preset));
    }
    return font;
}

SoundFont readSoundFont (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        throw std::runtime_error (("cannot read " + file.getFullPathName()).toStdString());
    return readSoundFont (block.getData(), block.getSize(), file.getFullPathName());
}
} // namespace kitconvert
