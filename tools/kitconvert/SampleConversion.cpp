/*
 * Turns drum recordings into trimmed 24-bit FLAC files and measures how loud and how alike they
 * sound when played. convertSample decodes a source to 24-bit integers, resamples it if needed,
 * lengthens a tail that stops too early, cuts and fades it, measures it and writes it. It leaves a
 * short float head and per-form energies in the SampleResult, from which playedLevelDb,
 * playedStroke and playedLoudness work later without opening the file again. convertSamples
 * spreads the jobs over threads, which share only the job counter and the vector of results.
 */
#include "kitconvert/SampleConversion.h"

#include "kitconvert/Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

namespace kitconvert
{
namespace
{
constexpr double fullScale24 = 8388608.0; // 2^23
constexpr juce::int32 max24 = 8388607;
constexpr juce::int32 min24 = -8388608;

using Channels = std::vector<std::vector<juce::int32>>;

// Takes 64 bits so that rounding and gains can overshoot before the limit is applied. Full scale
// itself overshoots: 1.0 * 8388608 is one above max24 and becomes 8388607.
juce::int32 clamp24 (juce::int64 v) noexcept
{
    return (juce::int32) juce::jlimit ((juce::int64) min24, (juce::int64) max24, v);
}

double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

// Reads the whole file as 24-bit integers. Integer sources of up to 24 bits come through
// unchanged; wider or floating-point ones are rounded.
bool readSource (juce::AudioFormatReader& reader, Channels& data, juce::String& error)
{
    // The int casts rely on a bounded length; convertSample checks that of the main source before
    // calling.
    const auto length = (int) reader.lengthInSamples;
    const auto numChannels = (int) reader.numChannels;
    data.assign ((size_t) numChannels, std::vector<juce::int32> ((size_t) length));

    if (reader.usesFloatingPointData)
    {
        juce::AudioBuffer<float> buffer (numChannels, length);
        if (! reader.read (&buffer, 0, length, 0, true, true))
        {
            error = "read failed";
            return false;
        }
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
                data[(size_t) c][(size_t) i] = clamp24 (std::llround ((double) buffer.getSample (c, i) * fullScale24));
        return true;
    }

    // The integer path avoids floats so that a source of up to 24 bits keeps its exact values.
    // Adding 128 before the shift by 8 rounds to nearest: 255 becomes 1 and 127 becomes 0.
    std::vector<juce::int32*> pointers;
    for (auto& channel : data)
        pointers.push_back (channel.data());

    if (! reader.read (pointers.data(), numChannels, 0, length, false))
    {
        error = "read failed";
        return false;
    }

    // The reader delivers left-aligned 32-bit values.
    for (auto& channel : data)
        for (auto& v : channel)
            v = clamp24 (((juce::int64) v + 128) >> 8);

    return true;
}

// Converts to `rate` with libsamplerate's best sinc converter; 24-bit in and out.
bool resample (Channels& data, double fromRate, double toRate, juce::String& error)
{
    const auto ratio = toRate / fromRate;
    const auto inFrames = (long) data[0].size();
    // Rounded up to leave room for a fractional last frame: 100 frames at 24000 Hz need 200 at
    // 48000 Hz.
    const auto outFrames = (long) std::ceil ((double) inFrames * ratio);
    const auto numChannels = (int) data.size();

    // libsamplerate takes interleaved frames, so sample i of channel c sits at i * numChannels +
    // c.
    std::vector<float> in ((size_t) (inFrames * numChannels)), out ((size_t) (outFrames * numChannels));
    for (int c = 0; c < numChannels; ++c)
        for (long i = 0; i < inFrames; ++i)
            in[(size_t) (i * numChannels + c)] = (float) (data[(size_t) c][(size_t) i] / fullScale24);

    SRC_DATA job {};
    job.data_in = in.data();
    job.input_frames = inFrames;
    job.data_out = out.data();
    job.output_frames = outFrames;
    job.src_ratio = ratio;
    if (const auto failure = src_simple (&job, SRC_SINC_BEST_QUALITY, numChannels); failure != 0)
    {
        error = juce::String ("resampling failed: ") + src_strerror (failure);
        return false;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = data[(size_t) c];
        // The converter may produce fewer frames than there was room for, so the channel takes the
        // length it reports. The values are clamped because a sinc filter can overshoot full scale
        // near sharp peaks.
        channel.assign ((size_t) job.output_frames_gen, 0);
        for (long i = 0; i < job.output_frames_gen; ++i)
            channel[(size_t) i] = clamp24 (std::llround ((double) out[(size_t) (i * numChannels + c)] * fullScale24));
    }
    return true;
}

bool writeFlac (const juce::File& file, const Channels& data, double rate, int compression, juce::String& error)
{
    // A juce::FileOutputStream opens an existing file at its end, so an old file left here would
    // be appended to.
    file.deleteFile();
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create " + file.getParentDirectory().getFullPathName();
        return false;
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream.get(), rate, (unsigned int) data.size(), 24, {}, compression));
    // Without a writer the stream still belongs to the unique_ptr, which closes it on return.
    // Ownership is given up only once there is a writer to take it.
    if (writer == nullptr)
    {
        error = "FLAC encoder refused " + juce::String (rate) + " Hz / " + juce::String ((int) data.size()) + " channels";
        return false;
    }
    stream.release(); // the writer owns it now

    constexpr int blockSize = 16384;
    const auto length = (int) data[0].size();
    std::vector<std::vector<int>> block (data.size(), std::vector<int> ((size_t) blockSize));
    // The extra null entry ends the list of channels, as the JUCE writer expects.
    std::vector<const int*> pointers (data.size() + 1, nullptr);

    for (int start = 0; start < length; start += blockSize)
    {
        const auto count = std::min (blockSize, length - start);
        // The factor of 256 just fits 32 bits: -8388608 * 256 is the lowest int, and 8388607 * 256
        // is 2147483392.
        for (size_t c = 0; c < data.size(); ++c)
        {
            // The writer takes left-aligned 32-bit values.
            for (int i = 0; i < count; ++i)
                block[c][(size_t) i] = data[c][(size_t) (start + i)] * 256;
            pointers[c] = block[c].data();
        }
        if (! writer->write (pointers.data(), count))
        {
            error = "FLAC encoding failed for " + file.getFullPathName();
            return false;
        }
    }

    writer.reset(); // finishes the stream
    // Checked after the writer has gone, since data may still be buffered until then and the size
    // would not be final.
    if (file.getSize() <= 0)
    {
        error = "empty FLAC file " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace

namespace
{
// Block RMS of all channels over `frames` frames from `start`, 0..1.
double rmsOf (const Channels& data, juce::int64 start, juce::int64 frames)
{
    // The range is clipped to the frames that exist and the mean taken over those alone: 300
    // frames from -100 average frames 0 to 199. An empty range gives 0.
    double sum = 0.0;
    juce::int64 count = 0;
    for (const auto& channel : data)
        for (auto i = std::max ((juce::int64) 0, start); i < std::min ((juce::int64) channel.size(), start + frames); ++i, ++count)
            sum += juce::square ((double) channel[(size_t) i] / fullScale24);
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

// Continues `source`, which ends at `endRms` (relative to its peak, `relativeEnd`), with the tail
// of `tail` from the first point after its peak where it has decayed as far, scaled to meet
// `source` at the same level, crossfading over joinFrames (equal power: the two are unlike).
// False when `tail` never decays that far.
bool continueWith (Channels& source, const Channels& tail, double endRms, double relativeEnd, juce::int64 joinFrames, juce::int64 blockFrames)
{
    const auto tailLength = (juce::int64) tail[0].size();
    juce::int64 peakAt = 0;
    double tailPeakRms = 0.0;
    // Looks at whole blocks only, so a tail shorter than one block has no peak and is turned down
    // below.
    for (juce::int64 at = 0; at + blockFrames <= tailLength; at += blockFrames)
        if (const auto r = rmsOf (tail, at, blockFrames); r > tailPeakRms)
        {
            tailPeakRms = r;
            peakAt = at;
        }
    if (tailPeakRms <= 0.0)
        return false;
    // Where it has decayed as far for good: after the last block still above that level.
    juce::int64 join = -1;
    // Begins no earlier than joinFrames because the crossfade reads that many frames before the
    // join. Each later window above the level moves the join on, so a tail that swells again is
    // joined after the swell.
    for (auto at = std::max (peakAt, joinFrames); at + joinFrames <= tailLength; at += blockFrames)
        if (rmsOf (tail, at, joinFrames) / tailPeakRms > relativeEnd)
            join = at + blockFrames;
    // No join was found if no window was above the level, and there is too little left if the tail
    // stays loud almost to its end.
    if (join < 0 || join + joinFrames >= tailLength)
        return false;
    // With endRms 0.02 and a tail level of 0.01 at the join, the tail is doubled. The lower limit
    // keeps a silent stretch from dividing by zero.
    const auto gain = endRms / std::max (rmsOf (tail, join, joinFrames), 1.0e-12);

    const auto length = (juce::int64) source[0].size();
    for (size_t c = 0; c < source.size(); ++c)
    {
        auto& channel = source[c];
        // A tail with fewer channels lends its last one to the remaining channels of the source.
        const auto& from = tail[std::min (c, tail.size() - 1)];
        // The last joinFrames fade into the tail's joinFrames before the join point.
        for (juce::int64 n = 0; n < joinFrames && n < length; ++n)
        {
            const auto i = length - joinFrames + n;
            if (i < 0)
                continue;
            // The angle stays strictly between 0 and a quarter turn, so neither side is fully on
            // or off within the fade. With joinFrames 3 it takes 22.5, 45 and 67.5 degrees, and
            // the squares of the two gains add up to 1.
            const auto x = (double) (n + 1) / (double) (joinFrames + 1) * juce::MathConstants<double>::halfPi;
            channel[(size_t) i] = clamp24 (std::llround (std::cos (x) * channel[(size_t) i] + std::sin (x) * gain * from[(size_t) (join - joinFrames + n)]));
        }
        // The fade used the tail up to the frame before join, so carrying on from join leaves no
        // gap and repeats nothing.
        for (auto i = join; i < tailLength; ++i)
            channel.push_back (clamp24 (std::llround (gain * from[(size_t) i])));
    }
    return true;
}

// Continues `source` with itself: the last `loop` frames again and again, each time lower by
// `loopGain` (the tail's decay over that stretch), faded in over joinFrames before the end, until
// it has fallen `byDb` further.
void continueOwnTail (Channels& source, juce::int64 loop, double loopGain, juce::int64 joinFrames, double byDb)
{
    const auto length = (juce::int64) source[0].size();
    // Each repeat lowers the level by the decibels of loopGain. To fall 40 dB with a gain of 0.5,
    // about 6.02 dB a time, takes 7 repeats. The lower limit covers a gain of 1, which would
    // divide by zero.
    const auto repeats = (juce::int64) std::ceil (byDb / std::max (1.0e-3, -20.0 * std::log10 (loopGain)));
    for (auto& channel : source)
    {
        // The last joinFrames fade into the stretch one loop earlier, at its decayed level; the
        // repeats then follow on without a step.
        for (juce::int64 n = 0; n < joinFrames && n < length - loop; ++n)
        {
            const auto i = length - joinFrames + n;
            if (i - loop < 0)
                continue;
            // The weights add up to 1 in amplitude, unlike the equal-power fade in continueWith,
            // because the two stretches were chosen for their likeness.
            const auto w = (double) (n + 1) / (double) (joinFrames + 1);
            channel[(size_t) i] = clamp24 (std::llround ((1.0 - w) * channel[(size_t) i] + w * loopGain * channel[(size_t) (i - loop)]));
        }
        // From the second repeat on, the frame read is one that this loop appended, so the gain
        // compounds: loopGain, then its square, then its cube. This needs the frames to be added
        // in order.
        for (juce::int64 i = length; i < length + repeats * loop; ++i)
            channel.push_back (clamp24 (std::llround (loopGain * channel[(size_t) (i - loop)])));
    }
}

// The decay of the last fitFrames of `source` (dB a frame, by a straight line through its levels
// in blocks), and the stretch length between minLoop and maxLoop whose repeat joins best.
std::pair<double, juce::int64> ownTailShape (const Channels& source, juce::int64 fitFrames, juce::int64 blockFrames, juce::int64 minLoop,
                                             juce::int64 maxLoop)
{
    const auto length = (juce::int64) source[0].size();
    // Running sums for a least-squares line of level in dB over the frame position. Silent blocks
    // are left out, as they have no finite level.
    double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0, count = 0.0;
    for (auto at = std::max ((juce::int64) 0, length - fitFrames); at + blockFrames <= length; at += blockFrames)
        if (const auto rms = rmsOf (source, at, blockFrames); rms > 0.0)
        {
            const auto t = (double) at, l = 20.0 * std::log10 (rms);
            st += t;
            sl += l;
            stt += t * t;
            stl += t * l;
            ++count;
        }
    const auto denominator = count * stt - st * st;
    // With fewer than three blocks the slope is 0; convertSample then falls back on its least
    // decay.
    const auto slope = count >= 3.0 && denominator > 0.0 ? (count * stl - st * sl) / denominator : 0.0;

    // The stretch whose frames best match those one stretch later, over the last minLoop frames.
    const auto window = minLoop;
    // Stays at minLoop if the source is too short for any comparison, so the caller has to check
    // the length itself before it repeats the stretch.
    juce::int64 best = minLoop;
    // Lower than any likeness, even the -1 given to silence, so the first candidate is taken. On a
    // tie the shorter stretch stays.
    double bestLikeness = -2.0;
    // The condition on the length keeps i - loop at 0 or above.
    for (auto loop = minLoop; loop <= maxLoop && loop + window <= length; ++loop)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (const auto& channel : source)
            for (auto i = length - window; i < length; ++i)
            {
                // Doubles, since the product of two 24-bit values does not fit an int.
                const double x = channel[(size_t) i], y = channel[(size_t) (i - loop)];
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
        // Dividing by both energies makes this a correlation from -1 to 1, so a decayed repeat is
        // not marked down for being quieter.
        const auto likeness = aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : -1.0;
        if (likeness > bestLikeness)
        {
            bestLikeness = likeness;
            best = loop;
        }
    }
    return { slope, best };
}
} // namespace

SampleResult convertSample (const SampleJob& job, const CutSettings& settings)
{
    // Failures return early with error set; ok becomes true only after the file has been written.
    SampleResult result;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats(); // WAV, AIFF, FLAC: what Hydrogen kits use
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (job.source));
    if (reader == nullptr)
    {
        result.error = "cannot decode " + job.source.getFullPathName();
        return result;
    }
    // The upper limit keeps the frame count within an int for readSource and leaves headroom above
    // it.
    if (reader->lengthInSamples < 1 || reader->lengthInSamples > std::numeric_limits<int>::max() / 2
        || reader->numChannels < 1 || reader->sampleRate <= 0.0)
    {
        result.error = "unusable audio file " + job.source.getFullPathName();
        return result;
    }

    result.sourceRate = reader->sampleRate;
    result.sampleRate = settings.storedRate;
    result.sourceBits = (int) reader->bitsPerSample;
    result.sourceFrames = reader->lengthInSamples;

    Channels source;
    if (! readSource (*reader, source, result.error))
    {
        result.error = result.error + ": " + job.source.getFullPathName();
        return result;
    }
    reader.reset();

    // The plug-in plays one or two channels; a wider file keeps its first two.
    if (source.size() > 2)
        source.resize (2);

    // A source already at the stored rate skips the converter and so keeps its exact sample
    // values.
    if (result.sourceRate != settings.storedRate && ! resample (source, result.sourceRate, settings.storedRate, result.error))
    {
        result.error = result.error + ": " + job.source.getFullPathName();
        return result;
    }
    result.channels = (int) source.size();

    // An early end: the recording stops before its tail has died away.
    {
        // At least one frame, so that a very small setting cannot give an empty window or, for
        // blockFrames, a loop that does not advance.
        const auto joinFrames = std::max ((juce::int64) 1, (juce::int64) std::llround (settings.storedRate * settings.joinMs / 1000.0));
        const auto blockFrames = std::max ((juce::int64) 1, (juce::int64) std::llround (settings.storedRate * settings.tailBlockMs / 1000.0));
        const auto sourceLength = (juce::int64) source[0].size();
        double peakRms = 0.0;
        for (juce::int64 at = 0; at + blockFrames <= sourceLength; at += blockFrames)
            peakRms = std::max (peakRms, rmsOf (source, at, blockFrames));
        // Measures source as it stands at each call, so the value changes when a tail is added.
        const auto endOf = [&] { return rmsOf (source, (juce::int64) source[0].size() - joinFrames, joinFrames); };
        // Where it will start to fade out: the fadeOutMs before its last fadeOutMs.
        const auto fadeFrames = std::max ((juce::int64) 1, (juce::int64) std::llround (settings.storedRate * settings.fadeOutMs / 1000.0));
        const auto fadeStartOf = [&] { return rmsOf (source, (juce::int64) source[0].size() - 2 * fadeFrames, fadeFrames); };
        // The reference stays the peak of the original recording, whatever is appended. Silence,
        // or a source shorter than one block, gives minus infinity and so counts as died away.
        const auto toRelativeDb = [peakRms] (double rms) {
            return peakRms > 0.0 && rms > 0.0 ? 20.0 * std::log10 (rms / peakRms) : -std::numeric_limits<double>::infinity();
        };
        result.endDb = toRelativeDb (fadeStartOf());
        // Tried in the given order. Each accepted tail becomes part of source, and the next one is
        // measured against the new end.
        for (const auto& continuation : job.continuations)
        {
            const auto endRms = endOf();
            if (toRelativeDb (fadeStartOf()) <= settings.earlyEndDb)
                break;
            std::unique_ptr<juce::AudioFormatReader> tailReader (formats.createReaderFor (continuation));
            Channels tail;
            if (tailReader == nullptr || ! readSource (*tailReader, tail, result.error)
                || (tailReader->sampleRate != settings.storedRate && ! resample (tail, tailReader->sampleRate, settings.storedRate, result.error)))
            {
                result.error = "cannot read the tail " + continuation.getFullPathName() + " " + result.error;
                return result;
            }
            // Kept only when it ends lower than before.
            auto continued = source;
            // continueWith alters its first argument in place, hence the copy: a tail that is
            // turned down leaves source untouched.
            if (continueWith (continued, tail, endRms, endRms / peakRms, joinFrames, blockFrames)
                && rmsOf (continued, (juce::int64) continued[0].size() - joinFrames, joinFrames) < endRms)
            {
                source = std::move (continued);
                result.continuedWith.add (continuation.getFileName());
            }
        }
        // No layer rings longer: the drum's own tail rings on as it was decaying.
        if (job.continuesOwnTail && toRelativeDb (fadeStartOf()) > settings.earlyEndDb)
        {
            const auto toFrames = [&settings] (double ms) { return (juce::int64) std::llround (settings.storedRate * ms / 1000.0); };
            const auto [slope, loop] = ownTailShape (source, toFrames (settings.ownTailFitMs), joinFrames,
                                                     toFrames (settings.ownTailMinMs), toFrames (settings.ownTailMaxMs));
            // Both are negative for a decaying tail and a positive setting, so the minimum picks
            // the faster decay. With a least decay of 20 dB/s, a slope of -5 becomes -20 while -60
            // stays; a flat or rising fit also becomes -20.
            const auto dbPerSecond = std::min (slope * settings.storedRate, -settings.ownTailLeastDecayDbPerSecond);
            // Leaves a full stretch to repeat and enough frames before it for the crossfade to
            // read.
            if ((juce::int64) source[0].size() >= 2 * loop + joinFrames)
            {
                // Down to well below the cut, which then trims it where it stays below that.
                const auto byDb = toRelativeDb (endOf()) - settings.tailBelowPeakDb + 6.0;
                // The frames left before the length limit. It is negative for a source already
                // beyond the limit, and then nothing is added.
                const auto most = (double) toFrames (1000.0 * settings.maxSeconds) - (double) source[0].size();
                // With the end at -40 dB and the cut at -70 dB, byDb is 36; at 20 dB/s that takes
                // 1.8 seconds.
                const auto seconds = std::min (byDb / -dbPerSecond, most / settings.storedRate);
                if (seconds > 0.0)
                {
                    // The decay over one stretch as a factor: 0.1 seconds at -20 dB/s is -2 dB, or
                    // about 0.794.
                    continueOwnTail (source, loop, std::pow (10.0, dbPerSecond * (double) loop / settings.storedRate / 20.0), joinFrames,
                                     -dbPerSecond * seconds);
                    result.ownTailDecayDbPerSecond = dbPerSecond;
                }
            }
        }
        result.continuedEndDb = toRelativeDb (fadeStartOf());
    }

    const auto rate = result.sampleRate;
    const auto length = (juce::int64) source[0].size();

    // The loudest channel decides, so onset and end fall on the same frames in all channels and
    // their timing against each other is kept.
    auto frameLevel = [&source] (juce::int64 i) {
        juce::int32 level = 0;
        for (const auto& channel : source)
            level = std::max (level, std::abs (channel[(size_t) i]));
        return level;
    };

    juce::int32 peak = 0;
    for (juce::int64 i = 0; i < length; ++i)
        peak = std::max (peak, frameLevel (i));
    result.peakDb = toDb (peak / fullScale24);

    // Onset: the first frame that reaches the common threshold.
    auto threshold = (juce::int32) std::llround (fullScale24 * std::pow (10.0, settings.onsetThresholdDb / 20.0));
    // A hit that hardly reaches the common threshold would start late, so half its own peak is
    // used: with a threshold of 800 and a peak of 1000 it drops to 500. The minimum of 1 keeps
    // silence from counting as an onset, which then lands at the end of the file.
    if (peak < 2 * threshold)
    {
        threshold = std::max (1, peak / 2);
        result.quietOnset = true;
    }
    juce::int64 onset = 0;
    while (onset < length && frameLevel (onset) < threshold)
        ++onset;
    result.onsetMs = 1000.0 * (double) onset / rate;

    const auto preRoll = (juce::int64) std::llround (rate * settings.preRollMs / 1000.0);
    // An onset at frame 10 with a pre-roll of 48 gives -38, so 38 frames of silence go in front
    // and the onset sits at frame 48 of the output, as it does in the other hits.
    const auto start = onset - preRoll; // below 0: silence is added in front
    result.leadingCut = start;

    // Tail: the end of the last block that is still above the tail threshold.
    const auto tailThreshold = std::max (peak * std::pow (10.0, settings.tailBelowPeakDb / 20.0),
                                         fullScale24 * std::pow (10.0, settings.tailFloorDb / 20.0));
    const auto blockLength = std::max ((juce::int64) 1, (juce::int64) std::llround (rate * settings.tailBlockMs / 1000.0));
    // One past the onset, so the strike itself is kept even if no block passes the threshold.
    juce::int64 loudEnd = onset + 1;
    // Runs through to the end and does not stop at the first quiet block, so a tail that dips and
    // swells again is kept whole.
    for (auto blockStart = onset; blockStart < length; blockStart += blockLength)
    {
        const auto blockEnd = std::min (length, blockStart + blockLength);
        juce::int32 blockPeak = 0;
        for (auto i = blockStart; i < blockEnd; ++i)
            blockPeak = std::max (blockPeak, frameLevel (i));
        if ((double) blockPeak >= tailThreshold)
            loudEnd = blockEnd;
    }

    const auto fadeLength = std::max ((juce::int64) 1, (juce::int64) std::llround (rate * settings.fadeOutMs / 1000.0));
    // The fade comes after the last loud block and so lies over quiet frames, unless the source
    // ends before it is complete.
    auto end = std::min (length, loudEnd + fadeLength);
    const auto maxFrames = (juce::int64) std::floor (rate * settings.maxSeconds);
    if (end - start > maxFrames)
    {
        // The limit counts the pre-roll too. The fade then covers the last frames before the
        // limit, which may still be loud.
        end = start + maxFrames;
        result.hitLengthLimit = true;
    }
    const auto outLength = end - start;

    Channels out (source.size(), std::vector<juce::int32> ((size_t) outLength, 0));
    for (size_t c = 0; c < source.size(); ++c)
    {
        for (juce::int64 i = 0; i < outLength; ++i)
        {
            const auto from = start + i;
            if (from < 0)
                continue;

            double gain = 1.0;
            // Rises from 0 at the first frame to full level exactly at the onset. Without a
            // pre-roll the condition is false and nothing is divided by 0.
            if (i < preRoll)
                gain = (double) i / (double) preRoll;
            const auto fromEnd = outLength - 1 - i;
            // The last frame gets a gain of 0. Where the two ramps overlap in a very short hit,
            // the lower gain applies.
            if (fromEnd < fadeLength)
                gain = std::min (gain, (double) fromEnd / (double) fadeLength);

            const auto v = source[c][(size_t) from];
            // Frames outside both ramps are copied as they are, without a trip through floating
            // point.
            out[c][(size_t) i] = gain >= 1.0 ? v : clamp24 (std::llround ((double) v * gain));
        }
    }
    // Releases the memory before the measurements. frameLevel refers to source and must not be
    // called from here on.
    source.clear();

    result.frames = outLength;

    // The hit's level: its energy over the first moments (a shorter file counts as silent after
    // its end), averaged over the channels.
    const auto levelFrames = std::max ((juce::int64) 1, (juce::int64) std::llround (rate * settings.hitLevelMs / 1000.0));
    double power = 0.0;
    for (const auto& channel : out)
        for (juce::int64 i = 0; i < std::min (outLength, levelFrames); ++i)
            power += juce::square ((double) channel[(size_t) i] / fullScale24);
    // Divides by the full window even for a shorter hit, so one that fills half of it reads 3 dB
    // lower than a steady one of the same strength.
    power /= (double) levelFrames * (double) out.size();
    result.hitLevelDb = power > 0.0 ? 10.0 * std::log10 (power) : -std::numeric_limits<double>::infinity();

    // The whole hit as each of its regions plays it: a ride's or a crash's ringing adds to a
    // groove long after its strike.
    const auto pieceFrames = (int) std::llround (rate * settings.pieceLevelMs / 1000.0);
    // A job without forms is measured once with a default PlayedForm.
    for (const auto& form : job.forms.empty() ? std::vector<PlayedForm> { PlayedForm {} } : job.forms)
    {
        PlayedEnergy energy { form, {} };
        for (const auto& channel : out)
        {
            // As the engine reads it: linear interpolation, silence after the last frame.
            const auto frames = (double) channel.size();
            // The number of output frames until the source runs out: 1000 frames from offset 100
            // at ratio 2 give 450. An offset past the end gives 0.
            const auto playedFrames = (int) std::max (0.0, std::ceil ((frames - form.offset) / form.pitchRatio));
            juce::AudioBuffer<float> played (1, std::max (1, playedFrames));
            played.clear();
            for (int n = 0; n < playedFrames; ++n)
            {
                const auto position = form.offset + n * form.pitchRatio;
                const auto i = (size_t) position;
                // Rounding in the division above could put the last position on the end of the
                // channel.
                if (position >= frames)
                    break;
                const auto now = channel[i] / fullScale24;
                const auto next = i + 1 < channel.size() ? channel[i + 1] / fullScale24 : 0.0;
                played.setSample (0, n, (float) (now + (next - now) * (position - (double) i)));
            }
            const auto loudness = hitLoudness (played, rate, pieceFrames);
            // Undoes the loudness formula, -0.691 + 10 log10 (power), to store plain power.
            // playedLoudness can then weight the channels by their pan gains and add them, which
            // decibels would not allow.
            energy.channels.push_back (std::isfinite (loudness) ? std::pow (10.0, (loudness + 0.691) / 10.0) : 0.0);
        }
        result.played.push_back (std::move (energy));
    }

    // Enough for a hit raised by up to an octave, started inside the pre-roll.
    const auto headFrames = std::min (outLength, 2 * levelFrames + preRoll + 2);
    // Kept in memory so that playedLevelDb and playedStroke can try any pan or form without
    // decoding the FLAC file.
    for (const auto& channel : out)
    {
        result.head.emplace_back ((size_t) headFrames);
        for (juce::int64 i = 0; i < headFrames; ++i)
            result.head.back()[(size_t) i] = (float) (channel[(size_t) i] / fullScale24);
    }

    if (! writeFlac (job.destination, out, rate, settings.flacCompression, result.error))
        return result;

    result.ok = true;
    return result;
}

namespace
{
// Frame n of a head as the engine plays it from the form's offset at its pitch (linear
// interpolation in floats); nothing once the head has run out.
std::optional<float> playedFrame (const std::vector<float>& channel, const PlayedForm& form, int n)
{
    const auto position = form.offset + n * form.pitchRatio;
    const auto i = (size_t) position;
    // Interpolation needs the next frame as well, so a head of 10 frames plays only positions
    // below 9. The energies in convertSample instead run down to silence after the last frame.
    if (position + 1.0 >= (double) channel.size())
        return std::nullopt;
    const auto frac = (float) (position - (double) i);
    return channel[i] + (channel[i + 1] - channel[i]) * frac;
}
} // namespace

double playedLevelDb (const SampleResult& result, const PlayedForm& form, double pan, const CutSettings& settings)
{
    const auto levelFrames = std::max (1, (int) std::llround (result.sampleRate * settings.hitLevelMs / 1000.0));
    const PanGains gains (pan);
    double power = 0.0;
    for (int side = 0; side < 2 && ! result.head.empty(); ++side)
    {
        // A mono file plays on both sides.
        const auto& channel = result.head[std::min ((size_t) side, result.head.size() - 1)];
        double sum = 0.0;
        for (int n = 0; n < levelFrames; ++n)
        {
            const auto x = playedFrame (channel, form, n);
            if (! x)
                break;
            sum += juce::square ((double) *x);
        }
        // The sum is a power, so the pan gain goes in squared.
        power += juce::square (side == 0 ? gains.left : gains.right) * sum;
    }
    // Two sides are counted even for a mono file, whose one channel was added once for each side.
    // Without a head the power stays 0 and the level is minus infinity.
    power /= (double) levelFrames * 2.0;
    return power > 0.0 ? 10.0 * std::log10 (power) : -std::numeric_limits<double>::infinity();
}

StrokeMeasures playedStroke (const SampleResult& result, const PlayedForm& form, double pan, const CutSettings& settings)
{
    StrokeMeasures m;
    // The measures keep their defaults and no sides, which strokeCorrelation reads as nothing to
    // compare.
    if (result.head.empty())
        return m;
    const auto levelFrames = std::max (1, (int) std::llround (result.sampleRate * settings.hitLevelMs / 1000.0));
    const auto shortFrames = std::max (1, (int) std::llround (result.sampleRate * 0.01));
    const PanGains gains (pan);

    // Both sides as the engine plays them, silent after the head.
    std::vector<std::vector<double>> sides (2, std::vector<double> ((size_t) levelFrames, 0.0));
    for (int side = 0; side < 2; ++side)
    {
        const auto& channel = result.head[std::min ((size_t) side, result.head.size() - 1)];
        const auto gain = side == 0 ? gains.left : gains.right;
        for (int n = 0; n < levelFrames; ++n)
        {
            const auto x = playedFrame (channel, form, n);
            if (! x)
                break;
            sides[(size_t) side][(size_t) n] = gain * *x;
        }
    }

    double peak = 0.0, power10 = 0.0, power100 = 0.0;
    for (const auto& s : sides)
        for (int n = 0; n < levelFrames; ++n)
        {
            const auto x = s[(size_t) n];
            peak = std::max (peak, std::abs (x));
            power100 += x * x;
            if (n < shortFrames)
                power10 += x * x;
        }
    const auto toDbPower = [] (double p) { return p > 0.0 ? 10.0 * std::log10 (p) : -std::numeric_limits<double>::infinity(); };
    m.peakDb = peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
    m.first10msDb = toDbPower (power10 / (2.0 * shortFrames));
    m.first100msDb = toDbPower (power100 / (2.0 * levelFrames));

    int transient = 0;
    // A quarter of the peak is about 12 dB below it. For silence the comparison with 0 fails at
    // once, and the transient is frame 0.
    while (transient < levelFrames && std::max (std::abs (sides[0][(size_t) transient]), std::abs (sides[1][(size_t) transient])) < 0.25 * peak)
        ++transient;
    m.transientFrames = transient;

    // Rounds up to a power of two for the transform; 4800 frames give 8192.
    int size = 1;
    while (size < levelFrames)
        size <<= 1;
    double weighted = 0.0, total = 0.0;
    std::vector<std::complex<double>> bins;
    for (const auto& s : sides)
    {
        // Cleared for each side, since fft works in place and would leave the last spectrum
        // behind. The frames past levelFrames stay zero as padding.
        bins.assign ((size_t) size, {});
        for (int n = 0; n < levelFrames; ++n)
            bins[(size_t) n] = s[(size_t) n];
        fft (bins);
        // Leaves out bin 0, a constant offset, which would pull the centroid down. The upper half
        // only mirrors the lower for real input.
        for (int k = 1; k <= size / 2; ++k)
        {
            const auto p = std::norm (bins[(size_t) k]);
            // Bin k stands for k * sampleRate / size: at 48000 Hz and 8192 points the bins are
            // about 5.86 Hz apart.
            weighted += p * k * result.sampleRate / size;
            total += p;
        }
    }
    m.centroidHz = total > 0.0 ? weighted / total : 0.0;
    m.sides = std::move (sides);
    return m;
}

double strokeCorrelation (const StrokeMeasures& a, const StrokeMeasures& b, int frames)
{
    if (a.sides.size() != 2 || b.sides.size() != 2)
        return 1.0;
    // Both from a little before their transients, as a listener lines them up.
    const auto lead = (int) std::min (a.transientFrames, b.transientFrames);
    // With transients at 30 and 50 the lead is 30, so the strokes are read from 0 and 20 and their
    // transients coincide. Taking the smaller one keeps both starts at 0 or above.
    const auto startA = (size_t) a.transientFrames - (size_t) lead, startB = (size_t) b.transientFrames - (size_t) lead;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    // Both sides go into the same sums, so a difference in balance between left and right lowers
    // the result. Frames past the end of either stroke are not compared.
    for (size_t side = 0; side < 2; ++side)
        for (size_t n = 0; n < (size_t) frames && startA + n < a.sides[side].size() && startB + n < b.sides[side].size(); ++n)
        {
            const auto x = a.sides[side][startA + n], y = b.sides[side][startB + n];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 1.0;
}

double playedLoudness (const SampleResult& result, const PlayedForm& form, double pan)
{
    // Finds only forms that were in the job, or the default one if it had none; any other gives
    // minus infinity. The offset and pitch are already in the stored energy, so just the pan is
    // applied here.
    const auto found = std::find_if (result.played.begin(), result.played.end(), [&form] (const PlayedEnergy& e) { return e.form == form; });
    if (found == result.played.end() || found->channels.empty())
        return -std::numeric_limits<double>::infinity();
    const PanGains gains (pan);
    const auto& e = found->channels;
    // A mono file has a single energy, which then serves for both sides.
    const auto sum = juce::square (gains.left) * e.front() + juce::square (gains.right) * e[std::min ((size_t) 1, e.size() - 1)];
    return sum > 0.0 ? -0.691 + 10.0 * std::log10 (sum) : -std::numeric_limits<double>::infinity();
}

std::vector<SampleResult> convertSamples (const std::vector<SampleJob>& jobs, const CutSettings& settings, int numThreads)
{
    // Sized before the threads start: each writes only its own element and the vector never moves,
    // so no lock is needed. Results keep the order of the jobs, whichever finishes first.
    std::vector<SampleResult> results (jobs.size());
    std::atomic<size_t> next { 0 };

    auto work = [&] {
        for (;;)
        {
            // The atomic step hands each index to one thread only. Jobs must still name different
            // destinations, as writeFlac deletes and rewrites its file.
            const auto index = next.fetch_add (1);
            if (index >= jobs.size())
                return;
            results[index] = convertSample (jobs[index], settings);
        }
    };

    const auto threads = (size_t) juce::jlimit (1, 64, numThreads);
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works as well: 8 threads for 3 jobs start 2 more.
    for (size_t i = 1; i < std::min (threads, jobs.size()); ++i)
        pool.emplace_back (work);
    work();
    // The workers hold references to locals of this function, so all of them must have ended
    // before it returns.
    for (auto& thread : pool)
        thread.join();

    return results;
}
} // namespace kitconvert
