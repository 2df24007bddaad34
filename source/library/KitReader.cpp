#include "library/KitReader.h"

#include "core/StrictJson.h"
#include "library/KitCatalog.h"
#include "library/LibraryConfig.h"
#include "library/SampleDecoding.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace rbl
{
namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

// Text is read as the framework reads a number from text, but without wrapping huge exponents.
double readNumber (const juce::var& value, double nanResult)
{
    const auto number = value.isString() ? readNumberPrefix (value.toString()) : (double) value;
    return std::isnan (number) ? nanResult : number;
}

// A "nan" text would otherwise reach the gains as not-a-number; it reads like an absent key.
double readNumber (const juce::var& value)
{
    return readNumber (value, 0.0);
}

// Integer keys drop the fraction; values beyond the int range saturate instead of wrapping
// around into a valid note or velocity.
int readInteger (const juce::var& value)
{
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();

    if (value.isInt() || value.isInt64())
        return (int) juce::jlimit<juce::int64> (lowest, highest, (juce::int64) value);

    const auto number = readNumber (value, std::numeric_limits<double>::quiet_NaN());

    if (std::isnan (number))
        return 0;

    return (int) juce::jlimit ((double) lowest, (double) highest, std::trunc (number));
}

struct ManifestKeys
{
    const juce::Identifier formatVersion { "formatVersion" }, id { "id" }, loudnessProfile { "loudnessProfile" },
        contentVersion { "contentVersion" }, headroomDb { "headroomDb" }, velocityMode { "velocityMode" },
        regions { "regions" }, file { "file" }, note { "note" }, lo { "lo" }, hi { "hi" }, rr { "rr" },
        choke { "choke" }, offset { "offset" }, gainDb { "gainDb" }, pan { "pan" }, pitchCents { "pitchCents" };
};

// juce::File::isAChildOf without its recursion: JUCE climbs one parent per call and never stops
// on a path it cannot split further (such as "~name..." for a user that does not exist), so a
// crafted "file" text could overflow the stack. Same answer for every path that climbs.
bool isInsideFolder (const juce::File& file, const juce::File& folder)
{
    const auto folderLength = folder.getFullPathName().length();

    if (folderLength == 0)
        return false;

    for (auto current = file;;)
    {
        const auto parent = current.getParentDirectory();

        if (parent == folder)
            return true;

        if (folderLength >= parent.getFullPathName().length()
            || parent.getFullPathName().length() >= current.getFullPathName().length())
            return false;

        current = parent;
    }
}

// The manifest as JSON, or void when it is missing, too large or not JSON. Only the keys the kit
// reader knows are kept.
juce::var readManifest (const juce::File& file, const ManifestKeys& keys)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() > (juce::int64) maxManifestBytes)
        return {};

    juce::MemoryBlock text;
    in.readIntoMemoryBlock (text);

    std::vector<std::string> known;
    for (const auto* id : { &keys.formatVersion, &keys.id, &keys.loudnessProfile, &keys.contentVersion, &keys.headroomDb,
                            &keys.velocityMode, &keys.regions, &keys.file, &keys.note, &keys.lo, &keys.hi, &keys.rr,
                            &keys.choke, &keys.offset, &keys.gainDb, &keys.pan, &keys.pitchCents })
        known.push_back (id->toString().toStdString());

    JsonLimits limits;
    limits.maxBytes = maxManifestBytes;

    juce::var manifest;
    parseStrictJson (static_cast<const char*> (text.getData()), text.getSize(), manifest, known, limits);
    return manifest;
}

// FLAC and WAV go through the kit's own bounded readers; any other format a caller added goes
// through JUCE.
class SampleSource
{
public:
    SampleSource (juce::AudioFormatManager& extraFormats, const juce::File& file, const StopCheck& stop)
    {
        if ((own = openSampleFile (file, stop)) != nullptr)
            header = own->getHeader();
        else if (extraFormats.getNumKnownFormats() > 0 && (other.reset (extraFormats.createReaderFor (file)), other != nullptr))
            header = { other->sampleRate, other->lengthInSamples, (int) other->numChannels };
    }

    bool isOpen() const noexcept { return own != nullptr || other != nullptr; }

    bool read (juce::AudioBuffer<float>& dest, const StopCheck& stop)
    {
        if (own != nullptr)
            return own->read (dest, stop);

        return other->read (&dest, 0, (int) header.length, 0, true, true);
    }

    SampleHeader header;

private:
    std::unique_ptr<SampleFileReader> own;
    std::unique_ptr<juce::AudioFormatReader> other;
};

std::unique_ptr<DecodedSample> decodeSample (juce::AudioFormatManager& extraFormats,
                                             const juce::File& file,
                                             const juce::String& fileText,
                                             juce::int64& decodedBytes,
                                             const StopCheck& stop)
{
    SampleSource source (extraFormats, file, stop);
    const auto& header = source.header;

    if (! source.isOpen()
        || header.length < 1
        || (double) header.length > header.sampleRate * maxSampleSeconds
        || header.numChannels < 1
        || header.numChannels > maxSampleChannels)
        fail ("Cannot decode sample: " + fileText);

    const auto length = header.length;
    const auto numChannels = header.numChannels;
    const auto bytes = (length + 2) * numChannels * (juce::int64) sizeof (float);

    // One file over the limit on its own is never allocated: a crafted header could ask for more
    // frames than a buffer can even hold.
    if (bytes > maxKitDecodedBytes)
        fail ("Kit exceeds 1 GiB decoded limit");

    auto sample = std::make_unique<DecodedSample>();
    sample->sampleRate = header.sampleRate;
    // Zeroed: frames a damaged file does not hold, and the two after the last, stay silent.
    const auto frames = (int) length + 2;

    if (auto memory = SampleMemory::allocate ((std::size_t) bytes))
    {
        float* channels[maxSampleChannels] = { memory->data(), memory->data() + frames };
        sample->buffer = juce::AudioBuffer<float> (channels, numChannels, frames);
        sample->memory = std::move (memory);
    }
    else
    {
        sample->buffer.setSize (numChannels, frames, false, true);
    }

    if (! source.read (sample->buffer, stop))
        fail ("Sample read failed: " + fileText);

    decodedBytes += bytes;

    if (decodedBytes > maxKitDecodedBytes)
        fail ("Kit exceeds 1 GiB decoded limit");

    return sample;
}
} // namespace

std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const StopCheck& stop)
{
    return readKit (contentFolder, kitIndex, {}, stop);
}

std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const AddSampleFormats& addFormats,
                                  const StopCheck& stop)
{
    const ManifestKeys keys;
    const juce::String identity (KitCatalog::identity (kitIndex));
    const auto kitFolder = contentFolder.getChildFile (identity);
    const auto manifest = readManifest (kitFolder.getChildFile ("kit.json"), keys);

    if (manifest.getDynamicObject() == nullptr
        || readInteger (manifest[keys.formatVersion]) != manifestFormatVersion
        || manifest[keys.id].toString() != identity)
        fail ("Content missing or incompatible: " + kitFolder.getFullPathName());

    if (manifest[keys.loudnessProfile].toString() != libraryLoudnessProfile
        || manifest[keys.contentVersion].toString() != libraryContentVersion)
        fail ("Library needs the current Live loudness update: " + kitFolder.getFullPathName());

    const auto* regions = manifest[keys.regions].getArray();

    if (regions == nullptr || regions->isEmpty() || regions->size() > maxKitRegions)
        fail ("Invalid kit region list");

    auto kit = std::make_unique<DrumKit>();
    kit->kitIndex = kitIndex;

    juce::AudioFormatManager formats;

    if (addFormats != nullptr)
        addFormats (formats);

    // Regions naming the same "file" text share one decoded sample.
    std::unordered_map<juce::String, const DecodedSample*> samplesByFileText;

    const auto headroomGain = juce::Decibels::decibelsToGain ((float) readNumber (manifest[keys.headroomDb]));
    const auto normalizedVelocity = manifest[keys.velocityMode].toString() == "normalized";

    if (identity == "live.studio" && ! normalizedVelocity)
        fail ("Live Studio library needs the current content update");

    for (const auto& entry : *regions)
    {
        const auto fileText = entry[keys.file].toString();
        const auto file = kitFolder.getChildFile (fileText);

        if (! isInsideFolder (file, kitFolder))
            fail ("Sample path outside kit");

        auto& sample = samplesByFileText[fileText];

        if (sample == nullptr)
        {
            kit->samples.push_back (decodeSample (formats, file, fileText, kit->decodedBytes, stop));
            sample = kit->samples.back().get();
        }

        const auto note = readInteger (entry[keys.note]);
        const auto lo = readInteger (entry[keys.lo]);
        const auto hi = readInteger (entry[keys.hi]);
        const auto rr = readInteger (entry[keys.rr]);

        if (note < 0 || note >= DrumKit::numNotes || lo < 1 || hi > 127 || hi < lo || rr < 1 || rr > 64)
            fail ("Invalid note/velocity/sequence");

        const auto gainDb = juce::jlimit (-60.0f, 12.0f, (float) readNumber (entry[keys.gainDb]));
        const auto pan = juce::jlimit (-1.0f, 1.0f, (float) readNumber (entry[keys.pan]));
        const auto pitchCents = juce::jlimit (-2400.0, 2400.0, readNumber (entry[keys.pitchCents]));

        KitRegion region;
        region.sample = sample;
        region.velocityLow = lo;
        region.velocityHigh = hi;
        region.sequence = rr;
        region.chokeGroup = readInteger (entry[keys.choke]);
        region.startOffset = juce::jmax (0, readInteger (entry[keys.offset]));
        region.gain = juce::Decibels::decibelsToGain (gainDb) * headroomGain;
        region.panLeft = std::sqrt (1.0f - juce::jmax (pan, 0.0f));
        region.panRight = std::sqrt (1.0f + juce::jmin (pan, 0.0f));
        region.pitchRatio = std::pow (2.0, pitchCents / 1200.0);
        region.normalizedVelocity = normalizedVelocity;

        kit->regionsByNote[(size_t) note].push_back (region);
    }

    return kit;
}
} // namespace rbl
