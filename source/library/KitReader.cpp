#include "library/KitReader.h"

#include "core/StrictJson.h"
#include "library/BackgroundThreads.h"
#include "library/KitCatalog.h"
#include "library/LibraryConfig.h"
#include "library/RegularFile.h"
#include "library/SampleDecoding.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Plain strings, not juce::Identifiers: each of those takes JUCE's process-wide string-pool lock.
struct ManifestKeys
{
    const std::string_view formatVersion { "formatVersion" }, id { "id" }, loudnessProfile { "loudnessProfile" },
        contentVersion { "contentVersion" }, headroomDb { "headroomDb" }, velocityMode { "velocityMode" },
        regions { "regions" }, file { "file" }, note { "note" }, lo { "lo" }, hi { "hi" }, rr { "rr" },
        choke { "choke" }, chokes { "chokes" }, offset { "offset" }, gainDb { "gainDb" }, pan { "pan" }, pitchCents { "pitchCents" };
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
    const auto bytes = readRegularFile (file, maxManifestBytes);

    if (! bytes.has_value())
        return {};

    const auto& text = *bytes;

    std::vector<std::string> known;
    for (const auto* id : { &keys.formatVersion, &keys.id, &keys.loudnessProfile, &keys.contentVersion, &keys.headroomDb,
                            &keys.velocityMode, &keys.regions, &keys.file, &keys.note, &keys.lo, &keys.hi, &keys.rr,
                            &keys.choke, &keys.chokes, &keys.offset, &keys.gainDb, &keys.pan, &keys.pitchCents })
        known.emplace_back (*id);

    JsonLimits limits;
    limits.maxBytes = maxManifestBytes;

    juce::var manifest;
    parseStrictJson (static_cast<const char*> (text.getData()), text.getSize(), manifest, known, limits);
    return manifest;
}

// Asked with a file's decoded size before its buffer is allocated; false leaves the file undecoded.
using MayHold = std::function<bool (juce::int64)>;

// Zeroed buffers for a kit's samples below SampleMemory's minimum, cut one after another out of
// shared blocks [both reading threads]: a mapping and a fault per page for each small sample cost
// more than decoding it. Each sample holds its block; the pages a sample needs are brought in at
// once.
class SmallSamples
{
public:
    struct Piece
    {
        std::shared_ptr<SampleMemory> block;
        float* frames = nullptr;
    };

    // An empty piece where no block can be had: the caller uses the heap.
    Piece cut (std::size_t bytes)
    {
        bytes = (bytes + alignment - 1) & ~(alignment - 1);
        Piece piece;

        {
            const std::lock_guard<std::mutex> l (mutex);

            if (current == nullptr || used + bytes > blockBytes)
            {
                current = SampleMemory::reserve (blockBytes);
                used = 0;

                if (current == nullptr)
                    return {};
            }

            piece.block = current;
            piece.frames = current->data() + used / sizeof (float);
            used += bytes;
        }

        SampleMemory::populate (piece.frames, bytes);
        return piece;
    }

private:
    static constexpr std::size_t blockBytes = 4 << 20, alignment = 64;
    static_assert (SampleMemory::minimumBytes <= blockBytes);

    std::mutex mutex;
    std::shared_ptr<SampleMemory> current;
    std::size_t used = 0;
};

// A zeroed buffer of the given size: a block of its own for a large sample, a piece of a shared
// block for a small one, else the heap.
void allocateFrames (DecodedSample& sample, SmallSamples& smallSamples, int numChannels, int frames)
{
    const auto bytes = (std::size_t) frames * (std::size_t) numChannels * sizeof (float);

    if (auto memory = SampleMemory::allocate (bytes))
    {
        float* channels[maxSampleChannels] = { memory->data(), memory->data() + frames };
        sample.buffer = juce::AudioBuffer<float> (channels, numChannels, frames);
        sample.memory = std::move (memory);
    }
    else if (auto piece = bytes < SampleMemory::minimumBytes ? smallSamples.cut (bytes) : SmallSamples::Piece {};
             piece.frames != nullptr)
    {
        float* channels[maxSampleChannels] = { piece.frames, piece.frames + frames };
        sample.buffer = juce::AudioBuffer<float> (channels, numChannels, frames);
        sample.memory = std::move (piece.block);
    }
    else
    {
        sample.buffer.setSize (numChannels, frames, false, true);
    }
}

// One sample file into a buffer of its own. The limit of one file is checked here, the kit's
// total by the caller in file order. bytes is set before the buffer is allocated. Null when
// mayHold refuses.
std::unique_ptr<DecodedSample> decodeFile (SmallSamples& smallSamples,
                                           const juce::File& file,
                                           const juce::String& fileText,
                                           const StopCheck& stop,
                                           juce::int64& bytesOut,
                                           const MayHold& mayHold)
{
    const auto source = openSampleFile (file, stop);

    if (source == nullptr)
        fail ("Cannot decode sample: " + fileText);

    const auto& header = source->getHeader();

    if (header.length < 1
        || header.length < 1
        || (double) header.length > header.sampleRate * maxSampleSeconds
        || header.numChannels < 1
        || header.numChannels > maxSampleChannels)
        fail ("Cannot decode sample: " + fileText);

    const auto numChannels = header.numChannels;
    const auto bytesFor = [numChannels] (juce::int64 frames) { return (frames + 2) * numChannels * (juce::int64) sizeof (float); };

    // One file over the limit on its own is never allocated: a crafted header could ask for more
    // frames than a buffer can even hold.
    if (bytesFor (header.length) > maxKitDecodedBytes)
        fail ("Kit exceeds 1 GiB decoded limit");

    // Room for what the file can hold, not for what it states.
    const auto bytes = bytesFor (header.framesAtMost);

    if (mayHold != nullptr && ! mayHold (bytes))
        return nullptr;

    bytesOut = bytes;
    auto sample = std::make_unique<DecodedSample>();
    sample->sampleRate = header.sampleRate;
    // Zeroed: the two frames after the last stay silent.
    allocateFrames (*sample, smallSamples, numChannels, (int) header.framesAtMost + 2);

    if (! source->read (sample->buffer, stop))
        fail ("Sample read failed: " + fileText);

    // A file that yields fewer frames than it states keeps only those: its memory and its place
    // in the kit's limit are what it really holds.
    if (const auto decoded = juce::jmax ((juce::int64) 1, source->framesRead()); decoded < header.framesAtMost)
    {
        auto shorter = std::make_unique<DecodedSample>();
        shorter->sampleRate = sample->sampleRate;
        allocateFrames (*shorter, smallSamples, numChannels, (int) decoded + 2);

        for (int c = 0; c < numChannels; ++c)
            shorter->buffer.copyFrom (c, 0, sample->buffer, c, 0, (int) decoded);

        sample = std::move (shorter);
        bytesOut = bytesFor (decoded);

        if (mayHold != nullptr)
            mayHold (bytesOut - bytes); // gives back what is no longer held
    }

    return sample;
}

// The kit's total, counted in file order after each file as a single reader would.
void addToKit (juce::int64& decodedBytes, juce::int64 bytes)
{
    decodedBytes += bytes;

    if (decodedBytes > maxKitDecodedBytes)
        fail ("Kit exceeds 1 GiB decoded limit");
}

// The key one sample file is known by: the file itself (device and index) when it is a regular
// file, else its resolved path, which fails to decode under the first text that names it. Each
// text is looked up once.
class FileKeys
{
public:
    const std::string& of (const juce::String& fileText, const juce::File& file)
    {
        auto [entry, isNew] = byText.try_emplace (fileText);

        if (isNew)
        {
            if (const auto identity = identityOf (file))
                entry->second = "file " + std::to_string (identity->device) + ":" + std::to_string (identity->index);
            else
                entry->second = "path " + file.getFullPathName().toStdString();
        }

        return entry->second;
    }

private:
    std::unordered_map<juce::String, std::string> byText;
};

//==============================================================================
// The kit's sample files, decoded by the reading thread and one helper thread at once. Files are
// claimed in the order the regions first name them, and the reader takes the outcomes in that
// order, so that the kit, its messages and its limit checks are those of reading one file after
// another; a failure only comes to light when the reader reaches its file. The helper reads
// ahead only while the files in hand fit in the kit's limit; a file that does not fit is left to
// the reader, which then drops what was read ahead of it and goes on alone.
class SampleFiles
{
public:
    struct Job
    {
        enum class Outcome
        {
            waiting,
            decoded,
            failed,
            stopped,
            deferred
        };

        juce::File file;
        juce::String fileText;
        std::unique_ptr<DecodedSample> sample;
        juce::int64 bytes = 0;
        std::string error;
        Outcome outcome = Outcome::waiting;
    };

    SampleFiles (std::vector<Job>& jobsToRun, SmallSamples& small, const StopCheck& stopCheck)
        : jobs (jobsToRun), smallSamples (small), stop (stopCheck),
          jobStop ([this] { return abandoned.load() || (stop != nullptr && stop()); }),
          mayHold ([this] (juce::int64 bytes) {
              if (held.fetch_add (bytes) + bytes <= maxKitDecodedBytes)
                  return true;

              held.fetch_sub (bytes);
              return false;
          })
    {
        // Without a helper (none could be started) the reader runs every job itself.
        if (jobs.size() > 1)
        {
            try
            {
                helper = std::thread ([this] {
                    becomeBackgroundThread (decoderThreadName);
                    while (claimAndRun()) {}
                });
            }
            catch (const std::system_error&)
            {
            }
        }
    }

    ~SampleFiles() { finishHelper(); }

    // [reader] The outcome of job index once it is known; meanwhile the reader runs jobs itself.
    Job& take (size_t index)
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> l (mutex);
                if (jobs[index].outcome != Job::Outcome::waiting)
                    return jobs[index];
            }

            if (! claimAndRun())
            {
                std::unique_lock<std::mutex> l (mutex);
                decided.wait (l, [&] { return jobs[index].outcome != Job::Outcome::waiting; });
                return jobs[index];
            }
        }
    }

    // [reader] Stops the helper and frees what was read ahead of job index, before the reader
    // reads that file and the rest alone.
    void goOnAlone (size_t index)
    {
        finishHelper();

        for (auto i = index; i < jobs.size(); ++i)
            jobs[i].sample.reset();
    }

private:
    bool claimAndRun()
    {
        if (abandoned.load())
            return false;

        const auto index = next.fetch_add (1);
        if (index >= jobs.size())
            return false;

        run (jobs[index]);
        return true;
    }

    void run (Job& job)
    {
        auto outcome = Job::Outcome::decoded;
        std::unique_ptr<DecodedSample> sample;
        juce::int64 bytes = 0;
        std::string error;

        try
        {
            sample = decodeFile (smallSamples, job.file, job.fileText, jobStop, bytes, mayHold);
            if (sample == nullptr)
                outcome = Job::Outcome::deferred;
        }
        catch (const LoadStopped&)
        {
            outcome = Job::Outcome::stopped;
        }
        catch (const std::exception& e)
        {
            outcome = Job::Outcome::failed;
            error = e.what();
        }

        // What failed or stopped after its buffer was counted no longer holds it.
        if (outcome != Job::Outcome::decoded)
            held.fetch_sub (bytes);

        {
            const std::lock_guard<std::mutex> l (mutex);
            job.sample = std::move (sample);
            job.bytes = bytes;
            job.error = std::move (error);
            job.outcome = outcome;
        }

        decided.notify_all();
    }

    void finishHelper()
    {
        abandoned.store (true);

        if (helper.joinable())
            helper.join();
    }

    std::vector<Job>& jobs;
    SmallSamples& smallSamples;
    const StopCheck& stop;
    std::atomic<size_t> next { 0 };
    std::atomic<bool> abandoned { false };
    std::atomic<juce::int64> held { 0 }; // bytes of the buffers the jobs have allocated
    const StopCheck jobStop;
    const MayHold mayHold;
    std::mutex mutex;
    std::condition_variable decided;
    std::thread helper;
};

//==============================================================================
// The manifest of the kit in kitFolder once it has passed the checks of format, identity,
// library generation and region list, in that order.
juce::var readCheckedManifest (const juce::File& kitFolder, const juce::String& identity, const ManifestKeys& keys)
{
    const auto manifest = readManifest (kitFolder.getChildFile ("kit.json"), keys);

    if (asJsonObject (manifest) == nullptr
        || readInteger (jsonMember (manifest, keys.formatVersion)) != manifestFormatVersion
        || jsonMember (manifest, keys.id).toString() != identity)
        fail ("Content missing or incompatible: " + kitFolder.getFullPathName());

    if (jsonMember (manifest, keys.loudnessProfile).toString() != libraryLoudnessProfile
        || jsonMember (manifest, keys.contentVersion).toString() != libraryContentVersion)
        fail ("Library needs the current Live loudness update: " + kitFolder.getFullPathName());

    const auto* regions = jsonMember (manifest, keys.regions).getArray();

    if (regions == nullptr || regions->isEmpty() || regions->size() > maxKitRegions)
        fail ("Invalid kit region list");

    return manifest;
}

// What applies to every region of the kit.
struct KitSettings
{
    float headroomGain = 1.0f;
    bool normalizedVelocity = false;
};

KitSettings readKitSettings (const juce::var& manifest, const juce::String& identity, const ManifestKeys& keys)
{
    KitSettings settings;
    const auto headroomDb = juce::jlimit (minHeadroomDb, maxHeadroomDb, (float) readNumber (jsonMember (manifest, keys.headroomDb)));
    settings.headroomGain = juce::Decibels::decibelsToGain (headroomDb);
    settings.normalizedVelocity = jsonMember (manifest, keys.velocityMode).toString() == "normalized";

    if (identity == "live.studio" && ! settings.normalizedVelocity)
        fail ("Live Studio library needs the current content update");

    return settings;
}

// Where each region's file is, and the key that tells whether two regions name the same one.
struct RegionFile
{
    juce::String text;
    juce::File file;
    bool inside = false;
    std::string key;
};

std::vector<RegionFile> locateFiles (const juce::Array<juce::var>& regions, const juce::File& kitFolder, const ManifestKeys& keys)
{
    FileKeys fileKeys;
    std::vector<RegionFile> files;
    files.reserve ((size_t) regions.size());

    for (const auto& entry : regions)
    {
        RegionFile f;
        f.text = jsonMember (entry, keys.file).toString();
        f.file = kitFolder.getChildFile (f.text);
        f.inside = isInsideFolder (f.file, kitFolder);

        if (f.inside)
            f.key = fileKeys.of (f.text, f.file);

        files.push_back (std::move (f));
    }

    return files;
}

// The files to decode, in the order the regions first name them, up to the first region whose
// file lies outside the kit: reading stops there.
std::vector<SampleFiles::Job> decodingJobs (const std::vector<RegionFile>& files)
{
    std::vector<SampleFiles::Job> jobs;
    std::unordered_set<std::string> named;

    for (const auto& f : files)
    {
        if (! f.inside)
            break;

        if (named.insert (f.key).second)
        {
            jobs.emplace_back();
            jobs.back().file = f.file;
            jobs.back().fileText = f.text;
        }
    }

    return jobs;
}

// One region's keys, checked and converted; its sample is set by the caller.
KitRegion readRegion (const juce::var& entry, const ManifestKeys& keys, const KitSettings& settings, int& note)
{
    note = readInteger (jsonMember (entry, keys.note));
    const auto lo = readInteger (jsonMember (entry, keys.lo));
    const auto hi = readInteger (jsonMember (entry, keys.hi));
    const auto rr = readInteger (jsonMember (entry, keys.rr));

    if (note < 0 || note >= numNotes || lo < minVelocity || hi > maxVelocity || hi < lo || rr < 1 || rr > maxSequence)
        fail ("Invalid note/velocity/sequence");

    const auto gainDb = juce::jlimit (minGainDb, maxGainDb, (float) readNumber (jsonMember (entry, keys.gainDb)));
    const auto pan = juce::jlimit (-1.0f, 1.0f, (float) readNumber (jsonMember (entry, keys.pan)));
    const auto pitchCents = juce::jlimit (-maxPitchCents, maxPitchCents, readNumber (jsonMember (entry, keys.pitchCents)));

    KitRegion region;
    region.velocityLow = lo;
    region.velocityHigh = hi;
    region.sequence = rr;
    region.chokeGroup = readInteger (jsonMember (entry, keys.choke));
    if (const auto& chokes = jsonMember (entry, keys.chokes); ! chokes.isVoid())
        region.chokesGroup = readInteger (chokes);
    region.startOffset = juce::jmax (0, readInteger (jsonMember (entry, keys.offset)));
    region.gain = juce::Decibels::decibelsToGain (gainDb) * settings.headroomGain;
    region.panLeft = std::sqrt (1.0f - juce::jmax (pan, 0.0f));
    region.panRight = std::sqrt (1.0f + juce::jmin (pan, 0.0f));
    region.pitchRatio = std::pow (2.0, pitchCents / 1200.0);
    region.normalizedVelocity = settings.normalizedVelocity;
    return region;
}
} // namespace

// Manifest, then settings, then the regions in order, each with its file decoded when first
// named: the first region that fails, in the order of its checks (path, file, keys), decides the
// message, as one reading after another would.
std::unique_ptr<DrumKit> readKit (const juce::File& contentFolder, int kitIndex, const StopCheck& stop, int decodingThreads)
{
    const ManifestKeys keys;
    const juce::String identity (KitCatalog::identity (kitIndex));
    const auto kitFolder = contentFolder.getChildFile (identity);

    const auto manifest = readCheckedManifest (kitFolder, identity, keys);
    const auto& regions = *jsonMember (manifest, keys.regions).getArray();
    const auto settings = readKitSettings (manifest, identity, keys);
    const auto files = locateFiles (regions, kitFolder, keys);

    auto jobs = decodingThreads > 1 ? decodingJobs (files) : std::vector<SampleFiles::Job> {};
    SmallSamples smallSamples;
    SampleFiles decoding (jobs, smallSamples, stop);
    size_t nextJob = 0;
    bool alone = jobs.empty();

    auto kit = std::make_unique<DrumKit>();
    kit->kitIndex = kitIndex;
    std::unordered_map<std::string, const DecodedSample*> samplesByFile;

    for (int i = 0; i < regions.size(); ++i)
    {
        const auto& f = files[(size_t) i];

        if (! f.inside)
            fail ("Sample path outside kit");

        auto& sample = samplesByFile[f.key];

        if (sample == nullptr)
        {
            std::unique_ptr<DecodedSample> decoded;
            juce::int64 bytes = 0;

            if (! alone && nextJob >= jobs.size())
                alone = true;

            if (! alone)
            {
                const auto index = nextJob++;
                auto& job = decoding.take (index);

                switch (job.outcome)
                {
                    // clang-format off
                    case SampleFiles::Job::Outcome::decoded:  decoded = std::move (job.sample); bytes = job.bytes; break;
                    case SampleFiles::Job::Outcome::failed:   throw std::runtime_error (job.error);
                    case SampleFiles::Job::Outcome::stopped:  throw LoadStopped {};
                    case SampleFiles::Job::Outcome::waiting:
                    case SampleFiles::Job::Outcome::deferred: decoding.goOnAlone (index); alone = true; break;
                        // clang-format on
                }
            }

            if (decoded == nullptr)
                decoded = decodeFile (smallSamples, f.file, f.text, stop, bytes, {});

            addToKit (kit->decodedBytes, bytes);
            kit->samples.push_back (std::move (decoded));
            sample = kit->samples.back().get();
        }

        int note = 0;
        auto region = readRegion (regions.getReference (i), keys, settings, note);
        region.sample = sample;
        kit->regionsByNote[(size_t) note].push_back (region);
    }

    return kit;
}
std::optional<std::string> kitStamp (const juce::File& contentFolder, int kitIndex)
{
    try
    {
        const ManifestKeys keys;
        const juce::String identity (KitCatalog::identity (kitIndex));
        const auto kitFolder = contentFolder.getChildFile (identity);
        const auto manifestStamp = stampOf (kitFolder.getChildFile ("kit.json"));
        const auto manifest = readCheckedManifest (kitFolder, identity, keys);
        const auto files = locateFiles (*jsonMember (manifest, keys.regions).getArray(), kitFolder, keys);

        if (! manifestStamp)
            return std::nullopt;

        const auto text = [] (const FileStamp& s) {
            return std::to_string (s.identity.device) + ":" + std::to_string (s.identity.index) + ":" + std::to_string (s.size) + ":"
                 + std::to_string (s.modified);
        };

        auto stamp = std::to_string (kitIndex) + " " + text (*manifestStamp);
        std::unordered_set<std::string> seen;

        for (const auto& f : files)
        {
            if (! f.inside)
                return std::nullopt;

            if (! seen.insert (f.key).second)
                continue;

            const auto fileStamp = stampOf (f.file);

            if (! fileStamp)
                return std::nullopt;

            stamp += " " + text (*fileStamp);
        }

        return stamp;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}
} // namespace rbl
