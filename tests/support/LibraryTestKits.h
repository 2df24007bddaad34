#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

// Small sample libraries that the library tests write for themselves into temporary folders.
namespace rbltest
{
// A new folder in the temp directory, deleted with everything in it when this goes away.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

// A Content folder in a temporary folder.
class TestLibrary
{
public:
    const juce::File& contentFolder() const noexcept { return root.get(); }
    juce::File kitFolder (int kitIndex) const;

    // A manifest that loads: the current format, identity, loudness profile and content version,
    // "normalized" velocity and no regions yet.
    static juce::var manifest (int kitIndex);
    static juce::var region (const juce::String& file, int note, int lo = 1, int hi = 127, int rr = 1);

    void writeManifest (int kitIndex, const juce::var& manifestObject) const;
    void writeManifestText (int kitIndex, const juce::String& text) const;

    // A complete kit: "samples/hit.flac" (stereo, 24-bit, 480 frames at 48 kHz) on note 36.
    void writeSimpleKit (int kitIndex) const;

private:
    TemporaryFolder root;
};

// Frame i of channel c, as the tests write it (silence when not given).
using SampleFunction = std::function<float (int channel, int frame)>;

// Writes a FLAC (".flac") or WAV (any other extension) file; false when JUCE refuses. FLAC
// quality 0 is the fastest encoding, so that long silent files stay cheap to write.
bool writeAudioFile (const juce::File& file, int numChannels, juce::int64 numFrames, double sampleRate,
                     int bitsPerSample, const SampleFunction& sample = {}, int flacQuality = 0);

// Rewrites the total length a FLAC file's stream header states (0 = unknown); false when the
// file does not start with one.
bool setFlacStatedLength (const juce::File& flacFile, juce::uint64 frames);

// A FLAC file of a stream header only (42 bytes), stating frames frames but holding none.
bool writeFlacHeaderOnly (const juce::File& file, int sampleRate, int numChannels, juce::uint64 frames);

// A FIFO, or a symbolic link to target, at file; false when it cannot be made.
bool makeFifo (const juce::File& file);
bool makeLink (const juce::File& file, const char* target);

// Writes manifest (see TestLibrary::manifest) as kitFolder's "kit.json", making the folder.
bool writeKitManifest (const juce::File& kitFolder, const juce::var& manifest);

// Sets an environment variable for one scope and puts the old value (or its absence) back.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, const juce::String& value);
    ~ScopedEnvironmentVariable();

private:
    juce::String name, oldValue;
    bool wasSet = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};
} // namespace rbltest
