/*
 * Plays MIDI and recordings through a loaded plug-in block by block and passes the output to a
 * sink. render first settles whatever can be refused: files, state, parameters, the kit and the
 * timed changes. Then each block is filled with input, given the events and changes that fall due,
 * processed, and cut by EndOfRender to the frames that belong to the result. The frame count
 * `done` ties these together, as input, events, changes and the end are all located by it. Errors
 * leave as a thrown Failure, and a WavFileSink that was not finished then removes its file.
 */
#include "rumblet/Render.h"

#include "core/ParameterTable.h"
#include "host/DirectBlocks.h"
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "library/ContentLoader.h"
#include "library/KitCatalog.h"
#include "rumblet/CommandLine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace rumblet
{
namespace
{
[[noreturn]] void fail (const juce::String& message) { throw Failure (message.toStdString()); }

// A recording read block by block at the render rate.
std::unique_ptr<juce::AudioFormatReader> openRecording (juce::AudioFormatManager& formats, const juce::File& file, double sampleRate)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        fail ("cannot read audio file " + file.getFullPathName());

    // Nothing here resamples: a 44100 Hz recording fed into a 48000 Hz render would play too fast
    // and too high. Half a hertz of difference is tolerated.
    if (std::abs (reader->sampleRate - sampleRate) > 0.5)
        fail (file.getFileName() + " is at " + juce::String (reader->sampleRate) + " Hz; render with --rate "
              + juce::String (reader->sampleRate) + " or convert it first");

    return reader;
}

juce::MidiMessageSequence readMidi (const juce::File& file)
{
    juce::MidiFile midiFile;
    juce::FileInputStream stream (file);

    if (! stream.openedOk() || ! midiFile.readFrom (stream))
        fail ("cannot read MIDI file " + file.getFullPathName());

    // Ticks become seconds while the tracks are still in the MidiFile, because the tempo events
    // may sit in a different track from the notes. render relies on timestamps in seconds.
    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        all.addSequence (*midiFile.getTrack (t), 0.0);
    // render walks the events once with a running index, so an event out of order would be
    // delivered late.
    all.sort();
    return all;
}

// Redraws one line on stderr, which leaves stdout free for results. Each text starts with a
// carriage return, and trailing spaces wipe what a longer one left behind.
class Progress
{
public:
    explicit Progress (bool enabled) : on (enabled) {}

    void show (juce::int64 done, juce::int64 inputFrames, double rate)
    {
        if (! on)
            return;
        // With 24000 of 96000 input frames done, the fraction is 0.25 and 10 of the 40 marks are
        // filled. A render without input goes straight to the tail branch, so the division never
        // sees zero.
        if (done < inputFrames)
        {
            const auto fraction = (double) done / (double) inputFrames;
            const int width = 40, filled = juce::roundToInt (fraction * width);
            std::cerr << "\r  [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
                      << juce::roundToInt (fraction * 100.0) << " %" << std::flush;
        }
        else
            std::cerr << "\r  tail " << juce::String ((double) (done - inputFrames) / rate, 1) << " s          " << std::flush;
    }

    void finish (juce::int64 frames, double rate)
    {
        if (on)
            std::cerr << "\r  done: " << juce::String ((double) frames / rate, 2) << " s                              \n";
    }

private:
    bool on;
};

// A transport that plays from the start, as a DAW's does during an export.
class PlayingTransport : public juce::AudioPlayHead
{
public:
    PlayingTransport (double rateToUse, double tempo) : rate (rateToUse), bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / rate);
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        // Position in quarter notes: frame 48000 at 48000 Hz and 120 beats per minute is 1 s, or 2
        // quarters.
        info.setPpqPosition ((double) samplePosition / rate * bpm / 60.0);
        return info;
    }

    // Called after a block has been processed, so that during a block the plug-in reads the
    // position of its first frame.
    void advance (int frames) noexcept { samplePosition += frames; }

private:
    double rate, bpm;
    juce::int64 samplePosition = 0;
};

// Where the render ends: counts the quiet frames as they come and says how many of a block to keep.
class EndOfRender
{
public:
    // Lengths in seconds become frame counts here. The input's end is rounded up so that a
    // fraction of a frame still counts: 1.00001 s at 48000 Hz gives 48001. At least one quiet
    // frame is required, however short the quiet time.
    EndOfRender (const RenderJob& job, double inputSeconds)
        : rule (job.length),
          earliest ((juce::int64) std::ceil (inputSeconds * job.sampleRate)),
          quietFrames (juce::jmax ((juce::int64) 1, (juce::int64) std::llround (quietSeconds * job.sampleRate))),
          threshold (juce::Decibels::decibelsToGain (quietLevelDb))
    {
        const auto rate = job.sampleRate;
        // A fixed total counts from the start and ignores the input's length, a fixed tail counts
        // from the input's end, and otherwise `last` is only a cap on how long to wait for quiet.
        if (rule == RenderLength::fixedTotal)
            last = (juce::int64) std::ceil (job.seconds * rate);
        else if (rule == RenderLength::fixedTail)
            last = (juce::int64) std::ceil ((inputSeconds + job.seconds) * rate);
        else
            last = earliest + (juce::int64) std::ceil (job.maxTailSeconds * rate);
    }

    // The frames the next block may have at most.
    juce::int64 framesLeft (juce::int64 done) const noexcept { return last - done; }

    // How many frames of a block starting at frame `start` belong to the render; fewer than
    // `frames` once the end is inside it.
    int keep (const juce::AudioBuffer<float>& block, juce::int64 start, int frames) noexcept
    {
        // Fixed lengths need no trimming, since framesLeft has already limited the block.
        if (rule != RenderLength::untilQuiet)
            return frames;

        const auto* left = block.getReadPointer (0);
        const auto* right = block.getReadPointer (1);
        for (int i = 0; i < frames; ++i)
        {
            const bool quiet = std::abs (left[i]) < threshold && std::abs (right[i]) < threshold;
            // The run is a member so that it carries on across block borders. One loud frame in
            // either channel starts it again from zero.
            quietRun = quiet ? quietRun + 1 : 0;
            // Quiet before the input's end counts towards the run, but the render cannot stop
            // before `earliest`. With `earliest` at 1000 and 100 quiet frames needed, silence from
            // frame 800 ends the render at 1000 frames, and silence from frame 950 ends it at
            // 1050.
            if (start + i + 1 >= earliest && quietRun >= quietFrames)
            {
                endedQuiet = true;
                return i + 1;
            }
        }
        return frames;
    }

    // Tells a tail cut off by the cap from one that faded out; quiet reached exactly at the cap
    // does not count as capped.
    bool cappedAt (juce::int64 done) const noexcept { return rule == RenderLength::untilQuiet && ! endedQuiet && done >= last; }
    bool ended (juce::int64 done) const noexcept { return endedQuiet || done >= last; }

private:
    RenderLength rule;
    juce::int64 earliest, quietFrames, last = 0, quietRun = 0;
    float threshold;
    bool endedQuiet = false;
};
} // namespace

// With built-in drums on, a render without its kit would be a silent file reported as done. The
// kit is read here as the instance reads it (same variable, location file and default folder),
// with the same patience: a library that is missing or stops answering fails the render before
// anything is written.
void checkKitLoads (juce::AudioPluginInstance& instance)
{
    auto* builtIn = rblhost::findParameter (instance, rbl::params::internalDrums.id);
    auto* kit = rblhost::findParameter (instance, rbl::params::kit.id);

    // There is no kit to wait for when the built-in drums are off or the plug-in lacks either
    // parameter.
    if (builtIn == nullptr || kit == nullptr || builtIn->getValue() < 0.5f)
        return;

    // Turns the 0 to 1 value back into an index: with 5 choices, 0.5 becomes 2.
    const auto kitIndex = juce::roundToInt (kit->getValue() * (float) (rbl::params::kit.numChoices - 1));
    rbl::ContentLoader loader (true);
    loader.requestKit (kitIndex);

    if (loader.waitForKit (rbl::ContentLoader::prepareWaitMs))
        return;

    // A loader still loading after the wait has run out of time and has no error to quote; in
    // other cases its own message is used.
    const auto why = loader.getStatus() == rbl::ContentStatus::loading ? juce::String ("the library stopped answering")
                                                                       : loader.getLastError();
    fail ("kit \"" + juce::String (rbl::KitCatalog::displayName (kitIndex)) + "\" did not load from "
          + loader.getContentFolder().getFullPathName() + ": " + why + " (--allow-missing-kit renders without it)");
}

// The sink gets the frames in order, but finish is not called on it. A caller that writes to a
// WavFileSink has to do that once this returns, or the file is deleted.
RenderResult render (const RenderJob& job, RenderSink& sink)
{
    juce::AudioPluginFormatManager pluginFormats;
    juce::String error;

    auto instance = rblhost::loadPlugin (pluginFormats, job.plugin, job.sampleRate, job.blockSize, error);
    if (instance == nullptr)
        fail (error);

    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> drums, bass;
    juce::MidiMessageSequence midi;

    if (job.drums != juce::File())
        drums = openRecording (audioFormats, job.drums, job.sampleRate);
    if (job.bass != juce::File())
        bass = openRecording (audioFormats, job.bass, job.sampleRate);
    if (job.midi != juce::File())
        midi = readMidi (job.midi);

    // The state goes in before the single parameters, so that a value named in the job wins over
    // the one stored in the state.
    if (job.loadState != juce::File())
    {
        juce::MemoryBlock state;
        if (! job.loadState.loadFileAsData (state))
            fail ("cannot read state " + job.loadState.getFullPathName());
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& [id, value] : job.parameters)
    {
        auto* parameter = rblhost::findParameter (*instance, id);
        if (parameter == nullptr)
            fail ("the plug-in has no parameter \"" + id + "\"");
        if (! rblhost::setParameterFromText (*parameter, value))
            fail ("\"" + value + "\" is not a value of " + id);
    }
    // The callback sees the instance with state and parameters applied, though not yet prepared to
    // play. The kit check comes after it and so covers a kit chosen in the callback.
    if (job.onReady)
        job.onReady (*instance);

    if (! job.allowMissingKit)
        checkKitLoads (*instance);

    // The changes, checked before anything renders, then in time order.
    struct TimedChange
    {
        juce::int64 frame;
        juce::AudioProcessorParameter* parameter;
        float normalised;
    };
    std::vector<TimedChange> changes;
    for (const auto& change : job.changes)
    {
        auto* parameter = rblhost::findParameter (*instance, change.id);
        float normalised = 0.0f;
        if (parameter == nullptr)
            fail ("the plug-in has no parameter \"" + change.id + "\"");
        if (! rblhost::normalisedValueOf (*parameter, change.value, normalised))
            fail ("\"" + change.value + "\" is not a value of " + change.id);
        changes.push_back ({ (juce::int64) std::floor (change.seconds * job.sampleRate), parameter, normalised });
    }
    // A stable sort keeps changes at the same frame in the order given, so the one listed last
    // takes effect.
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    size_t nextChange = 0;

    const auto rate = job.sampleRate;
    RenderResult result;
    result.pluginName = instance->getName();

    const auto lengthOf = [] (const std::unique_ptr<juce::AudioFormatReader>& reader) {
        return reader != nullptr ? (double) reader->lengthInSamples : 0.0;
    };
    // The longest input decides; one that is absent counts as 0 s.
    const double inputSeconds = juce::jmax (midi.getEndTime(), lengthOf (drums) / rate, lengthOf (bass) / rate);
    result.inputFrames = (juce::int64) std::ceil (inputSeconds * rate);

    // Hosts may leave a sidechain off until something is routed to it.
    instance->enableAllBuses();

    PlayingTransport transport (rate, 120.0);
    instance->setPlayHead (&transport);
    instance->prepareToPlay (rate, job.blockSize);

    // processBlock reads its input from and writes its output to the same buffer, which must
    // therefore be as wide as the larger side.
    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    // The bass goes to the last input bus. With two buses the drums take bus 0 and the bass bus 1;
    // with one, the bass has it alone; with none the index is -1, which feed turns away.
    const int sidechainBus = instance->getBusCount (true) - 1;
    const bool hasDrumInput = instance->getBusCount (true) > 1;

    rblhost::DirectBlocks direct (*instance);
    juce::AudioBuffer<float> block (channels, job.blockSize);
    juce::AudioBuffer<float> recording (2, job.blockSize);
    juce::MidiBuffer midiBlock;
    int nextEvent = 0;

    auto feed = [&] (juce::AudioFormatReader* reader, int bus, juce::int64 start, int n) {
        if (reader == nullptr || bus < 0 || start >= reader->lengthInSamples)
            return;

        const int sourceChannels = (int) juce::jmax (1u, reader->numChannels);
        recording.setSize (sourceChannels, n, false, false, true);
        reader->read (&recording, 0, n, start, true, true);

        const int busChannels = instance->getChannelCountOfBus (true, bus);
        // The end of a recording may fall inside a block. With 1000 frames and blocks of 512, the
        // second block copies 488 and the rest stays silent from the clear.
        const int available = (int) juce::jmin ((juce::int64) n, reader->lengthInSamples - start);
        // Bus channels beyond those of the recording repeat its last one, so a mono file reaches
        // both sides of a stereo bus.
        for (int c = 0; c < busChannels; ++c)
            block.copyFrom (instance->getChannelIndexInProcessBlockBuffer (true, bus, c), 0,
                            recording, juce::jmin (c, sourceChannels - 1), 0, available);
    };

    EndOfRender end (job, inputSeconds);
    Progress progress (job.progress);
    std::array<double, 2> sumOfSquares {};

    if (job.progress)
        std::cerr << "Rendering " << result.pluginName << " at " << rate << " Hz\n";

    juce::int64 done = 0;
    while (! end.ended (done))
    {
        // Shortens the last block so that the length is met exactly: 1000 frames in blocks of 512
        // are 512 and then 488. The loop condition ensures that at least one frame is left.
        const int n = (int) juce::jmin ((juce::int64) job.blockSize, end.framesLeft (done));
        block.setSize (channels, n, false, false, true);
        // The buffer still holds the plug-in's output from the block before, which would otherwise
        // come back as input.
        block.clear();

        if (hasDrumInput)
            feed (drums.get(), 0, done, n);
        feed (bass.get(), sidechainBus, done, n);

        midiBlock.clear();
        const double blockEnd = (double) (done + n) / rate;
        for (; nextEvent < midi.getNumEvents(); ++nextEvent)
        {
            const auto& message = midi.getEventPointer (nextEvent)->message;
            // An event at or past the block's end keeps its place in the list and is looked at
            // again for the next block.
            if (message.getTimeStamp() >= blockEnd)
                break;
            // The offset counts from the block's start: an event at 0.5 s and 48000 Hz is frame
            // 24000, or offset 448 in a block that starts at 23552. The limits hold rounding at
            // the borders inside the block. Meta events stay out, as the tempo is already worked
            // into the timestamps.
            if (! message.isMetaEvent())
                midiBlock.addEvent (message, (int) juce::jlimit ((juce::int64) 0, (juce::int64) n - 1,
                                                                 (juce::int64) std::floor (message.getTimeStamp() * rate) - done));
        }

        // A parameter set before the first block or during this one reaches the module only
        // through the JUCE instance, and so do controllers (which its host makes parameters of).
        bool changed = done == 0;
        // A change takes effect from the start of the block that contains it: with blocks of 512,
        // one at frame 700 is heard from frame 512.
        for (; nextChange < changes.size() && changes[nextChange].frame < done + n; ++nextChange)
        {
            changes[nextChange].parameter->setValueNotifyingHost (changes[nextChange].normalised);
            changed = true;
        }

        if (! changed && direct.usable() && rblhost::DirectBlocks::takes (midiBlock))
            direct.process (block, midiBlock);
        else
            instance->processBlock (block, midiBlock);
        transport.advance (n);

        // Peak, sum of squares and sink all use the kept frames alone, so what lies behind the end
        // affects neither the file nor the levels.
        const int kept = end.keep (block, done, n);
        for (int c = 0; c < 2; ++c)
        {
            const auto* x = block.getReadPointer (c);
            for (int i = 0; i < kept; ++i)
            {
                result.peak[(size_t) c] = juce::jmax (result.peak[(size_t) c], std::abs (x[i]));
                sumOfSquares[(size_t) c] += x[i] * x[i];
            }
        }
        sink.write (block, kept);
        done += kept;

        // Redraws once every 64 blocks, which is every 32768 frames with blocks of 512.
        if ((done / job.blockSize) % 64 == 0)
            progress.show (done, result.inputFrames, rate);
    }

    progress.finish (done, rate);
    result.frames = done;
    result.tailCapped = end.cappedAt (done);
    // The sum is divided by the frames kept; an empty render reports 0 instead of dividing by
    // zero.
    for (size_t c = 0; c < 2; ++c)
        result.rms[c] = done > 0 ? (float) std::sqrt (sumOfSquares[c] / (double) done) : 0.0f;

    // Read after the last block, so the state includes the timed changes.
    instance->getStateInformation (result.state);
    if (auto* p = rblhost::findParameter (*instance, "autoKickBalance"))
        result.autoKickBalanceOn = p->getValue() >= 0.5f;
    instance->releaseResources();
    // The transport is a local declared after the instance and is destroyed before it, so the
    // instance must not keep the pointer.
    instance->setPlayHead (nullptr);
    return result;
}

WavFileSink::WavFileSink (const juce::File& fileToWrite, double sampleRate, int bits) : file (fileToWrite)
{
    file.getParentDirectory().createDirectory();
    // An output stream on an existing file would append to it, so the old file goes first.
    file.deleteFile();

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, bits, {}, 0));
    // Covers both a file that could not be opened and a format the writer refused. The stream
    // still belongs to this function here and is freed when fail throws.
    if (writer == nullptr)
        fail ("cannot write " + file.getFullPathName());
    stream.release(); // the writer owns it now
}

WavFileSink::~WavFileSink()
{
    if (writer != nullptr)
    {
        // The writer holds the file open, so it is closed before the file is deleted.
        writer.reset();
        file.deleteFile(); // a render that did not finish leaves no file that looks whole
    }
}

void WavFileSink::write (const juce::AudioBuffer<float>& block, int frames)
{
    if (frames > 0 && ! writer->writeFromAudioSampleBuffer (block, 0, frames))
        fail ("cannot write " + file.getFullPathName());
}

void WavFileSink::finish()
{
    // Closing the writer completes the WAV file, and the empty pointer tells the destructor to
    // keep it.
    writer.reset();
}

void BufferSink::write (const juce::AudioBuffer<float>& block, int frames)
{
    // Both channels grow by the same number of frames on each call; audio() relies on this when it
    // takes the length from channel 0 alone.
    for (int c = 0; c < 2; ++c)
        channels[(size_t) c].insert (channels[(size_t) c].end(), block.getReadPointer (c), block.getReadPointer (c) + frames);
}

juce::AudioBuffer<float> BufferSink::audio() const
{
    juce::AudioBuffer<float> buffer (2, (int) channels[0].size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data(), buffer.getNumSamples());
    return buffer;
}
} // namespace rumblet
