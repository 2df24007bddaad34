#include "library/SampleDecoding.h"

#include "library/LibraryConfig.h"
#include "library/RegularFile.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace rbl
{
namespace
{
constexpr float fixedToFloat = 1.0f / (float) 0x7fffffff;
constexpr juce::int64 maxFlacFramesPerByte = 8192;

// A left-justified 32-bit sample as JUCE's readers produce it; shifted as unsigned so that a
// sample wider than its stated depth wraps instead of being undefined.
inline float convertFixed (juce::int32 sample, int shift) noexcept
{
    return (float) (juce::int32) ((juce::uint32) sample << shift) * fixedToFloat;
}

void checkStop (const StopCheck& stop)
{
    if (stop != nullptr && stop())
        throw LoadStopped {};
}

// The whole file, read in pieces so that a stop request is seen on a slow disk.
bool readWholeFile (const juce::File& file, std::vector<unsigned char>& bytes, const StopCheck& stop)
{
    RegularFileInput in (file);

    if (! in.openedOk())
        return false;

    const auto total = in.getTotalLength();

    if (total <= 0 || total > maxSampleFileBytes)
        return false;

    bytes.resize ((size_t) total);
    constexpr juce::int64 piece = 4 << 20;

    for (juce::int64 done = 0; done < total;)
    {
        checkStop (stop);
        const auto wanted = (int) juce::jmin (piece, total - done);
        const auto got = in.read (bytes.data() + done, wanted);

        if (got <= 0)
        {
            bytes.resize ((size_t) done); // a file that shrank while being read
            break;
        }

        done += got;
    }

    return ! bytes.empty();
}

//==============================================================================
juce::uint32 le32 (const unsigned char* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

juce::uint16 le16 (const unsigned char* p) noexcept
{
    return (juce::uint16) (p[0] | (p[1] << 8));
}

juce::uint64 le64 (const unsigned char* p) noexcept
{
    return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32);
}

// RIFF (or RF64) WAVE with PCM of 8, 16, 24 or 32 bits, or 32-bit float. Only "fmt ", "data" and
// RF64's "ds64" are looked at; every other chunk is stepped over by its size.
class WavReader final : public SampleFileReader
{
public:
    bool open (std::vector<unsigned char>&& fileBytes)
    {
        bytes = std::move (fileBytes);
        const auto size = (juce::uint64) bytes.size();
        const auto* b = bytes.data();

        if (size < 12 || std::memcmp (b + 8, "WAVE", 4) != 0)
            return false;

        const bool rf64 = std::memcmp (b, "RF64", 4) == 0;

        if (! rf64 && std::memcmp (b, "RIFF", 4) != 0)
            return false;

        bool gotFormat = false, gotData = false;
        juce::uint64 ds64DataSize = 0;
        int formatTag = 0, channels = 0;
        juce::uint32 rate = 0;

        // Each step moves forward by at least the 8-byte chunk header, so the walk ends.
        for (juce::uint64 position = 12; position + 8 <= size && ! (gotFormat && gotData);)
        {
            const auto* chunk = b + position;
            const juce::uint64 chunkSize = le32 (chunk + 4);
            const auto body = position + 8;
            const auto available = size - body;

            if (std::memcmp (chunk, "data", 4) == 0)
            {
                auto dataSize = (rf64 && chunkSize == 0xffffffff) ? ds64DataSize : chunkSize;
                dataStart = body;
                dataBytes = juce::jmin (dataSize, available); // a cut-off file plays what it holds
                gotData = true;
            }
            else if (chunkSize > available)
            {
                break; // a chunk that claims more than the file holds ends the walk
            }
            else if (std::memcmp (chunk, "fmt ", 4) == 0 && ! gotFormat && chunkSize >= 16)
            {
                formatTag = le16 (chunk + 8);
                channels = le16 (chunk + 10);
                rate = le32 (chunk + 12);
                bitsPerSample = le16 (chunk + 22);

                if (formatTag == 0xfffe)
                {
                    if (chunkSize < 40)
                        return false;
                    formatTag = le16 (chunk + 32); // the sub-format's first two bytes
                }

                gotFormat = true;
            }
            else if (std::memcmp (chunk, "ds64", 4) == 0 && rf64 && chunkSize >= 16)
            {
                ds64DataSize = le64 (chunk + 16);
            }

            position = body + chunkSize + (chunkSize & 1);
        }

        if (! gotFormat || ! gotData || channels < 1)
            return false;

        isFloat = formatTag == 3;

        if (isFloat ? bitsPerSample != 32
                    : (formatTag != 1 || (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)))
            return false;

        numChannels = channels;
        bytesPerFrame = (juce::uint64) channels * (juce::uint64) (bitsPerSample / 8);
        header.sampleRate = rate;
        header.numChannels = channels;
        header.length = (juce::int64) (dataBytes / bytesPerFrame);
        header.framesAtMost = header.length; // the data was read whole
        return true;
    }

    bool read (juce::AudioBuffer<float>& dest, const StopCheck& stop) override
    {
        const auto bytesPerSample = bitsPerSample / 8;
        const auto frames = (int) header.length;
        constexpr int piece = 1 << 16;

        for (int start = 0; start < frames; start += piece)
        {
            checkStop (stop);
            const auto end = juce::jmin (frames, start + piece);

            for (int c = 0; c < numChannels; ++c)
            {
                auto* out = dest.getWritePointer (c);
                const auto* in = bytes.data() + dataStart + (juce::uint64) c * (juce::uint64) bytesPerSample;

                for (int i = start; i < end; ++i)
                    out[i] = convert (in + (juce::uint64) i * bytesPerFrame);
            }
        }

        return true;
    }

    juce::int64 framesRead() const noexcept override { return header.length; }

private:
    float convert (const unsigned char* p) const noexcept
    {
        if (isFloat)
        {
            const auto bits = le32 (p);
            float value;
            std::memcpy (&value, &bits, sizeof (value));

            // One NaN would poison the mix and the reverb; a huge value would deafen.
            return std::isfinite (value) ? juce::jlimit (-maxFloatSample, maxFloatSample, value) : 0.0f;
        }

        switch (bitsPerSample)
        {
            case 8: return convertFixed ((juce::int32) p[0] - 128, 24);
            case 16: return convertFixed ((juce::int16) le16 (p), 16);
            case 24: return convertFixed ((juce::int32) ((juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16)), 8);
            default: return convertFixed ((juce::int32) le32 (p), 0);
        }
    }

    std::vector<unsigned char> bytes;
    juce::uint64 dataStart = 0, dataBytes = 0, bytesPerFrame = 1;
    int numChannels = 0, bitsPerSample = 0;
    bool isFloat = false;
};

//==============================================================================
// libFLAC reading straight from the file, a piece at a time into its own buffer, so that a load
// holds no copy of the file beside the decoded sample; each decoded block is converted into the
// destination buffer as it arrives.
class FlacReader final : public SampleFileReader
{
public:
    ~FlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool open (std::unique_ptr<juce::InputStream> file, const StopCheck& stop)
    {
        input = std::move (file);
        length = (juce::uint64) input->getTotalLength();
        stopCheck = &stop;
        decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr || ! initialise())
            return false;

        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        throwIfStopped();

        if (! gotInfo)
            return false;

        // Without a stated length, the stream is counted first, but never past what a sample may
        // hold: the caller's checks refuse such a length anyway.
        if (header.length == 0 && header.sampleRate > 0)
        {
            const auto limit = (juce::int64) (header.sampleRate * maxSampleSeconds) + 1;
            counting = true;

            while (countedFrames <= limit && decodeNext (stop))
                ;

            counting = false;

            if (! FLAC__stream_decoder_reset (decoder))
                return false;

            gotInfo = false;
            FLAC__stream_decoder_process_until_end_of_metadata (decoder);
            throwIfStopped();

            // Reading the metadata again stated the unknown length once more.
            header.length = countedFrames;
        }

        // A frame holds at most 65535 frames in no less than about a dozen bytes, so a stated
        // length alone cannot make the caller allocate more than the file could hold.
        header.framesAtMost = juce::jmin (header.length, (juce::int64) length * maxFlacFramesPerByte);
        return true;
    }

    bool read (juce::AudioBuffer<float>& dest, const StopCheck& stop) override
    {
        target = &dest;
        written = 0;
        stopCheck = &stop;

        while (written < header.framesAtMost && decodeNext (stop))
            ;

        target = nullptr;
        return ! failed;
    }

    juce::int64 framesRead() const noexcept override { return written; }

private:
    bool initialise()
    {
        return FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                                 eofCallback, writeCallback, metadataCallback, errorCallback, this)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    // One frame; false at the end of the stream or when decoding cannot go on.
    bool decodeNext (const StopCheck& stop)
    {
        checkStop (stop);

        const auto ok = FLAC__stream_decoder_process_single (decoder);
        throwIfStopped();

        if (! ok)
        {
            failed = true;
            return false;
        }

        const auto state = FLAC__stream_decoder_get_state (decoder);
        return state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_ABORTED;
    }

    FLAC__StreamDecoderWriteStatus write (const FLAC__Frame* frame, const FLAC__int32* const buffer[])
    {
        const auto blockSize = (juce::int64) frame->header.blocksize;

        if (counting)
        {
            countedFrames += blockSize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        // A frame that disagrees with the stream's own description is damage, not audio.
        if ((int) frame->header.channels != header.numChannels)
        {
            failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        if (target == nullptr)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

        const auto count = (int) juce::jmin (blockSize, header.framesAtMost - written);
        const auto shift = 32 - bitsPerSample;

        for (int c = 0; c < header.numChannels; ++c)
        {
            auto* out = target->getWritePointer (c, (int) written);
            const auto* in = buffer[c];

            for (int i = 0; i < count; ++i)
                out[i] = convertFixed (in[i], shift);
        }

        written += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void useInfo (const FLAC__StreamMetadata& metadata)
    {
        if (metadata.type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        const auto& info = metadata.data.stream_info;
        header.sampleRate = info.sample_rate;
        header.numChannels = (int) info.channels;
        header.length = (juce::int64) juce::jmin (info.total_samples, (FLAC__uint64) std::numeric_limits<juce::int64>::max());
        bitsPerSample = juce::jlimit (1, 32, (int) info.bits_per_sample);
        gotInfo = true;
    }

    // A stop request seen inside libFLAC: the decoder is aborted, and the caller throws.
    void throwIfStopped()
    {
        if (stopped)
            throw LoadStopped {};
    }

    // The file as it was measured when opened: a file that grows meanwhile is read no further,
    // one that shrinks ends early. Every read asks whether to stop, since libFLAC may read a
    // whole damaged file looking for a frame within one call.
    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte out[], size_t* count, void* self)
    {
        auto& r = *static_cast<FlacReader*> (self);

        if (r.stopped || (r.stopCheck != nullptr && *r.stopCheck != nullptr && (*r.stopCheck)()))
        {
            r.stopped = true;
            *count = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        const auto position = (juce::uint64) r.input->getPosition();
        const auto wanted = (int) juce::jmin ((juce::uint64) *count, r.length - juce::jmin (position, r.length), (juce::uint64) (1 << 20));
        const auto got = wanted > 0 ? r.input->read (out, wanted) : 0;

        if (got <= 0)
        {
            *count = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        *count = (size_t) got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
    {
        auto& r = *static_cast<FlacReader*> (self);

        if (offset > r.length || ! r.input->setPosition ((juce::int64) offset))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;

        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
    {
        *offset = (FLAC__uint64) static_cast<FlacReader*> (self)->input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
    {
        *length = static_cast<FlacReader*> (self)->length;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* self)
    {
        // The length taken at open: asking the stream asks the file system, and libFLAC asks
        // before nearly every read. A file cut short meanwhile ends at the read that finds nothing.
        auto& r = *static_cast<FlacReader*> (self);
        return (juce::uint64) r.input->getPosition() >= r.length;
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* self)
    {
        return static_cast<FlacReader*> (self)->write (frame, buffer);
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        static_cast<FlacReader*> (self)->useInfo (*metadata);
    }

    // Lost sync and damaged frames are skipped, as JUCE's reader skips them.
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    std::unique_ptr<juce::InputStream> input;
    juce::uint64 length = 0;
    FLAC__StreamDecoder* decoder = nullptr;
    juce::AudioBuffer<float>* target = nullptr;
    juce::int64 written = 0, countedFrames = 0;
    int bitsPerSample = 16;
    const StopCheck* stopCheck = nullptr;
    bool gotInfo = false, counting = false, failed = false, stopped = false;
};
} // namespace

std::unique_ptr<SampleFileReader> openSampleFile (const juce::File& file, const StopCheck& stop)
{
    const bool flac = file.hasFileExtension (".flac");

    if (! flac && ! file.hasFileExtension (".wav;.bwf"))
        return {};

    if (flac)
    {
        auto input = std::make_unique<RegularFileInput> (file);
        const auto total = input->openedOk() ? input->getTotalLength() : 0;

        if (total <= 0 || total > maxSampleFileBytes)
            return {};

        auto reader = std::make_unique<FlacReader>();
        return reader->open (std::move (input), stop) ? std::move (reader) : nullptr;
    }

    std::vector<unsigned char> bytes;

    if (! readWholeFile (file, bytes, stop))
        return {};

    auto reader = std::make_unique<WavReader>();
    return reader->open (std::move (bytes)) ? std::move (reader) : nullptr;
}
} // namespace rbl
