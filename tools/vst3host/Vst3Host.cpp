// A minimal VST3 host on the bare VST3 interfaces, one source for Linux and Windows: it loads a
// module the way a DAW does, prints what the factory and the component report, renders a short
// drum pattern (or a drum recording through an effect) and writes the result as a WAV file.
//
//   rumblet_vst3host [--param "TITLE=VALUE"]... [--load-state IN] [--save-state OUT] BUNDLE OUT.wav [DRUMS.wav]
//       render; DRUMS.wav feeds the main input of an effect; VALUE is the parameter's normalised
//       value (0..1), sent with the first block; IN is a component state given to the plug-in
//       before processing, OUT the component state it gives back after the render
//   rumblet_vst3host --compare A.wav B.wav [TOL]  largest sample difference; fails above TOL
//   rumblet_vst3host --moduleinfo BUNDLE OUT.json  the module's factory as moduleinfo.json
//
// The kit library comes from RBL_CONTENT_PATH, as for any other host. Lines starting with
// "platform:" describe the module file itself and differ between operating systems; every other
// line of the report is what any host on any system must see.
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
// Turns the command line into one of three jobs: comparing two WAV files, describing a factory as
// JSON, or rendering audio. Both plug-in jobs open the binary through Module, whose destructor
// unloads it, so interfaces obtained from it have to be released before it goes out of scope. A
// render lends the plug-in host objects that live on the stack (events, first-block parameter
// values, a state stream) and takes it through initialise, connect, restore, activate and process,
// then back down again. The output is collected in an Audio and written by writeWav. The functions
// run by main return the exit code, 0 for success and 1 or 2 for failure.
constexpr double sampleRate = 48000.0;
// Announced to the plug-in in setupProcessing and then used unchanged for each process call, so
// the buffers are allocated once at this size.
constexpr int blockSize = 512;
// 282 * 512 = 144384 frames, 3.008 seconds at 48 kHz. The last event of pattern() falls on frame
// 90100, which leaves 54284 frames for sounds to ring out.
constexpr int renderBlocks = 282; // about three seconds
// Width of the buffers behind each audio bus. It has to agree with the SpeakerArr::kStereo
// arrangement requested in render(), so the two can only change together.
constexpr int numChannels = 2;

//==============================================================================
// WAV files: 32-bit float out; 16/24/32-bit PCM and 32-bit float in.
struct Audio
{
    // Stays 0 until readWav has seen a format chunk; frames() and the data branch of readWav both
    // depend on that.
    int channels = 0;
    double rate = 0;
    std::vector<float> samples; // interleaved

    // The zero check lets an Audio that was never filled count as empty instead of dividing by
    // zero. render() uses this when no drum recording is given.
    size_t frames() const { return channels > 0 ? samples.size() / (size_t) channels : 0; }
};

// Writes the lowest byte first by shifting, as WAV requires, so the result doesn't depend on the
// byte order of the machine.
void put32 (std::FILE* f, uint32_t v)
{
    unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
    std::fwrite (b, 1, 4, f);
}
void put16 (std::FILE* f, uint16_t v)
{
    unsigned char b[2] = { (unsigned char) v, (unsigned char) (v >> 8) };
    std::fwrite (b, 1, 2, f);
}

// Sizes are computed up front from the sample count and written in one forward pass, so the header
// is never patched afterwards. The samples must already be interleaved and complete.
bool writeWav (const char* path, const Audio& audio)
{
    std::FILE* f = std::fopen (path, "wb");
    if (f == nullptr)
        return false;

    const auto dataBytes = (uint32_t) (audio.samples.size() * 4);
    std::fwrite ("RIFF", 1, 4, f);
    // The RIFF size counts what follows this field: "WAVE" (4), the format chunk (8 + 18), the
    // fact chunk (8 + 4) and the data chunk. For 288768 samples the data is 1155072 bytes, so this
    // is 1155122 and the file is 8 bytes longer.
    put32 (f, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    std::fwrite ("WAVEfmt ", 1, 8, f);
    put32 (f, 18);
    put16 (f, 3); // IEEE float
    put16 (f, (uint16_t) audio.channels);
    put32 (f, (uint32_t) audio.rate);
    put32 (f, (uint32_t) audio.rate * (uint32_t) audio.channels * 4);
    put16 (f, (uint16_t) (audio.channels * 4));
    put16 (f, 32);
    // Length of the format extension, here none. These two bytes are what makes the chunk 18 bytes
    // long instead of 16.
    put16 (f, 0);
    std::fwrite ("fact", 1, 4, f);
    put32 (f, 4);
    // The fact chunk holds the length in frames, not in single samples: 144384 for a full stereo
    // render.
    put32 (f, (uint32_t) audio.frames());
    std::fwrite ("data", 1, 4, f);
    put32 (f, dataBytes);

    for (float s : audio.samples)
    {
        // memcpy takes over the float's bit pattern without converting its value, so put32 can
        // store it in the file's byte order.
        uint32_t bits;
        std::memcpy (&bits, &s, 4);
        put32 (f, bits);
    }

    // Buffered data may reach the disk only on closing, so a failure there has to count as a
    // failed write.
    return std::fclose (f) == 0;
}

// Reads a little-endian number of up to four bytes, starting with the highest one. The bytes 34 12
// give 0x12, then (0x12 << 8) | 0x34 = 0x1234. The caller makes sure that the bytes exist.
uint32_t le (const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Loads the whole file, then walks its chunks until the first data chunk that follows a format
// chunk. It returns false for an unreadable file, a damaged chunk size, an unsupported sample
// format or a file without such a data chunk; audio may then be partly filled and shouldn't be
// used.
bool readWav (const char* path, Audio& audio)
{
    std::FILE* f = std::fopen (path, "rb");
    if (f == nullptr)
        return false;

    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
        bytes.insert (bytes.end(), buffer, buffer + n);
    std::fclose (f);

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return false;

    int format = 0, bits = 0;
    // The 12 bytes of the RIFF header are skipped. A chunk needs at least its own 8-byte header,
    // so up to 7 stray bytes at the end are ignored.
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const auto* chunk = bytes.data() + pos;
        const auto size = (size_t) le (chunk + 4, 4);
        const auto* body = chunk + 8;
        // Later reads inside the chunk rely on this check: a chunk that claims more bytes than the
        // file holds makes the whole file invalid.
        if (pos + 8 + size > bytes.size())
            return false;

        if (std::memcmp (chunk, "fmt ", 4) == 0 && size >= 16)
        {
            format = (int) le (body, 2);
            audio.channels = (int) le (body + 2, 2);
            audio.rate = (double) le (body + 4, 4);
            bits = (int) le (body + 14, 2);
            // 0xFFFE marks the extensible format, where the real format code is in the first two
            // bytes of the sub-format at offset 24. Reading them needs a chunk of at least 26
            // bytes.
            if (format == 0xFFFE && size >= 26)
                format = (int) le (body + 24, 2);
        }
        else if (std::memcmp (chunk, "data", 4) == 0 && audio.channels > 0)
        {
            // The width in bytes must be 2, 3 or 4. Format 1 is integer PCM; format 3 is float and
            // is taken only with 32 bits, so the copy of four bytes below matches the sample
            // width.
            const int width = bits / 8;
            if (width < 2 || width > 4 || (format != 1 && ! (format == 3 && bits == 32)))
                return false;

            audio.samples.resize (size / (size_t) width);
            for (size_t i = 0; i < audio.samples.size(); ++i)
            {
                const auto* p = body + i * (size_t) width;
                if (format == 3)
                {
                    const auto v = le (p, 4);
                    std::memcpy (&audio.samples[i], &v, 4);
                }
                else
                {
                    // Shifting puts the sample's top bit into bit 31, so 16, 24 and 32 bits share
                    // one divisor. The 16-bit value 0x8000 becomes 0x80000000, which is
                    // -2147483648 and gives -1.0; 0x4000 gives 0.5.
                    auto v = (int32_t) (le (p, width) << (32 - bits)); // sign from the top bit
                    audio.samples[i] = (float) ((double) v / 2147483648.0);
                }
            }
            // Cuts off an incomplete last frame, so the sample count is a multiple of the channel
            // count. With 2 channels, 7 samples become 6.
            audio.samples.resize (audio.frames() * (size_t) audio.channels);
            return true;
        }

        // RIFF chunks start at even offsets. A chunk of odd size is followed by one padding byte
        // that its size doesn't count.
        pos += 8 + size + (size & 1);
    }

    return false;
}

// Returns 0 when the files match within the tolerance, 1 when format or samples differ and 2 when
// a file can't be read, so a script can tell a real difference from a missing file.
int compareFiles (const char* pathA, const char* pathB, double tolerance)
{
    Audio a, b;
    if (! readWav (pathA, a) || ! readWav (pathB, b))
    {
        std::fprintf (stderr, "cannot read %s or %s\n", pathA, pathB);
        return 2;
    }

    // Equal channels and frames also mean equal sample counts, which is what lets the loop below
    // index both files with the same i.
    if (a.channels != b.channels || a.frames() != b.frames() || a.rate != b.rate)
    {
        std::printf ("format differs: %d ch %zu frames %g Hz against %d ch %zu frames %g Hz\n",
                     a.channels, a.frames(), a.rate, b.channels, b.frames(), b.rate);
        return 1;
    }

    double worst = 0, peak = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
    {
        const double d = std::fabs ((double) a.samples[i] - (double) b.samples[i]);
        // A comparison with NaN is false, so the negated form also catches a NaN difference, which
        // "d > worst" would miss. It's stored as infinity and therefore exceeds any finite
        // tolerance.
        if (! (d <= worst)) // NaN counts as the worst
        {
            worst = std::isnan (d) ? INFINITY : d;
            worstAt = i;
        }
        peak = std::max (peak, (double) std::fabs (a.samples[i]));
    }

    // The interleaved index is split back into frame and channel: index 7 in a stereo file is
    // frame 3, channel 1. readWav only succeeds with at least one channel, so the division is
    // defined.
    std::printf ("largest difference %.3g at frame %zu channel %zu (peak %.3f, tolerance %.3g)\n",
                 worst, worstAt / (size_t) a.channels, worstAt % (size_t) a.channels, peak, tolerance);
    return worst <= tolerance ? 0 : 1;
}

//==============================================================================
// Reference counting for the few host objects the plug-in talks to; they live in the host's own
// scope, so the count only has to be plausible.
template <typename Interface>
class HostObject : public Interface
{
public:
    // Answers for FUnknown and for the single interface the subclass names. A successful query
    // adds a reference, which the caller gives back with release().
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, FUnknown_iid) || FUnknownPrivate::iidEqual (queried, interfaceId()))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++refs; }
    // Reaching zero deletes nothing, because the objects are locals or vector elements. They
    // therefore have to outlive the plug-in's use of them.
    uint32 PLUGIN_API release() override { return (uint32) --refs; }

protected:
    // The one thing a subclass supplies for the reference counting and interface lookup above: the
    // ID of the interface it implements.
    virtual const TUID& interfaceId() const = 0;

private:
    int refs = 1;
};

// Passed to initialize() of both the component and the controller, so it has to exist until both
// have been terminated.
class HostApplication final : public HostObject<IHostApplication>
{
public:
    tresult PLUGIN_API getName (String128 name) override
    {
        const char* text = "Rumblet VST3 test host";
        size_t i = 0;
        // A String128 holds 128 characters; stopping at 127 leaves room for the terminating zero.
        for (; text[i] != 0 && i < 127; ++i)
            name[i] = (char16) text[i];
        name[i] = 0;
        return kResultOk;
    }

    // The host makes no objects, such as messages, on request. The output pointer is cleared as
    // well, so a caller that looks only at the pointer sees the refusal too.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

protected:
    const TUID& interfaceId() const override { return IHostApplication_iid; }
};

// The events of one block. render() clears and refills the same list before each process call,
// with offsets counted from the start of that block.
class EventList final : public HostObject<IEventList>
{
public:
    std::vector<Event> events;

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Event& e) override
    {
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;
        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

protected:
    const TUID& interfaceId() const override { return IEventList_iid; }
};

// One value per parameter, at the start of the block it is sent with.
class ParameterQueue final : public HostObject<IParamValueQueue>
{
public:
    ParamID id = 0;
    ParamValue value = 0;

    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }

    // The queue holds exactly one point, so index 0 is the only valid one. Offset 0 makes the
    // value take effect from the first sample of the block.
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& v) override
    {
        if (index != 0)
            return kInvalidArgument;
        sampleOffset = 0;
        v = value;
        return kResultOk;
    }

    // The queue carries values to the plug-in only; a point that the plug-in tries to add is
    // refused and not stored.
    tresult PLUGIN_API addPoint (int32, ParamValue, int32&) override { return kResultFalse; }

protected:
    const TUID& interfaceId() const override { return IParamValueQueue_iid; }
};

class ParameterChanges final : public HostObject<IParameterChanges>
{
public:
    // getParameterData hands out pointers into this vector, so it must not grow while the plug-in
    // may hold one. render() fills it completely before processing starts.
    std::vector<ParameterQueue> queues;

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    IParamValueQueue* PLUGIN_API addParameterData (const ParamID&, int32&) override { return nullptr; }

protected:
    const TUID& interfaceId() const override { return IParameterChanges_iid; }
};

// A component state in memory, as a DAW keeps it in a project.
class MemoryStream final : public HostObject<IBStream>
{
public:
    std::vector<char> bytes;

    // Gives at most what is left after the position. With 10 bytes stored and the position at 8, a
    // request for 4 copies 2. At the end it still returns kResultOk with a count of 0, so the end
    // shows only in numBytesRead.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // The buffer grows only when the write goes past its end, so writing after a seek
        // backwards overwrites in place. A gap left by a seek beyond the end is filled with zeros
        // by resize.
        if ((size_t) (position + numBytes) > bytes.size())
            bytes.resize ((size_t) (position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    // A mode other than "set" or "current" counts from the end. A target before the start is
    // refused and leaves the position alone; one beyond the end is allowed, and read() then finds
    // nothing there.
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position
                                                                       : (int64) bytes.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    void rewind() { position = 0; }

protected:
    const TUID& interfaceId() const override { return IBStream_iid; }

private:
    // Shared by reading and writing: after one side has used the stream, it has to be rewound
    // before another reader starts from the beginning.
    int64 position = 0;
};

// Appends to bytes without clearing it, so the caller passes an empty vector. An empty file is a
// success with no bytes.
bool readFile (const char* path, std::vector<char>& bytes)
{
    auto* f = std::fopen (path, "rb");
    if (f == nullptr)
        return false;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread (chunk, 1, sizeof (chunk), f)) > 0)
        bytes.insert (bytes.end(), chunk, chunk + n);
    std::fclose (f);
    return true;
}

bool writeFile (const char* path, const std::vector<char>& bytes)
{
    auto* f = std::fopen (path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write;
    // both results have to be good.
    return std::fclose (f) == 0 && ok;
}

//==============================================================================
std::string utf8 (const char16* text)
{
    std::string s;
    for (; *text != 0; ++text)
    {
        // Splits a character's bits over one, two or three bytes. U+00E9 is below 0x800, so it
        // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        const auto c = (uint32_t) *text;
        if (c < 0x80)
            s += (char) c;
        else if (c < 0x800)
        {
            s += (char) (0xC0 | (c >> 6));
            s += (char) (0x80 | (c & 0x3F));
        }
        else
        {
            s += (char) (0xE0 | (c >> 12));
            s += (char) (0x80 | ((c >> 6) & 0x3F));
            s += (char) (0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The class ID as the four 32-bit words it was made from, whatever the platform's byte order.
std::string classIdWords (const TUID id)
{
    const auto* b = reinterpret_cast<const unsigned char*> (id);
    uint32_t w[4];
#if COM_COMPATIBLE
    // In the COM layout the first word is stored as one little-endian 32-bit number and the second
    // as two little-endian 16-bit numbers. The bytes 78 56 34 12 therefore print as 12345678. The
    // last eight bytes have the same order in both layouts.
    w[0] = le (b, 4);
    w[1] = (le (b + 4, 2) << 16) | le (b + 6, 2);
#else
    w[0] = ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | b[3];
    w[1] = ((uint32_t) b[4] << 24) | ((uint32_t) b[5] << 16) | ((uint32_t) b[6] << 8) | b[7];
#endif
    w[2] = ((uint32_t) b[8] << 24) | ((uint32_t) b[9] << 16) | ((uint32_t) b[10] << 8) | b[11];
    w[3] = ((uint32_t) b[12] << 24) | ((uint32_t) b[13] << 16) | ((uint32_t) b[14] << 8) | b[15];

    char text[64];
    std::snprintf (text, sizeof (text), "%08X %08X %08X %08X", w[0], w[1], w[2], w[3]);
    return text;
}

//==============================================================================
// The module file inside the bundle, and its entry points.
class Module
{
public:
    // Loads the binary, runs its entry function and looks up the exports. A constructor can't
    // return a failure, so problems show only as a null result from factory(), which callers have
    // to check.
    explicit Module (const std::string& bundle)
    {
        // Trailing separators go first, otherwise the part after the last separator would be
        // empty. On Linux "/a/Kit.vst3/" becomes "/a/Kit.vst3", the file "Kit.vst3", and in the
        // end "/a/Kit.vst3/Contents/x86_64-linux/Kit.so".
        auto name = bundle;
        while (! name.empty() && (name.back() == '/' || name.back() == '\\'))
            name.pop_back();
        const auto slash = name.find_last_of ("/\\");
        const auto file = slash == std::string::npos ? name : name.substr (slash + 1);

#ifdef _WIN32
        path = name + "\\Contents\\x86_64-win\\" + file;
        // The first call only asks for the length. Passing -1 makes it include the terminating
        // zero, so the second call fills the string exactly.
        std::wstring wide ((size_t) MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, nullptr, 0), L'\0');
        MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, wide.data(), (int) wide.size());
        handle = LoadLibraryW (wide.c_str());
        if (handle == nullptr)
            return;

        using Entry = bool (*)();
        // entered stays false both when the export is absent and when it returns false. Either way
        // factory() gives null and the exit function isn't called.
        if (auto init = (Entry) (void*) GetProcAddress (handle, "InitDll"))
            entered = init();
        exitFunction = (void*) GetProcAddress (handle, "ExitDll");
        factoryFunction = (void*) GetProcAddress (handle, "GetPluginFactory");
        std::printf ("platform: module %s\nplatform: exports InitDll=%s ExitDll=%s GetPluginFactory=%s\n", path.c_str(),
                     entered ? "ok" : "missing", exitFunction ? "yes" : "missing", factoryFunction ? "yes" : "missing");
        printVersionResource (wide);
#else
        const auto stem = file.size() > 5 ? file.substr (0, file.size() - 5) : file; // without ".vst3"
        path = name + "/Contents/x86_64-linux/" + stem + ".so";
        // RTLD_NOW resolves the module's symbols at once, so an unresolved function shows up here
        // and not in the middle of a render. RTLD_LOCAL keeps its symbols from being used by
        // libraries loaded later.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            std::fprintf (stderr, "%s\n", dlerror());
            return;
        }

        using Entry = bool (*) (void*);
        // The Linux entry function takes the library handle, unlike InitDll. It has to run before
        // GetPluginFactory is called.
        if (auto init = (Entry) dlsym (handle, "ModuleEntry"))
            entered = init (handle);
        exitFunction = dlsym (handle, "ModuleExit");
        factoryFunction = dlsym (handle, "GetPluginFactory");
        std::printf ("platform: module %s\nplatform: exports ModuleEntry=%s ModuleExit=%s GetPluginFactory=%s\n", path.c_str(),
                     entered ? "ok" : "missing", exitFunction ? "yes" : "missing", factoryFunction ? "yes" : "missing");
#endif
    }

    ~Module()
    {
        if (handle == nullptr)
            return;

        // The exit function is the counterpart of a successful entry, so it's skipped when the
        // entry failed. It has to run before unloading, while its code is still mapped.
        if (entered && exitFunction != nullptr)
            ((bool (*)()) exitFunction)();

#ifdef _WIN32
        FreeLibrary (handle);
#else
        dlclose (handle);
#endif
    }

    // Each successful call gives the caller a factory reference to release, and that has to happen
    // before the Module is destroyed.
    IPluginFactory* factory() const
    {
        if (! entered || factoryFunction == nullptr)
            return nullptr;
        return ((IPluginFactory * (PLUGIN_API*) ()) factoryFunction)();
    }

    std::string path;

private:
#ifdef _WIN32
    // Prints the resource strings from the file on disk. The pointers VerQueryValueW returns point
    // into the data buffer, so they are valid only as long as it is.
    static void printVersionResource (const std::wstring& file)
    {
        DWORD ignored = 0;
        const auto size = GetFileVersionInfoSizeW (file.c_str(), &ignored);
        std::vector<unsigned char> data (size);
        if (size == 0 || ! GetFileVersionInfoW (file.c_str(), 0, size, data.data()))
        {
            std::printf ("platform: version resource missing\n");
            return;
        }

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW (data.data(), L"\\", (void**) &fixed, &length) && fixed != nullptr)
            std::printf ("platform: version fixed file %u.%u.%u.%u product %u.%u.%u.%u\n",
                         HIWORD (fixed->dwFileVersionMS), LOWORD (fixed->dwFileVersionMS),
                         HIWORD (fixed->dwFileVersionLS), LOWORD (fixed->dwFileVersionLS),
                         HIWORD (fixed->dwProductVersionMS), LOWORD (fixed->dwProductVersionMS),
                         HIWORD (fixed->dwProductVersionLS), LOWORD (fixed->dwProductVersionLS));

        struct Translation
        {
            WORD language, codePage;
        }* translations = nullptr;
        // The strings are filed under a language and code page, so without at least one
        // translation entry there is nothing to look up. Only the first entry is used below.
        if (! VerQueryValueW (data.data(), L"\\VarFileInfo\\Translation", (void**) &translations, &length) || length < sizeof (Translation))
            return;

        for (const auto* key : { L"CompanyName", L"FileDescription", L"ProductName", L"FileVersion", L"ProductVersion" })
        {
            wchar_t query[128];
            // The key is built from both numbers as four hex digits each: language 0x0409 with
            // code page 0x04b0 gives "\StringFileInfo\040904b0\ProductName".
            swprintf (query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language, translations[0].codePage, key);
            wchar_t* value = nullptr;
            std::string text = "(missing)";
            if (VerQueryValueW (data.data(), query, (void**) &value, &length) && value != nullptr)
            {
                std::u16string wide (value, value + wcslen (value));
                text = "\"" + utf8 (reinterpret_cast<const char16*> (wide.c_str())) + "\"";
            }
            std::printf ("platform: version %ls %s\n", key, text.c_str());
        }
    }

    HMODULE handle = nullptr;
#else
    void* handle = nullptr;
#endif
    // True only after the entry function has returned true; both factory() and the destructor
    // depend on it.
    bool entered = false;
    void* exitFunction = nullptr;
    void* factoryFunction = nullptr;
};

//==============================================================================
void printFactory (IPluginFactory& factory, std::vector<PClassInfo>& classes)
{
    PFactoryInfo info {};
    factory.getFactoryInfo (&info);
    std::printf ("factory vendor=\"%s\" url=\"%s\" email=\"%s\" flags=%d\n", info.vendor, info.url, info.email, (int) info.flags);

    // The second factory version is optional. If the query fails the pointer stays null, and only
    // the basic line is printed for each class. A successful query added a reference, which is
    // released at the end.
    IPluginFactory2* factory2 = nullptr;
    factory.queryInterface (IPluginFactory2_iid, (void**) &factory2);

    const auto count = factory.countClasses();
    std::printf ("classes %d\n", (int) count);

    for (int32 i = 0; i < count; ++i)
    {
        PClassInfo c {};
        factory.getClassInfo (i, &c);
        // The caller gets the classes in factory order and searches them by category, so one pass
        // over the factory serves both the report and the later lookups.
        classes.push_back (c);
        std::printf ("class %d cid=%s category=\"%s\" name=\"%s\" cardinality=%d\n",
                     (int) i, classIdWords (c.cid).c_str(), c.category, c.name, (int) c.cardinality);

        PClassInfo2 c2 {};
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &c2) == kResultOk)
            std::printf ("class %d flags=%u subCategories=\"%s\" vendor=\"%s\" version=\"%s\" sdkVersion=\"%s\"\n",
                         (int) i, (unsigned) c2.classFlags, c2.subCategories, c2.vendor, c2.version, c2.sdkVersion);
    }

    if (factory2 != nullptr)
        factory2->release();
}

// moduleinfo.json: what the factory reports, for hosts that list a module without loading it.
// Plain JSON, which is JSON5 too. The class IDs are written as their four words, the same text
// on every system.
std::string jsonString (const std::string& text)
{
    std::string s = "\"";
    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            s += (char) '\\', s += (char) c;
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            s += escaped;
        }
        else
            s += (char) c;
    }
    return s + "\"";
}

// Builds the text by hand in a fixed key order, so the same factory always gives the same bytes.
// The factory is only borrowed: the IPluginFactory2 reference taken here is released here, the
// factory itself by the caller.
std::string moduleInfoJson (IPluginFactory& factory, const std::string& moduleName)
{
    PFactoryInfo info {};
    factory.getFactoryInfo (&info);

    IPluginFactory2* factory2 = nullptr;
    factory.queryInterface (IPluginFactory2_iid, (void**) &factory2);

    auto flag = [&] (int32 bit) { return (info.flags & bit) != 0 ? "true" : "false"; };
    std::string classes, version;
    const auto count = factory.countClasses();
    for (int32 i = 0; i < count; ++i)
    {
        // Starts zeroed, so when only the basic class info is available, vendor, version, SDK
        // version and subcategories come out as empty strings and the class flags as 0.
        PClassInfo2 c {};
        if (factory2 == nullptr || factory2->getClassInfo2 (i, &c) != kResultOk)
        {
            PClassInfo plain {};
            factory.getClassInfo (i, &plain);
            std::memcpy (c.cid, plain.cid, sizeof (TUID));
            c.cardinality = plain.cardinality;
            std::memcpy (c.category, plain.category, sizeof (plain.category));
            std::memcpy (c.name, plain.name, sizeof (plain.name));
        }
        // The module's version is the first non-empty version found among the classes.
        if (version.empty())
            version = c.version;

        std::string subCategories, rest = c.subCategories;
        // Splits at the bars. "Instrument|Drum" gives positions 0 to 10, then 11 to 15, the end,
        // because min() turns "not found" into the length. start is then 16 and the loop ends. An
        // empty text is skipped entirely, so the JSON list stays empty.
        for (size_t start = 0; ! rest.empty() && start <= rest.size();)
        {
            const auto bar = std::min (rest.find ('|', start), rest.size());
            subCategories += (subCategories.empty() ? "" : ", ") + jsonString (rest.substr (start, bar - start));
            start = bar + 1;
        }

        // Without the three spaces the four words form one 32-digit hexadecimal ID.
        auto cid = classIdWords (c.cid);
        cid.erase (std::remove (cid.begin(), cid.end(), ' '), cid.end());
        classes += std::string (i == 0 ? "" : ",\n")
                 + "    {\n"
                 + "      \"CID\": " + jsonString (cid) + ",\n"
                 + "      \"Category\": " + jsonString (c.category) + ",\n"
                 + "      \"Name\": " + jsonString (c.name) + ",\n"
                 + "      \"Vendor\": " + jsonString (c.vendor) + ",\n"
                 + "      \"Version\": " + jsonString (c.version) + ",\n"
                 + "      \"SDKVersion\": " + jsonString (c.sdkVersion) + ",\n"
                 + "      \"Sub Categories\": [" + subCategories + "],\n"
                 + "      \"Class Flags\": " + std::to_string (c.classFlags) + ",\n"
                 + "      \"Cardinality\": " + std::to_string (c.cardinality) + ",\n"
                 + "      \"Snapshots\": []\n"
                 + "    }";
    }

    if (factory2 != nullptr)
        factory2->release();

    return "{\n"
           "  \"Name\": "
         + jsonString (moduleName) + ",\n"
                                     "  \"Version\": "
         + jsonString (version) + ",\n"
                                  "  \"Factory Info\": {\n"
                                  "    \"Vendor\": "
         + jsonString (info.vendor) + ",\n"
                                      "    \"URL\": "
         + jsonString (info.url) + ",\n"
                                   "    \"E-Mail\": "
         + jsonString (info.email) + ",\n"
                                     "    \"Flags\": {\n"
                                     "      \"Unicode\": "
         + flag (PFactoryInfo::kUnicode) + ",\n"
                                           "      \"Classes Discardable\": "
         + flag (PFactoryInfo::kClassesDiscardable) + ",\n"
                                                      "      \"Component Non Discardable\": "
         + flag (PFactoryInfo::kComponentNonDiscardable) + "\n"
                                                           "    }\n"
                                                           "  },\n"
                                                           "  \"Classes\": [\n"
         + classes + "\n  ]\n"
                     "}\n";
}

int writeModuleInfo (const std::string& bundle, const char* outPath)
{
    Module module (bundle);
    auto* factory = module.factory();
    if (factory == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", module.path.c_str());
        return 1;
    }

    auto name = bundle;
    while (! name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    // Only the last path component, without its ".vst3" ending, becomes the module name:
    // "/a/Kit.vst3" gives "Kit". A name with another ending is kept whole.
    name = name.substr (name.find_last_of ("/\\") + 1); // npos + 1 is 0
    if (name.size() > 5 && name.compare (name.size() - 5, 5, ".vst3") == 0)
        name.resize (name.size() - 5);

    // The text is an independent copy, so the factory can be released before the file is written.
    const auto text = moduleInfoJson (*factory, name);
    factory->release();
    if (! writeFile (outPath, std::vector<char> (text.begin(), text.end())))
    {
        std::fprintf (stderr, "cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}

// Goes through audio and event buses in both directions. A combination without buses gets its own
// "none" line, so a missing bus shows in the report instead of just being absent.
void printBuses (IComponent& component)
{
    const char* types[] = { "main", "aux" };
    for (MediaType media : { (MediaType) kAudio, (MediaType) kEvent })
        for (BusDirection direction : { (BusDirection) kInput, (BusDirection) kOutput })
        {
            const auto count = component.getBusCount (media, direction);
            for (int32 i = 0; i < count; ++i)
            {
                BusInfo bus {};
                component.getBusInfo (media, direction, i, bus);
                std::printf ("bus %s %s %d name=\"%s\" type=%s channels=%d flags=%u\n",
                             media == kAudio ? "audio" : "event", direction == kInput ? "in" : "out", (int) i,
                             utf8 (bus.name).c_str(), types[bus.busType == kAux ? 1 : 0], (int) bus.channelCount, (unsigned) bus.flags);
            }
            if (count == 0)
                std::printf ("bus %s %s none\n", media == kAudio ? "audio" : "event", direction == kInput ? "in" : "out");
        }
}

// One bar at 120 beats per minute: closed hi-hats on the eighths, kicks on beats 1 and 3, snares
// on 2 and 4, a few velocities, starting 100 frames into the first block.
std::vector<Event> pattern()
{
    std::vector<Event> events;
    // At 120 beats per minute a beat lasts half a second, so an eighth is a quarter of a second:
    // 12000 frames. Each note is held for half of that, 6000 frames.
    const int eighth = (int) (sampleRate * 0.25);
    const int start = 100;

    auto add = [&] (int frame, int note, float velocity) {
        Event e {};
        e.sampleOffset = frame; // absolute here; made relative per block
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = 9;
        e.noteOn.pitch = (int16) note;
        e.noteOn.velocity = velocity;
        e.noteOn.noteId = -1;
        events.push_back (e);

        // The note-on has already been copied into the list, so the same object can be reused for
        // the note-off, whose fields share storage with those of the note-on.
        e.type = Event::kNoteOffEvent;
        e.sampleOffset = frame + eighth / 2;
        e.noteOff.channel = 9;
        e.noteOff.pitch = (int16) note;
        e.noteOff.velocity = 0;
        e.noteOff.noteId = -1;
        events.push_back (e);
    };

    for (int step = 0; step < 8; ++step)
    {
        const int frame = start + step * eighth;
        // Steps 0 to 7 are the eighths, so even steps fall on a beat and are louder. Steps 0 and 4
        // add a kick, steps 2 and 6 a snare, which makes 12 notes and 24 events.
        add (frame, 42, step % 2 == 0 ? 0.8f : 0.45f);
        if (step % 4 == 0)
            add (frame, 36, step == 0 ? 1.0f : 0.7f);
        if (step % 4 == 2)
            add (frame, 38, step == 2 ? 0.9f : 0.6f);
    }

    // Notes are added as on/off pairs, so the list isn't in time order yet. The render loop stops
    // at the first event beyond the block and would deliver later ones too late. The stable sort
    // keeps events on the same frame in the order they were added.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.sampleOffset < b.sampleOffset; });
    return events;
}

struct ParameterSetting
{
    std::string title;
    double value;
};

// Null means that the option wasn't given. The pointers refer to the program's arguments, which
// stay valid for the whole run.
struct StateFiles
{
    const char* load = nullptr;
    const char* save = nullptr;
};

// Runs the plug-in's whole life in the order VST3 expects and writes the WAV last, once the
// plug-in has been shut down. The recording is read first, so an unreadable one ends the run
// before anything is loaded.
int render (const std::string& bundle, const char* outPath, const char* drumsPath, const std::vector<ParameterSetting>& settings,
            const StateFiles& stateFiles)
{
    Audio drums;
    if (drumsPath != nullptr && (! readWav (drumsPath, drums) || drums.channels < 1))
    {
        std::fprintf (stderr, "cannot read %s\n", drumsPath);
        return 2;
    }

    Module module (bundle);
    auto* factory = module.factory();
    if (factory == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", module.path.c_str());
        return 2;
    }

    std::vector<PClassInfo> classes;
    printFactory (*factory, classes);

    // The first class in the audio module category is rendered; further ones in the same factory
    // are listed by printFactory but not used.
    const auto componentClass = std::find_if (classes.begin(), classes.end(),
                                              [] (const PClassInfo& c) { return std::strcmp (c.category, kVstAudioEffectClass) == 0; });
    if (componentClass == classes.end())
    {
        std::fprintf (stderr, "no audio module class\n");
        factory->release();
        return 1;
    }

    HostApplication host;
    IComponent* component = nullptr;
    // The conditions are tested from left to right, so initialize() is called only on a component
    // that really exists.
    if (factory->createInstance (componentClass->cid, IComponent_iid, (void**) &component) != kResultOk || component == nullptr
        || component->initialize (&host) != kResultOk)
    {
        std::fprintf (stderr, "cannot create the component\n");
        factory->release();
        return 1;
    }

    IAudioProcessor* processor = nullptr;
    // The processor is a second interface of the component with its own reference, which is
    // released separately at the end.
    component->queryInterface (IAudioProcessor_iid, (void**) &processor);
    if (processor == nullptr)
    {
        std::fprintf (stderr, "no audio processor\n");
        return 1;
    }

    printBuses (*component);

    // The edit controller, connected to the component as a DAW does, names the parameters.
    ParameterChanges firstBlockChanges;
    IEditController* controller = nullptr;
    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    {
        // The first class in the controller category is used, so it has to be the one that belongs
        // to the component chosen above.
        const auto controllerClass = std::find_if (classes.begin(), classes.end(),
                                                   [] (const PClassInfo& c) { return std::strcmp (c.category, kVstComponentControllerClass) == 0; });
        if (controllerClass == classes.end()
            || factory->createInstance (controllerClass->cid, IEditController_iid, (void**) &controller) != kResultOk
            || controller == nullptr || controller->initialize (&host) != kResultOk)
        {
            std::fprintf (stderr, "cannot create the edit controller\n");
            return 1;
        }

        component->queryInterface (IConnectionPoint_iid, (void**) &componentPoint);
        controller->queryInterface (IConnectionPoint_iid, (void**) &controllerPoint);
        // The connection is made only when both sides offer a connection point, and in both
        // directions, so that either can notify the other. The shutdown repeats this condition
        // before disconnecting.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }

        // The framework adds a parameter per MIDI controller and channel; only the count shows.
        int midiControllerParameters = 0;
        const auto count = controller->getParameterCount();
        for (int32 i = 0; i < count; ++i)
        {
            ParameterInfo info {};
            controller->getParameterInfo (i, info);
            const auto title = utf8 (info.title);
            // These parameters are skipped before the settings are compared, so --param can't
            // address them and reports them as unknown.
            if (title.rfind ("MIDI CC ", 0) == 0)
            {
                ++midiControllerParameters;
                continue;
            }

            std::printf ("parameter \"%s\" steps=%d default=%.6f flags=%d\n", title.c_str(), (int) info.stepCount,
                         info.defaultNormalizedValue, (int) info.flags);

            // The title must match exactly. The queue gets the numeric ID, since that is how the
            // plug-in is addressed during processing.
            for (const auto& s : settings)
                if (s.title == title)
                {
                    ParameterQueue queue;
                    queue.id = info.id;
                    queue.value = s.value;
                    firstBlockChanges.queues.push_back (queue);
                }
        }
        std::printf ("parameters for MIDI controllers %d\n", midiControllerParameters);

        // Each match added one queue, so differing counts mean that a title matched nothing, or
        // more than one parameter. Giving the same title twice adds two queues and still passes.
        if (firstBlockChanges.queues.size() != settings.size())
        {
            std::fprintf (stderr, "unknown parameter in --param\n");
            return 2;
        }
    }

    // A project's state goes to the component and then to the controller, as a DAW restores it.
    if (stateFiles.load != nullptr)
    {
        MemoryStream state;
        if (! readFile (stateFiles.load, state.bytes) || component->setState (&state) != kResultOk)
        {
            std::fprintf (stderr, "cannot restore the state in %s\n", stateFiles.load);
            return 2;
        }
        // The component has moved the read position while restoring; without going back to the
        // start the controller would find nothing or only the rest.
        state.rewind();
        controller->setComponentState (&state);
    }

    // Every audio bus stereo and active: the drum input (if any) gets the recording, the
    // sidechain stays silent.
    const auto numInputs = component->getBusCount (kAudio, kInput);
    const auto numOutputs = component->getBusCount (kAudio, kOutput);
    std::vector<SpeakerArrangement> inArrangements ((size_t) numInputs, SpeakerArr::kStereo);
    std::vector<SpeakerArrangement> outArrangements ((size_t) numOutputs, SpeakerArr::kStereo);
    // Bus arrangements are negotiated before the buses are activated and processing is set up,
    // because they may not change while the component is active.
    const auto arranged = processor->setBusArrangements (inArrangements.data(), numInputs, outArrangements.data(), numOutputs);
    std::printf ("setBusArrangements %s\n", arranged == kResultTrue ? "accepted" : "refused");

    for (int32 i = 0; i < numInputs; ++i)
        component->activateBus (kAudio, kInput, i, true);
    for (int32 i = 0; i < numOutputs; ++i)
        component->activateBus (kAudio, kOutput, i, true);
    for (int32 i = 0; i < component->getBusCount (kEvent, kInput); ++i)
        component->activateBus (kEvent, kInput, i, true);

    // The sample format, block size and rate promised here have to match what ProcessData carries
    // below. Setup must come before setActive, and setActive before setProcessing.
    ProcessSetup setup { kOffline, kSample32, blockSize, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
    {
        std::fprintf (stderr, "cannot start processing\n");
        return 1;
    }
    processor->setProcessing (true);

    // One flat list of channels for all buses: channel ch of bus i is at i * numChannels + ch, so
    // the right channel of the second bus is index 3.
    std::vector<std::vector<float>> inputChannels ((size_t) (numInputs * numChannels), std::vector<float> (blockSize));
    std::vector<std::vector<float>> outputChannels ((size_t) (numOutputs * numChannels), std::vector<float> (blockSize));
    std::vector<float*> inputPointers, outputPointers;
    // The pointer lists must be complete before the buses take addresses inside them, since a
    // later push_back could move the list and leave those addresses dangling.
    for (auto& c : inputChannels)
        inputPointers.push_back (c.data());
    for (auto& c : outputChannels)
        outputPointers.push_back (c.data());

    std::vector<AudioBusBuffers> inputs ((size_t) numInputs), outputs ((size_t) numOutputs);
    for (int32 i = 0; i < numInputs; ++i)
    {
        inputs[(size_t) i].numChannels = numChannels;
        inputs[(size_t) i].channelBuffers32 = inputPointers.data() + i * numChannels;
    }
    for (int32 i = 0; i < numOutputs; ++i)
    {
        outputs[(size_t) i].numChannels = numChannels;
        outputs[(size_t) i].channelBuffers32 = outputPointers.data() + i * numChannels;
    }

    // The main input exists only in an effect; an instrument plays the pattern instead.
    BusInfo firstInput {};
    // Only the first input bus can be the main one. An instrument whose first input is an
    // auxiliary sidechain therefore gets silence there, even if a recording was given.
    const bool hasMainInput = numInputs > 0 && component->getBusInfo (kAudio, kInput, 0, firstInput) == kResultOk
                           && firstInput.busType == kMain;
    // The choice depends only on whether a recording was given: without one the pattern is sent,
    // with one the event list stays empty in each block.
    const auto notes = drumsPath == nullptr ? pattern() : std::vector<Event>();
    size_t nextNote = 0;

    ProcessContext context {};
    // The flags tell the plug-in which fields of the context it may use, so a field that is filled
    // in also needs its flag here.
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid
                  | ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;

    EventList events;
    // The structure points at the event list, the context and the buffers, so it's set up once and
    // the loop only changes what is behind the pointers, apart from the parameter changes.
    ProcessData data;
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.numSamples = blockSize;
    data.numInputs = numInputs;
    data.numOutputs = numOutputs;
    data.inputs = inputs.data();
    data.outputs = outputs.data();
    data.inputEvents = &events;
    data.processContext = &context;

    Audio out;
    out.channels = numChannels;
    out.rate = sampleRate;
    out.samples.reserve ((size_t) (renderBlocks * blockSize * numChannels));

    for (int block = 0; block < renderBlocks; ++block)
    {
        const int64_t blockStart = (int64_t) block * blockSize;
        context.projectTimeSamples = blockStart;
        // Seconds times two gives quarter notes at 120 beats per minute: block 75 starts at frame
        // 38400, which is 0.8 seconds or 1.6 quarter notes. A different tempo needs a different
        // factor.
        context.projectTimeMusic = (double) blockStart / sampleRate * 2.0;

        events.events.clear();
        // nextNote carries on from block to block, so each event is sent exactly once. The event
        // at frame 12100 belongs to block 23, which starts at 11776, and gets the offset 324.
        for (; nextNote < notes.size() && notes[nextNote].sampleOffset < blockStart + blockSize; ++nextNote)
        {
            auto e = notes[nextNote];
            e.sampleOffset -= (int32) blockStart;
            events.events.push_back (e);
        }

        // Clearing the inputs before each block keeps the other buses silent and leaves zeros
        // where the recording has ended.
        for (auto& c : inputChannels)
            std::fill (c.begin(), c.end(), 0.0f);
        if (hasMainInput)
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto frame = (size_t) (blockStart + i);
                    // Past the end of the recording, or without one, nothing is copied. min()
                    // feeds a mono recording to both sides; with more than two channels only the
                    // first two are used.
                    if (frame < drums.frames())
                        inputChannels[(size_t) ch][(size_t) i] = drums.samples[frame * (size_t) drums.channels + (size_t) std::min (ch, drums.channels - 1)];
                }

        // The --param values go out once, with block 0, which is after any state has been
        // restored. Later blocks carry no changes.
        data.inputParameterChanges = block == 0 ? &firstBlockChanges : nullptr;

        if (processor->process (data) != kResultOk)
        {
            std::fprintf (stderr, "process failed in block %d\n", block);
            return 1;
        }

        // Only the first output bus is recorded, from separate channels to interleaved samples.
        // Further buses are rendered into their own buffers and not kept.
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                out.samples.push_back (outputChannels[(size_t) ch][(size_t) i]);
    }

    // Stops in the reverse order of the start: processing first, then the active state.
    processor->setProcessing (false);
    component->setActive (false);

    // The state is taken after processing has stopped but before terminate(), while the component
    // is still initialised.
    if (stateFiles.save != nullptr)
    {
        MemoryStream state;
        if (component->getState (&state) != kResultOk || ! writeFile (stateFiles.save, state.bytes))
        {
            std::fprintf (stderr, "cannot save the state to %s\n", stateFiles.save);
            return 2;
        }
    }

    processor->release();
    // Both sides are disconnected while both objects still exist, and only then are the references
    // released. The factory goes last, before the Module unloads the code on return.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
    factory->release();

    double peak = 0;
    long firstSound = -1;
    for (size_t i = 0; i < out.samples.size(); ++i)
    {
        const double v = std::fabs ((double) out.samples[i]);
        peak = std::max (peak, v);
        // The index of the first sample above 0.0001 (-80 dB), converted from samples to frames.
        // It stays -1 for a silent render, so silence shows in the report.
        if (firstSound < 0 && v > 1.0e-4)
            firstSound = (long) (i / numChannels);
    }
    std::printf ("rendered %zu frames peak=%.4f firstSound=%ld\n", out.frames(), peak, firstSound);

    if (! writeWav (outPath, out))
    {
        std::fprintf (stderr, "cannot write %s\n", outPath);
        return 2;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const char* usage = "usage: rumblet_vst3host [--param \"TITLE=VALUE\"]... [--load-state IN] [--save-state OUT] BUNDLE OUT.wav [DRUMS.wav]\n"
                        "       rumblet_vst3host --compare A.wav B.wav [TOLERANCE]\n"
                        "       rumblet_vst3host --moduleinfo BUNDLE OUT.json\n";
    // Line buffering keeps the report in step with the error messages on stderr and saves the
    // finished lines if a plug-in crashes.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    // Without a tolerance argument 0.0001 applies. This and the other two special modes are tested
    // first, since the option loop below doesn't know them.
    if (argc >= 4 && std::strcmp (argv[1], "--compare") == 0)
        return compareFiles (argv[2], argv[3], argc > 4 ? std::atof (argv[4]) : 1.0e-4);
    if (argc == 4 && std::strcmp (argv[1], "--moduleinfo") == 0)
        return writeModuleInfo (argv[2], argv[3]);
    if (argc == 2 && std::strcmp (argv[1], "--help") == 0)
    {
        std::printf ("%s", usage);
        return 0;
    }

    std::vector<ParameterSetting> settings;
    StateFiles stateFiles;
    int arg = 1;
    // Options come in pairs of name and value, so the loop moves on by two, also after "continue",
    // and needs a value behind the name. The first argument without "--" ends it.
    for (; arg + 1 < argc && std::strncmp (argv[arg], "--", 2) == 0; arg += 2)
    {
        if (std::strcmp (argv[arg], "--load-state") == 0)
        {
            stateFiles.load = argv[arg + 1];
            continue;
        }
        if (std::strcmp (argv[arg], "--save-state") == 0)
        {
            stateFiles.save = argv[arg + 1];
            continue;
        }
        if (std::strcmp (argv[arg], "--param") != 0)
            break;

        const std::string text = argv[arg + 1];
        // Splitting at the last equals sign allows one inside a title: "A=B=0.5" sets the
        // parameter "A=B" to 0.5. Without any sign the program ends with code 2.
        const auto equals = text.rfind ('=');
        if (equals == std::string::npos)
            return 2;
        settings.push_back ({ text.substr (0, equals), std::atof (text.c_str() + equals + 1) });
    }

    // What is left must be the bundle and the output file, optionally followed by the recording.
    const int remaining = argc - arg;
    if (remaining < 2 || remaining > 3)
    {
        std::fprintf (stderr, "%s", usage);
        return 2;
    }

    return render (argv[arg], argv[arg + 1], remaining == 3 ? argv[arg + 2] : nullptr, settings, stateFiles);
}
