// Renders a built bundle the way a DAW would: loads it through JUCE's VST3 hosting, sets
// parameters, plays a MIDI file and optional drum and bass recordings through it, writes a WAV.
#include "HostParameters.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "PluginHost.h"

#include <iostream>

namespace
{
// Holds the parsed command line. A default-constructed juce::File means the option was not given,
// and main tests for that before it touches the optional inputs and the state files.
struct Options
{
    juce::File plugin, output, midi, drums, bass, loadState, saveState;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 0.0;  // 0: the inputs' length plus the tail
    // Added only when the length is derived from the inputs; an explicit positive --seconds
    // replaces the whole sum.
    double tailSeconds = 2.0;
    int bits = 32;  // 32: float
    // The pairs hold the values and parameterOrder holds the sequence in which main applies them.
    // Repeating an id changes its value but not its place: a=1, b=2, a=3 applies a=3 and then b=2.
    juce::StringPairArray parameters;
    juce::StringArray parameterOrder;
};

void usage()
{
    std::cerr << "usage: rumblet_render --plugin <bundle.vst3> --out <file.wav> [--midi <file.mid>]\n"
                 "                      [--drums <file.wav>] [--bass <file.wav>] [--rate 48000] [--block 512]\n"
                 "                      [--seconds N] [--tail 2] [--bits 32|24|16] [--set id=value ...]\n"
                 "                      [--load-state <file>] [--save-state <file>]\n";
}

// Walks the arguments once, then checks ranges on the finished result, so defaults pass through
// the same checks as typed values. On false, error holds the message main prints ahead of the
// usage text.
bool parse (int argc, char* argv[], Options& o, juce::String& error)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Consumes the following argument by advancing the loop's own i, so call it exactly once
        // per option. When nothing follows, it sets error and returns an empty string; the check
        // at the end of the loop body then stops parsing.
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
            {
                error = arg + " needs a value";
                return {};
            }
            return juce::String::fromUTF8 (argv[++i]);
        };

        // getChildFile resolves a relative path against the working directory and takes an
        // absolute path as it is.
        if (arg == "--plugin") o.plugin = cwd.getChildFile (next());
        else if (arg == "--out") o.output = cwd.getChildFile (next());
        else if (arg == "--midi") o.midi = cwd.getChildFile (next());
        else if (arg == "--drums") o.drums = cwd.getChildFile (next());
        else if (arg == "--bass") o.bass = cwd.getChildFile (next());
        else if (arg == "--load-state") o.loadState = cwd.getChildFile (next());
        else if (arg == "--save-state") o.saveState = cwd.getChildFile (next());
        else if (arg == "--rate") o.sampleRate = next().getDoubleValue();
        else if (arg == "--block") o.blockSize = next().getIntValue();
        else if (arg == "--seconds") o.seconds = next().getDoubleValue();
        else if (arg == "--tail") o.tailSeconds = next().getDoubleValue();
        else if (arg == "--bits") o.bits = next().getIntValue();
        else if (arg == "--set")
        {
            const auto pair = next();
            if (! pair.contains ("="))
            {
                error = "--set expects id=value, got " + pair;
                return false;
            }
            // Splits at the first "=" only, so x=a=b gives the id x and the value a=b. The id is
            // trimmed but the value keeps its spaces, and both containers must use the same
            // trimmed id for the later lookup to match.
            o.parameters.set (pair.upToFirstOccurrenceOf ("=", false, false).trim(), pair.fromFirstOccurrenceOf ("=", false, false));
            o.parameterOrder.addIfNotAlreadyThere (pair.upToFirstOccurrenceOf ("=", false, false).trim());
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }

        // Catches a missing value reported by next() before another option is read.
        if (error.isNotEmpty())
            return false;
    }

    // Text that isn't a number parses as 0, which the rate, block and bits checks below turn away.
    if (o.plugin == juce::File() || o.output == juce::File())
        error = "--plugin and --out are required";
    else if (o.sampleRate < 8000.0 || o.sampleRate > 384000.0)
        error = "--rate must be between 8000 and 384000";
    else if (o.blockSize < 1 || o.blockSize > 65536)
        error = "--block must be between 1 and 65536";
    else if (o.bits != 16 && o.bits != 24 && o.bits != 32)
        error = "--bits must be 16, 24 or 32 (float)";

    return error.isEmpty();
}

// A recording at the render rate, or an empty buffer with an error.
juce::AudioBuffer<float> readRecording (const juce::File& file, double sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "cannot read audio file " + file.getFullPathName();
        return {};
    }

    // There is no resampling here, so a file at another rate would play at the wrong speed and
    // pitch. The half-hertz tolerance only absorbs rounding in the stored rate.
    if (std::abs (reader->sampleRate - sampleRate) > 0.5)
    {
        error = file.getFileName() + " is at " + juce::String (reader->sampleRate) + " Hz; render with --rate "
              + juce::String (reader->sampleRate) + " or convert it first";
        return {};
    }

    // The cap also keeps the length within int for the cast below: at the highest accepted rate,
    // 384000 Hz, an hour is 1,382,400,000 frames.
    if (reader->lengthInSamples > (juce::int64) sampleRate * 3600)
    {
        error = file.getFileName() + " is longer than an hour";
        return {};
    }

    juce::AudioBuffer<float> buffer ((int) juce::jmax (1u, reader->numChannels), (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// Merges all tracks into one time-ordered sequence stamped in seconds. On failure it sets error
// and returns an empty sequence.
juce::MidiMessageSequence readMidi (const juce::File& file, juce::String& error)
{
    juce::MidiFile midiFile;
    juce::FileInputStream stream (file);

    if (! stream.openedOk() || ! midiFile.readFrom (stream))
    {
        error = "cannot read MIDI file " + file.getFullPathName();
        return {};
    }

    // Must run before the merge: the conversion needs the file's tick resolution and tempo events,
    // and main compares the timestamps with seconds.
    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        all.addSequence (*midiFile.getTrack (t), 0.0);
    // The render loop moves forward through the events and never looks back, so it depends on this
    // order.
    all.sort();
    return all;
}

void showProgress (double fraction)
{
    const int width = 40;
    const int filled = juce::roundToInt (fraction * width);
    std::cerr << "\r  [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
              << juce::roundToInt (fraction * 100.0) << " %" << std::flush;
}

// A transport that plays from the start, as a DAW's does during an export.
class PlayingTransport : public juce::AudioPlayHead
{
public:
    PlayingTransport (double rateToUse, double tempo) : rate (rateToUse), bpm (tempo) {}

    // Derives every position from the one sample counter, so they can't drift apart. At 48000 Hz
    // and 120 BPM, sample 48000 is 1 second and quarter-note position 2.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / rate);
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        info.setPpqPosition ((double) samplePosition / rate * bpm / 60.0);
        return info;
    }

    void advance (int frames) noexcept { samplePosition += frames; }

private:
    double rate, bpm;
    juce::int64 samplePosition = 0;
};

// Zero gain has no finite decibel value, so it gets its own text. A gain of 1.0 prints as 0.0 dBFS
// and 0.5 as -6.0 dBFS.
juce::String decibels (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain), 1) + " dBFS" : "-inf dBFS";
}
} // namespace

// Returns 2 for a bad command line, 1 for a failure while loading, reading or writing, and 0 once
// the WAV is written and the report printed.
int main (int argc, char* argv[])
{
    Options options;
    juce::String error;

    if (! parse (argc, argv, options, error))
    {
        std::cerr << "error: " << error << "\n";
        usage();
        return 2;
    }

    // Declared before the plug-in instance so that JUCE is running when the instance is created
    // and is shut down only after it has been destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioPluginFormatManager formats;

    auto instance = rblhost::loadPlugin (formats, options.plugin, options.sampleRate, options.blockSize, error);
    if (instance == nullptr)
    {
        std::cerr << "error: " << error << "\n";
        return 1;
    }

    juce::AudioBuffer<float> drums, bass;
    juce::MidiMessageSequence midi;

    if (options.drums != juce::File())
        drums = readRecording (options.drums, options.sampleRate, error);
    // Each later read is skipped once one has failed, so the first error message is the one shown.
    if (error.isEmpty() && options.bass != juce::File())
        bass = readRecording (options.bass, options.sampleRate, error);
    if (error.isEmpty() && options.midi != juce::File())
        midi = readMidi (options.midi, error);

    if (error.isNotEmpty())
    {
        std::cerr << "error: " << error << "\n";
        return 1;
    }

    if (options.loadState != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.loadState.loadFileAsData (state))
        {
            std::cerr << "error: cannot read state " << options.loadState.getFullPathName() << "\n";
            return 1;
        }
        // Restored before the --set values are applied, so a value on the command line wins over
        // the one in the state file.
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& id : options.parameterOrder)
    {
        auto* parameter = rblhost::findParameter (*instance, id);
        if (parameter == nullptr)
        {
            std::cerr << "error: the plug-in has no parameter \"" << id << "\"\n";
            return 1;
        }
        if (! rblhost::setParameterFromText (*parameter, options.parameters[id]))
        {
            std::cerr << "error: \"" << options.parameters[id] << "\" is not a value of " << id << "\n";
            return 1;
        }
    }

    const auto rate = options.sampleRate;
    // An input that wasn't given counts as 0 seconds. With 4 s of MIDI, 6 s of drums and the
    // default tail, the render lasts 8 s, or 384000 frames at 48000 Hz.
    const double inputSeconds = juce::jmax (midi.getEndTime(), drums.getNumSamples() / rate, bass.getNumSamples() / rate);
    const double seconds = options.seconds > 0.0 ? options.seconds : inputSeconds + options.tailSeconds;
    const auto totalFrames = (int) std::ceil (seconds * rate);

    // Hosts may leave a sidechain off until something is routed to it.
    instance->enableAllBuses();

    // The transport reports a steady 120 BPM whatever the MIDI file says; the file's own tempo
    // shows only in the times of its events.
    PlayingTransport transport (rate, 120.0);
    instance->setPlayHead (&transport);
    // Comes after the buses are enabled and the play head is set, so the plug-in prepares with the
    // layout and transport it will render with.
    instance->prepareToPlay (rate, options.blockSize);

    // processBlock reads its input from and writes its output to the same buffer, so the buffer
    // needs room for the larger of the two channel counts.
    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    // The bass goes to the last input bus. That is bus 0 when there is only one, in which case no
    // drums are fed, and -1 when there is none, which feed ignores.
    const int sidechainBus = instance->getBusCount (true) - 1;
    const bool hasDrumInput = instance->getBusCount (true) > 1;

    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::AudioBuffer<float> output (2, totalFrames);
    juce::MidiBuffer midiBlock;
    int nextEvent = 0;

    // Copies one block of a recording into the channels of an input bus. A bus channel beyond the
    // source's last repeats that last one, so a mono file fills both sides. Past the end nothing
    // is copied and the cleared block stays silent: with 1300 source frames, the block starting at
    // 1024 gets 276 and the next gets none.
    auto feed = [&instance] (juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& source, int bus, int start, int n)
    {
        if (source.getNumSamples() == 0 || bus < 0)
            return;

        const int busChannels = instance->getChannelCountOfBus (true, bus);
        for (int c = 0; c < busChannels; ++c)
        {
            const int index = instance->getChannelIndexInProcessBlockBuffer (true, bus, c);
            const int available = juce::jlimit (0, n, source.getNumSamples() - start);
            if (available > 0)
                target.copyFrom (index, 0, source, juce::jmin (c, source.getNumChannels() - 1), start, available);
        }
    };

    std::cerr << "Rendering " << instance->getName() << ": " << juce::String (seconds, 1) << " s at " << rate << " Hz\n";

    for (int start = 0; start < totalFrames; start += options.blockSize)
    {
        const int n = juce::jmin (options.blockSize, totalFrames - start);
        // The final block may be shorter than the rest. The last argument lets the buffer keep its
        // memory while its size changes.
        block.setSize (channels, n, false, false, true);
        // The buffer still holds the plug-in's output from the previous block, which would
        // otherwise be fed back as input.
        block.clear();

        if (hasDrumInput)
            feed (block, drums, 0, start, n);
        feed (block, bass, sidechainBus, start, n);

        midiBlock.clear();
        const double blockEnd = (start + n) / rate;
        // nextEvent carries over between blocks, so each event is handled once, in the block whose
        // time span holds it.
        for (; nextEvent < midi.getNumEvents(); ++nextEvent)
        {
            const auto& message = midi.getEventPointer (nextEvent)->message;
            if (message.getTimeStamp() >= blockEnd)
                break;
            // Offsets count from the start of the block: an event at 1.0 s and 48000 Hz is sample
            // 48000, so the block starting at 47616 places it at 384. The clamp keeps a rounded
            // time inside the block. Meta events are passed over without being sent.
            if (! message.isMetaEvent())
                midiBlock.addEvent (message, juce::jlimit (0, n - 1, (int) std::floor (message.getTimeStamp() * rate) - start));
        }

        instance->processBlock (block, midiBlock);
        // Moves on only after the block is processed, so during processBlock the play head reports
        // the block's first sample.
        transport.advance (n);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);

        // Redraws once every 64 blocks, which is 32768 frames at the default block size.
        if ((start / options.blockSize) % 64 == 0)
            showProgress ((double) start / totalFrames);
    }

    showProgress (1.0);
    std::cerr << "\n";

    // Taken after the last block and before resources are released, so it includes whatever the
    // plug-in changed in its state while rendering. Both --save-state and the report below use it.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    instance->releaseResources();
    // The transport is declared after the instance and so is destroyed first; clearing the pointer
    // keeps the plug-in from holding a dangling play head.
    instance->setPlayHead (nullptr);

    if (options.saveState != juce::File() && ! options.saveState.replaceWithData (state.getData(), state.getSize()))
    {
        std::cerr << "error: cannot write state " << options.saveState.getFullPathName() << "\n";
        return 1;
    }

    options.output.getParentDirectory().createDirectory();
    // JUCE opens an existing file for appending, so an old render has to go first or the new data
    // would land behind it.
    options.output.deleteFile();
    {
        // The enclosing braces end the writer's life here, and its destructor completes the WAV
        // header and closes the file before the report is printed.
        juce::WavAudioFormat wav;
        auto stream = options.output.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, (unsigned int) options.bits, {}, 0) : nullptr);
        if (writer == nullptr)
        {
            std::cerr << "error: cannot write " << options.output.getFullPathName() << "\n";
            return 1;
        }
        // The writer owns the stream once it has been created. Releasing only at this point leaves
        // the stream with its unique_ptr on the failure path above and avoids a double delete on
        // success.
        stream.release();
        writer->writeFromAudioSampleBuffer (output, 0, totalFrames);
    }

    // What a host can know of the analysis: the Auto switch and the measurement in the saved state.
    const auto componentState = rblhost::componentStateOf (state);
    // Gives null when the data isn't in JUCE's binary XML form. The reads below then fall back to
    // false and 0, and the report ends with a note about it.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
    // Parameter values are normalised to 0 to 1, so a switch counts as on from 0.5. A plug-in
    // without this parameter is reported as off.
    const bool autoOn = [&instance]
    {
        auto* p = rblhost::findParameter (*instance, "autoKickBalance");
        return p != nullptr && p->getValue() >= 0.5f;
    }();
    const bool valid = xml != nullptr && xml->getBoolAttribute ("learnedValid");
    const bool needs = xml != nullptr && xml->getBoolAttribute ("needsRelearn");
    const double learned = xml != nullptr ? xml->getDoubleAttribute ("learnedDb") : 0.0;

    // The order of the tests matters: a needed relearn takes precedence over a measurement still
    // marked valid. Progress is worded from these flags, not measured, hence "below 100 %" while
    // learning.
    juce::String status = "Auto off", progress = "0 %";
    if (autoOn && needs)
        status = "Relearn needed - click Relearn";
    else if (autoOn && valid)
        status = "Ready - adjust Trim if needed", progress = "100 %";
    else if (autoOn)
        status = "Learning - keep playing", progress = "below 100 %";

    std::cout << "Output: " << options.output.getFullPathName() << "\n";
    for (int c = 0; c < 2; ++c)
        std::cout << "  " << (c == 0 ? "left " : "right") << " peak " << decibels (output.getMagnitude (c, 0, totalFrames))
                  << ", RMS " << decibels (output.getRMSLevel (c, 0, totalFrames)) << "\n";
    std::cout << "Auto Kick Balance: " << status << " (progress " << progress << ")\n";
    // Depends on the valid flag alone, so a stored measurement is still shown when Auto is off.
    std::cout << "Learned correction: " << (valid ? juce::String (learned, 1) + " dB" : juce::String ("none")) << "\n";
    if (xml == nullptr)
        std::cout << "(the plug-in's state could not be read)\n";

    return 0;
}
