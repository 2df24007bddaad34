#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The kit's own FLAC and WAV readers. Sample files come from folders anyone can write, so every
// size a file states is checked against the bytes it really holds, metadata the kit does not use
// is never parsed, and a long read can be stopped. Samples convert exactly as JUCE's readers
// convert them (integers left-justified to 32 bits, then scaled by 1 / 0x7fffffff in float).
namespace rbl
{
// Asked between pieces of work; true stops the read.
using StopCheck = std::function<bool()>;

// Thrown out of a kit read that was asked to stop; not a failure of the kit.
struct LoadStopped
{};

struct SampleHeader
{
    double sampleRate = 0.0;
    juce::int64 length = 0; // frames, as the file states them
    int numChannels = 0;
    juce::int64 framesAtMost = 0; // of those, what the file's bytes can really hold
};

class SampleFileReader
{
public:
    virtual ~SampleFileReader() = default;

    const SampleHeader& getHeader() const noexcept { return header; }

    // Decodes frames 0..framesAtMost - 1 into the start of dest, which holds the header's channels
    // and at least framesAtMost frames, all zero. False when decoding failed; throws LoadStopped
    // when stop says so.
    virtual bool read (juce::AudioBuffer<float>& dest, const StopCheck& stop) = 0;

    // After read: how many frames the file really yielded; those after it stay zero.
    virtual juce::int64 framesRead() const noexcept = 0;

protected:
    SampleHeader header;
};

// [loader thread] A reader for a FLAC (".flac") or WAV (".wav", ".bwf") file, chosen by the
// extension as juce::AudioFormatManager chooses; null when the file has another extension, does not
// open, or its header is not one these readers take. Files above maxSampleFileBytes
// (LibraryConfig.h) are refused.
std::unique_ptr<SampleFileReader> openSampleFile (const juce::File& file, const StopCheck& stop);
} // namespace rbl
