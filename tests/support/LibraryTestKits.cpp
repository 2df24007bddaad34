/*
 * Writes small sample libraries, audio files, bare FLAC headers, FIFOs and links to disk, and
 * overrides environment variables for a scope. A TestLibrary roots its kit folders in a
 * TemporaryFolder, so whatever is written below it goes when the library does. A manifest is built
 * as a juce::var, given regions and written as JSON into the kit's folder, beside the audio that
 * its regions name by relative path. The FLAC helpers share one packer for the stream header's
 * 64-bit field, so a file can state a length that its audio does not have.
 */
#include "support/LibraryTestKits.h"

#include <cstring>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include "library/KitCatalog.h"
#include "library/LibraryConfig.h"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
 #include <process.h>
 #include <windows.h>
#else
 #include <unistd.h>
#endif

namespace rbltest
{
namespace
{
// The snapshot tool is cross-built for Windows too, where JUCE reads the process environment.
int processId()
{
#ifdef _WIN32
    return ::_getpid();
#else
    return (int) ::getpid();
#endif
}

// A null value removes the variable. Windows keeps two copies, the C runtime's for std::getenv and
// the process's own for Win32 calls, so both are changed.
void setVariable (const juce::String& name, const juce::String* value)
{
#ifdef _WIN32
    ::_putenv_s (name.toRawUTF8(), value != nullptr ? value->toRawUTF8() : "");
    ::SetEnvironmentVariableW (name.toWideCharPointer(), value != nullptr ? value->toWideCharPointer() : nullptr);
#else
    if (value != nullptr)
        ::setenv (name.toRawUTF8(), value->toRawUTF8(), 1);
    else
        ::unsetenv (name.toRawUTF8());
#endif
}
} // namespace

// CTest runs tests as parallel processes: the process id keeps their folders apart.
TemporaryFolder::TemporaryFolder()
{
    // The process id alone would repeat for a second folder in the same process. The counter is
    // atomic so that threads making folders at once still get different numbers.
    static std::atomic<int> counter { 0 };
    const auto name = "rbl-test-" + juce::String (processId()) + "-" + juce::String (++counter);
    // A folder left behind by an earlier process with the same id is not reused: another name is
    // picked.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "");
    folder.createDirectory();
}

// Links inside the folder are removed, not followed, so what they point to stays.
TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}

juce::File TestLibrary::kitFolder (int kitIndex) const
{
    return contentFolder().getChildFile (rbl::KitCatalog::identity (kitIndex));
}

juce::var TestLibrary::manifest (int kitIndex)
{
    // The returned var holds the object by reference count, so this new needs no matching delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("formatVersion", rbl::manifestFormatVersion);
    // The same identity names the kit's folder in kitFolder(), so manifest and folder agree for a
    // given index.
    object->setProperty ("id", rbl::KitCatalog::identity (kitIndex));
    object->setProperty ("loudnessProfile", rbl::libraryLoudnessProfile);
    object->setProperty ("contentVersion", rbl::libraryContentVersion);
    object->setProperty ("headroomDb", 0.0);
    object->setProperty ("velocityMode", "normalized");
    object->setProperty ("regions", juce::Array<juce::var>());
    return juce::var (object);
}

juce::var TestLibrary::region (const juce::String& file, int note, int lo, int hi, int rr)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("file", file);
    object->setProperty ("note", note);
    object->setProperty ("lo", lo);
    object->setProperty ("hi", hi);
    object->setProperty ("rr", rr);
    return juce::var (object);
}

void TestLibrary::writeManifest (int kitIndex, const juce::var& manifestObject) const
{
    writeKitManifest (kitFolder (kitIndex), manifestObject);
}

bool writeKitManifest (const juce::File& kitFolder, const juce::var& manifest)
{
    kitFolder.createDirectory();
    return kitFolder.getChildFile ("kit.json").replaceWithText (juce::JSON::toString (manifest));
}

// The text is written unparsed, so it can also be broken JSON, which writeManifest() cannot
// produce.
void TestLibrary::writeManifestText (int kitIndex, const juce::String& text) const
{
    const auto folder = kitFolder (kitIndex);
    folder.createDirectory();
    folder.getChildFile ("kit.json").replaceWithText (text);
}

void TestLibrary::writeSimpleKit (int kitIndex) const
{
    // The hit starts at 0.5 on the left and -0.5 on the right and fades in a straight line: frame
    // 240 holds half of that, 0.25 and -0.25.
    writeAudioFile (kitFolder (kitIndex).getChildFile ("samples/hit.flac"), 2, 480, 48000.0, 24,
                    [] (int channel, int frame) { return (channel == 0 ? 0.5f : -0.5f) * (float) (480 - frame) / 480.0f; });

    auto kit = manifest (kitIndex);
    // getProperty() returns a var by value, but copies of an array var share one array, so the
    // region ends up in kit itself.
    kit.getProperty ("regions", {}).append (region ("samples/hit.flac", 36));
    writeManifest (kitIndex, kit);
}

bool writeAudioFile (const juce::File& file, int numChannels, juce::int64 numFrames, double sampleRate,
                     int bitsPerSample, const SampleFunction& sample, int flacQuality)
{
    file.getParentDirectory().createDirectory();
    // A JUCE output stream appends to an existing file, so the old one has to go first.
    file.deleteFile();

    std::unique_ptr<juce::AudioFormat> format;

    if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                              bitsPerSample, {}, flacQuality));
    if (writer == nullptr)
        return false;

    // A writer that was made owns the stream from then on. Releasing it only here lets the early
    // return above still free it.
    stream.release();

    constexpr int blockSize = 65536;
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (juce::int64 start = 0; start < numFrames; start += blockSize)
    {
        // The last block is cut to what remains: 100000 frames are written as 65536 and then
        // 34464.
        const auto count = (int) juce::jmin ((juce::int64) blockSize, numFrames - start);
        block.clear();

        if (sample != nullptr)
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < count; ++i)
                    block.setSample (c, i, sample (c, (int) (start + i)));

        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;
    }

    // The writer completes the file's header in its destructor, so the file is finished only once
    // this function has returned.
    return true;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
    : name (variableName)
{
    // The text is copied before the variable changes, as the pointer from getenv may not outlive
    // that. wasSet tells a variable that was empty from one that did not exist.
    if (const auto* old = std::getenv (variableName))
    {
        wasSet = true;
        oldValue = juce::String::fromUTF8 (old);
    }

    setVariable (name, &value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    setVariable (name, wasSet ? &oldValue : nullptr);
}
//==============================================================================
namespace
{
// STREAMINFO's 64 bits of rate (20), channels - 1 (3), bits - 1 (5) and total length (36).
void putStreamFields (unsigned char* p, juce::uint64 rate, juce::uint64 channels, juce::uint64 bits, juce::uint64 frames)
{
    // For 48000 Hz, 2 channels, 24 bits and 480 frames this gives the bytes 0B B8 03 70 00 00 01
    // E0, the highest first. A length beyond 36 bits loses its upper bits.
    const auto packed = (rate << 44) | ((channels - 1) << 41) | ((bits - 1) << 36) | (frames & 0xfffffffffULL);

    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char) (packed >> (56 - 8 * i));
}
} // namespace

bool setFlacStatedLength (const juce::File& flacFile, juce::uint64 frames)
{
    juce::MemoryBlock bytes;

    if (! flacFile.loadFileAsData (bytes) || bytes.getSize() < 42 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return false;

    // The field follows the 4-byte marker, the 4-byte block header and 10 bytes of block and frame
    // sizes. The 42 bytes checked above reach to the end of the stream header.
    auto* p = static_cast<unsigned char*> (bytes.getData()) + 18;
    juce::uint64 packed = 0;

    for (int i = 0; i < 8; ++i)
        packed = (packed << 8) | p[i];

    // The + 1 undoes the packer's - 1, so channels and bits are stored as they were and only the
    // length changes.
    putStreamFields (p, packed >> 44, ((packed >> 41) & 7) + 1, ((packed >> 36) & 31) + 1, frames);
    return flacFile.replaceWithData (bytes.getData(), bytes.getSize());
}

bool writeFlacHeaderOnly (const juce::File& file, int sampleRate, int numChannels, juce::uint64 frames)
{
    // Bytes not listed here are zero, which FLAC takes as unknown for the frame sizes and the MD5
    // sum.
    unsigned char bytes[42] = { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0 }; // last block, 4096-frame blocks
    putStreamFields (bytes + 18, (juce::uint64) sampleRate, (juce::uint64) numChannels, 16, frames);
    return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes, sizeof (bytes));
}

#if JUCE_WINDOWS
bool makeFifo (const juce::File&)
{
    return false;
}
bool makeLink (const juce::File&, const char*) { return false; }
#else
bool makeFifo (const juce::File& file)
{
    return file.getParentDirectory().createDirectory() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

// The target is stored as given: a relative one is looked up from the link's own folder, and it
// need not exist. Something already at file makes the call fail.
bool makeLink (const juce::File& file, const char* target)
{
    return file.getParentDirectory().createDirectory() && ::symlink (target, file.getFullPathName().toRawUTF8()) == 0;
}
#endif
} // namespace rbltest
