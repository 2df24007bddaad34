#include "support/LibraryTestKits.h"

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
    static std::atomic<int> counter { 0 };
    const auto name = "rbl-test-" + juce::String (processId()) + "-" + juce::String (++counter);
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "");
    folder.createDirectory();
}

TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}

juce::File TestLibrary::kitFolder (int kitIndex) const
{
    return contentFolder().getChildFile (KitCatalog::identity (kitIndex));
}

juce::var TestLibrary::manifest (int kitIndex)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("formatVersion", rbl::manifestFormatVersion);
    object->setProperty ("id", KitCatalog::identity (kitIndex));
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

void TestLibrary::writeManifestText (int kitIndex, const juce::String& text) const
{
    const auto folder = kitFolder (kitIndex);
    folder.createDirectory();
    folder.getChildFile ("kit.json").replaceWithText (text);
}

void TestLibrary::writeSimpleKit (int kitIndex) const
{
    writeAudioFile (kitFolder (kitIndex).getChildFile ("samples/hit.flac"), 2, 480, 48000.0, 24,
                    [] (int channel, int frame) { return (channel == 0 ? 0.5f : -0.5f) * (float) (480 - frame) / 480.0f; });

    auto kit = manifest (kitIndex);
    kit.getProperty ("regions", {}).append (region ("samples/hit.flac", 36));
    writeManifest (kitIndex, kit);
}

bool writeAudioFile (const juce::File& file, int numChannels, juce::int64 numFrames, double sampleRate,
                     int bitsPerSample, const SampleFunction& sample, int flacQuality)
{
    file.getParentDirectory().createDirectory();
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

    stream.release();

    constexpr int blockSize = 65536;
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (juce::int64 start = 0; start < numFrames; start += blockSize)
    {
        const auto count = (int) juce::jmin ((juce::int64) blockSize, numFrames - start);
        block.clear();

        if (sample != nullptr)
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < count; ++i)
                    block.setSample (c, i, sample (c, (int) (start + i)));

        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;
    }

    return true;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
    : name (variableName)
{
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
} // namespace rbltest
