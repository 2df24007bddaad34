/*
 * Turns a fuzzer's bytes into a kit folder, a saved plug-in state or a run of audio blocks, and
 * reports the first broken rule as text, with an empty string for success. The three Session
 * methods share nothing but Parts, where each builds its own fixture on first call and reuses it
 * afterwards. Because fixtures persist, a call first rewrites kit.json or restores a fresh state,
 * then applies the input. Kit results pass through checkKit and isKitMessage, rendered audio
 * through checkOutput. In the audio entry the order of the Reader calls is the input format, so
 * moving one changes what stored inputs mean.
 */
#include "fuzz/FuzzEntries.h"

#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "processor/Parameters.h"
#include "processor/RumbletProcessor.h"
#include "support/LibraryTestKits.h"
#include "support/RealtimeGuard.h"
#include "support/ProcessorTestRig.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace rblfuzz
{
namespace
{
// Reads the input front to back; past the end every read gives 0.
class Reader
{
public:
    // Keeps the pointer without copying, so the input must outlive the reader.
    Reader (const std::uint8_t* d, std::size_t s) noexcept : data (d), size (s) {}

    bool atEnd() const noexcept { return position >= size; }

    // Giving 0 at the end, without advancing, lets a short input still decode to a complete and
    // repeatable set of choices.
    std::uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    std::uint16_t word() noexcept { return (std::uint16_t) (byte() | (byte() << 8)); }

    // Builds the value from four bytes, lowest first, so any bit pattern can come out, NaN and
    // subnormals included. The bytes 00 00 80 3f give 0x3f800000, which is 1.0f.
    float anyFloat() noexcept
    {
        std::uint32_t bits = 0;
        // The cast comes before the shift because a byte of 0x80 or more moved up 24 places would
        // not fit a signed int.
        for (int i = 0; i < 4; ++i)
            bits |= (std::uint32_t) byte() << (8 * i);
        float value;
        // Copying the bits is the defined way to reinterpret them; reading them through a float
        // pointer would break the aliasing rules.
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t size, position = 0;
};

// Accepts zero and normal finite numbers. For a float, min() is the smallest positive normal
// value, not the most negative one, so a nonzero magnitude below it is subnormal and fails.
bool isSound (float x) noexcept
{
    return std::isfinite (x) && (x == 0.0f || std::abs (x) >= std::numeric_limits<float>::min());
}

// Looks at the first two channels at most and stops at the first bad sample. With numFrames at 0
// nothing is read and the result is empty; otherwise numFrames must not exceed the buffer's
// length.
std::string checkOutput (const juce::AudioBuffer<float>& buffer, int numFrames, const char* what)
{
    // Raw pointers: this loop runs over every frame of every input, and the fuzzer's comparison
    // tracing in getSample() cost more than the check itself.
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        const auto* samples = buffer.getReadPointer (c);
        for (int i = 0; i < numFrames; ++i)
            if (! isSound (samples[i]))
                return std::string (what) + ": output " + std::to_string (samples[i]) + " at channel "
                     + std::to_string (c) + " frame " + std::to_string (i);
    }
    return {};
}

//==============================================================================
// A Content folder made once per process: kit 1 ("live.virtuosity") holds a small FLAC and WAV
// that fuzzed manifests may name, and the files each sample mode replaces.
struct KitFolder
{
    KitFolder()
    {
        const auto kit = library.kitFolder (1);
        // The folder has to exist for spellings such as "d/../y.flac", which pass through it on
        // the way back to the kit folder.
        kit.getChildFile ("d").createDirectory();
        // Both links are set up before their targets: y.flac and y.wav are written later, by the
        // inputs of runKitInput that start at 0xf0 or above.
        rbltest::makeLink (kit.getChildFile ("y-link.flac"), "y.flac");
        rbltest::makeLink (kit.getChildFile ("y-link.wav"), "y.wav");
        // The ramp runs from 0 to 7/8 and the one below from 0 to 3/4, so both stay under full
        // scale. The two files also differ in channels, rate and bit depth.
        rbltest::writeAudioFile (kit.getChildFile ("ok.flac"), 2, 64, 48000.0, 16, [] (int, int i) { return (float) (i % 8) / 8.0f; });
        rbltest::writeAudioFile (kit.getChildFile ("ok.wav"), 1, 64, 44100.0, 24, [] (int, int i) { return (float) (i % 4) / 4.0f; });
    }

    // Writes a well-formed manifest whose appended region names the given file, so a fuzzed sample
    // file is reached through valid JSON.
    void writeSampleManifest (const char* file) const
    {
        auto manifest = rbltest::TestLibrary::manifest (1);
        // getProperty returns a var by value, but a var holding an array shares it, so the append
        // reaches the manifest. That needs "regions" to be there already: with the {} default the
        // new region would go into a temporary and be lost.
        manifest.getProperty ("regions", {}).append (rbltest::TestLibrary::region (file, 36));
        library.writeManifest (1, manifest);
    }

    rbltest::TestLibrary library;
};

// Lists the errors readKit may raise for bad content. Any other text counts as a failure, so a
// message added or reworded in the kit reader has to be changed here too.
bool isKitMessage (const juce::String& message, const juce::String& kitPath)
{
    for (const auto* exact : { "Invalid kit region list", "Live Studio library needs the current content update",
                               "Sample path outside kit", "Kit exceeds 1 GiB decoded limit", "Invalid note/velocity/sequence" })
        if (message == exact)
            return true;

    // Only the start is compared, as the rest of these messages varies.
    for (const auto* prefix : { "Cannot decode sample: ", "Sample read failed: " })
        if (message.startsWith (prefix))
            return true;

    return message == "Content missing or incompatible: " + kitPath
        || message == "Library needs the current Live loudness update: " + kitPath;
}

// Checks a loaded kit in two passes, samples first and then the regions of each note, and
// describes the first violation. A kit without samples or regions passes.
std::string checkKit (const rbl::DrumKit& kit)
{
    for (const auto& sample : kit.samples)
    {
        const auto& buffer = sample->buffer;
        if (buffer.getNumChannels() < 1 || buffer.getNumChannels() > 2 || buffer.getNumSamples() < 3)
            return "kit: a sample of " + std::to_string (buffer.getNumChannels()) + " channels and " + std::to_string (buffer.getNumSamples()) + " frames";

        // Integer samples stay within full scale, float ones within +12 dBFS.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > rbl::maxFloatSample)
                    return "kit: a sample holds " + std::to_string (buffer.getSample (c, i));
    }

    // Adding the two decibel limits multiplies their linear gains, which gives the loudest gain
    // allowed; the factor 1.001 leaves a tenth of a percent for float rounding. The null test
    // comes first, but the sample itself is not read here.
    for (const auto& regions : kit.regionsByNote)
        for (const auto& region : regions)
            if (region.sample == nullptr || ! std::isfinite (region.gain) || ! std::isfinite (region.pitchRatio)
                || region.gain > 1.001f * juce::Decibels::decibelsToGain (rbl::maxGainDb + rbl::maxHeadroomDb))
                return "kit: a region without a sample, or with a gain or pitch that is not finite or too loud";

    return {};
}

//==============================================================================
// Both editions, made once per process. Before each input they go back to their fresh state, so
// that every input meets the same instance.
struct Editions
{
    Editions()
    {
        // The order matters: index 0 is the instrument and index 1 the effect, which is how
        // runStateInput labels its problems. States and processors are pushed together, so one
        // index fits both vectors.
        for (auto fx : { false, true })
        {
            auto processor = std::make_unique<rbl::RumbletProcessor> (fx);
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            // Prepared just once, with the 512 frames that runStateInput later plays; a longer
            // block there would need a larger size here.
            processor->prepareToPlay (48000.0, 512);
            juce::MemoryBlock fresh;
            processor->getStateInformation (fresh);
            freshStates.push_back (fresh);
            processors.push_back (std::move (processor));
        }
    }

    // Declared before the processors so that the variable is set when the constructor body creates
    // them, and goes away only after they are destroyed.
    rbltest::ScopedEnvironmentVariable noLibrary { "RBL_CONTENT_PATH", juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                                           .getChildFile ("rumblet-fuzz-no-library")
                                                                           .getFullPathName() };
    std::vector<std::unique_ptr<rbl::RumbletProcessor>> processors;
    std::vector<juce::MemoryBlock> freshStates;
};

//==============================================================================
// The instrument with a small playing library, for the audio cycle.
struct AudioRig
{
    AudioRig()
    {
        // Short samples: inputs switch kits often, and decoding full-length ones took a third
        // of the fuzzer's time.
        rbltest::writePlayingKits (library, 5);
        processor = std::make_unique<rbl::RumbletProcessor> (false);
        fxProcessor = std::make_unique<rbl::RumbletProcessor> (true);
        processor->getStateInformation (freshState);
        fxProcessor->getStateInformation (freshFxState);
    }

    rbltest::TestLibrary library;
    // Its initialiser reads library, so it must follow that member, and it must precede the
    // processors, which are created while the variable is set. Destruction runs the other way
    // round: processors, variable, library.
    rbltest::ScopedEnvironmentVariable content { "RBL_CONTENT_PATH", library.contentFolder().getFullPathName() };
    std::unique_ptr<rbl::RumbletProcessor> processor, fxProcessor;
    juce::MemoryBlock freshState, freshFxState; // every input starts from these
};
} // namespace

// Each pointer stays null until the matching entry first runs, so a process that fuzzes one entry
// doesn't pay for the other fixtures.
struct Session::Parts
{
    std::unique_ptr<KitFolder> kitFolder;
    std::unique_ptr<Editions> editions;
    std::unique_ptr<AudioRig> audioRig;
};

Session::Session() : parts (std::make_unique<Parts>()) {}
// Defined here because the header only declares Parts, and unique_ptr needs the complete type to
// delete it.
Session::~Session() = default;

//==============================================================================
std::string Session::runKitInput (const std::uint8_t* data, std::size_t size)
{
    if (parts->kitFolder == nullptr)
        parts->kitFolder = std::make_unique<KitFolder>();

    auto& folder = *parts->kitFolder;
    Reader in (data, size);
    const auto first = in.byte();
    // Below 0xf0 the remainder picks the target: 0 writes kit.json, 1 the FLAC, 2 the WAV. A first
    // byte of 4 gives 1, so the rest becomes x.flac.
    const auto mode = first % 3;
    const auto kit = folder.library.kitFolder (1);
    // An empty input leaves the pointer at data, and the next line keeps the size at 0 instead of
    // letting 0 - 1 wrap round to a huge unsigned value.
    const auto* rest = data + juce::jmin<std::size_t> (1, size);
    const auto restSize = size > 0 ? size - 1 : 0;

    // From 0xf0 on: one FLAC or WAV file named by several regions, each through a spelling of
    // its own (links and ".." included). However it is named, it must decode once.
    if (first >= 0xf0)
    {
        const auto* name = (first & 1) != 0 ? "y.flac" : "y.wav";
        kit.getChildFile (name).replaceWithData (rest, restSize);
        const juce::String dir = "d/../", here = "./";
        const juce::String spellings[] = { name, here + name, dir + name, here + dir + name, dir + here + name,
                                           (first & 1) != 0 ? "y-link.flac" : "y-link.wav" };

        auto manifest = rbltest::TestLibrary::manifest (1);
        // Bits 1 to 3 of the first byte add 0 to 7 regions to the fixed two, on notes from 36 up.
        // Here first >> 4 is 15, so the index runs 3, 2, 1, 0, 5, 4 and repeats; 5 shares no
        // factor with 6, so six regions use every spelling. The byte 0xf6 gives five regions, the
        // fewest that include the link at index 5.
        for (int i = 0; i < 2 + (first >> 1 & 7); ++i)
            manifest.getProperty ("regions", {}).append (rbltest::TestLibrary::region (spellings[(size_t) (i * 5 + (first >> 4)) % std::size (spellings)], 36 + i));
        folder.library.writeManifest (1, manifest);

        try
        {
            const auto loaded = rbl::readKit (folder.library.contentFolder(), 1);

            if (loaded == nullptr)
                return "readKit gave no kit and no message";

            // Counts decoded samples, not regions: several regions may share one, but a second
            // entry means two spellings were taken for different files.
            if (loaded->samples.size() != 1)
                return "kit: one file under " + std::to_string (std::size (spellings)) + " spellings decoded " + std::to_string (loaded->samples.size()) + " times";

            return checkKit (*loaded);
        }
        catch (const std::runtime_error& e)
        {
            const auto message = juce::String::fromUTF8 (e.what());
            return isKitMessage (message, kit.getFullPathName()) ? std::string() : "readKit: unexpected message \"" + message.toStdString() + "\"";
        }
    }

    if (mode == 0)
    {
        // The bytes are written unparsed, so broken JSON reaches the reader as well.
        kit.getChildFile ("kit.json").replaceWithData (rest, restSize);
    }
    else
    {
        const auto* name = mode == 1 ? "x.flac" : "x.wav";
        folder.writeSampleManifest (name);
        kit.getChildFile (name).replaceWithData (rest, restSize);
    }

    try
    {
        const auto loaded = rbl::readKit (folder.library.contentFolder(), 1);
        return loaded == nullptr ? "readKit gave no kit and no message" : checkKit (*loaded);
    }
    catch (const std::runtime_error& e)
    {
        // Only std::runtime_error is an expected refusal. Another exception type leaves this
        // method and is left to the caller.
        const auto message = juce::String::fromUTF8 (e.what());
        return isKitMessage (message, kit.getFullPathName()) ? std::string() : "readKit: unexpected message \"" + message.toStdString() + "\"";
    }
}

std::string Session::runStateInput (const std::uint8_t* data, std::size_t size)
{
    if (parts->editions == nullptr)
        parts->editions = std::make_unique<Editions>();

    auto& editions = *parts->editions;

    for (size_t e = 0; e < editions.processors.size(); ++e)
    {
        auto& processor = *editions.processors[e];
        const auto& fresh = editions.freshStates[e];
        // Undoes what the previous input left in this long-lived instance, so a result depends
        // less on the order of inputs.
        processor.setStateInformation (fresh.getData(), (int) fresh.getSize());

        // The size parameter is an int, so a larger input is cut to the greatest int instead of
        // turning negative in the cast.
        processor.setStateInformation (data, (int) juce::jmin<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max()));

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        if (saved.getSize() == 0)
            return "state: nothing saved after a restore";

        // processBlock reads inputs and writes outputs in the same buffer, so it needs the larger
        // of the two channel counts.
        juce::AudioBuffer<float> buffer (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 512);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);
        processor.processBlock (buffer, midi);

        if (auto problem = checkOutput (buffer, 512, e == 0 ? "state (instrument)" : "state (FX)"); ! problem.empty())
            return problem;
    }

    return {};
}

std::string Session::runAudioInput (const std::uint8_t* data, std::size_t size)
{
    if (parts->audioRig == nullptr)
        parts->audioRig = std::make_unique<AudioRig>();

    auto& rig = *parts->audioRig;
    Reader in (data, size);

    const auto fx = (in.byte() & 1) != 0;
    auto& processor = fx ? *rig.fxProcessor : *rig.processor;
    const auto& fresh = fx ? rig.freshFxState : rig.freshState;
    processor.setStateInformation (fresh.getData(), (int) fresh.getSize());
    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    // The leading bytes are settings. For example 01 03 01 01 selects the effect, 48000 Hz, a mono
    // sidechain and a mono main input. The instrument reads no fourth setting, so its blocks start
    // one byte earlier.
    const auto rate = rates[in.byte() % 8];

    const juce::AudioChannelSet sidechains[] = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() };
    auto layout = processor.getBusesLayout();
    // Treats the last input bus as the sidechain, so the processor must have at least one input
    // bus.
    layout.inputBuses.getReference (layout.inputBuses.size() - 1) = sidechains[in.byte() % 3];
    if (fx)
        layout.inputBuses.getReference (0) = (in.byte() & 1) ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    // Resources are released before the layout changes and prepared again afterwards, so that
    // channel counts don't change under a prepared processor.
    processor.releaseResources();
    if (! processor.setBusesLayout (layout))
        return "audio: a supported layout was refused";

    constexpr int maxBlock = 4096;
    processor.setRateAndBufferSizeDetails (rate, maxBlock);
    processor.prepareToPlay (rate, maxBlock);

    // Made before the audio thread's part starts: nothing below may allocate.
    juce::AudioBuffer<float> buffer (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), maxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 8);
    auto& parameters = processor.getParameters();

    // Stops after 32 blocks or when the bytes run out. A block that has begun is still completed,
    // its missing bytes read as 0.
    for (int blocks = 0; blocks < 32 && ! in.atEnd(); ++blocks)
    {
        // The modulus is 4097, so both an empty block and a full one of 4096 frames can occur.
        const int frames = in.word() % (maxBlock + 1);

        // Parameter values as a host may send them: any float, normalised or not.
        for (int changes = in.byte() % 4; --changes >= 0;)
        {
            auto* parameter = parameters[in.byte() % parameters.size()];
            const auto value = in.anyFloat();
            // Finite values are limited to 0..1, so 7.5 is sent as 1; NaN and the infinities go
            // through unchanged.
            parameter->setValueNotifyingHost (std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : value);
        }

        buffer.clear();
        for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
        {
            // One signed byte sets the level from -1 to 127/128, and the ramp below spans -1 to
            // 31/32, so no input exceeds full scale. The step c + 3 gives each channel its own
            // slope. With the byte 0x80, frame 0 is -1 * -1 = 1.
            const auto level = (float) (std::int8_t) in.byte() / 128.0f;
            auto* samples = buffer.getWritePointer (c);
            for (int i = 0; i < frames; ++i)
                samples[i] = level * (float) ((i * (c + 3)) % 64 - 32) / 32.0f;
        }

        midi.clear();
        for (int events = in.byte() % 64; --events >= 0;)
        {
            // A braced list is evaluated left to right, so the status byte is read first. The two
            // data bytes are masked to the seven bits MIDI allows them.
            const juce::uint8 bytes[3] = { in.byte(), (juce::uint8) (in.byte() & 0x7f), (juce::uint8) (in.byte() & 0x7f) };
            // An empty block has no valid position and would divide by zero, so it uses 0 and
            // takes no bytes for it.
            const auto position = frames > 0 ? (int) (in.word() % frames) : 0;
            const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]);
            // Positions come in any order; addEvent inserts by time, so the processor still sees
            // them sorted.
            midi.addEvent (bytes, length, position);
        }

        // Refers to the first frames of the prepared buffer, so the processor gets the shorter
        // length without a copy.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), frames);

        rbltest::RealtimeCounts counts;
        {
            rbltest::RealtimeGuard guard;
            processor.processBlock (block, midi);
            // Taken while the guard is alive and kept outside its scope, because building the
            // failure text below allocates and must not be counted.
            counts = guard.counts();
        }

        if (! counts.clean())
            return "audio: processBlock allocated " + std::to_string (counts.allocations) + ", freed " + std::to_string (counts.frees)
                 + ", locked " + std::to_string (counts.locks);

        if (auto problem = checkOutput (block, frames, "audio"); ! problem.empty())
            return problem;
    }

    return {};
}
} // namespace rblfuzz
