// What the file system can hand the built bundles: files that are not regular files, devices
// behind links, sparse and lying files, many spellings of one path, huge folders, hostile levels
// and states at the reader's limit. None may hang, exhaust or deafen the host.
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "library/ContentLoader.h"
#include "library/KitReader.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace
{
using rbltest::TestLibrary;

juce::File instrumentBundle() { return juce::File (juce::String::fromUTF8 (RUMBLET_BUNDLE)); }
juce::File fxBundle() { return juce::File (juce::String::fromUTF8 (RUMBLET_FX_BUNDLE)); }

double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

long peakResidentKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One instance as a host holds it, with the library the environment names.
struct HostedInstance
{
    HostedInstance (const juce::File& bundle, const juce::File& contentFolder)
        : content ("RBL_CONTENT_PATH", contentFolder.getFullPathName())
    {
        juce::String error;
        instance = rblhost::loadPlugin (formats, bundle, 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
    }

    bool setParameter (const char* id, const char* text)
    {
        auto* parameter = rblhost::findParameter (*instance, id);
        return parameter != nullptr && rblhost::setParameterFromText (*parameter, text);
    }

    // Strikes note at the start of every block until something sounds or blocks run out; the
    // peak and the loudest sample seen.
    float playUntilSounding (int note, int blocks = 500)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
        float peak = 0.0f;

        for (int block = 0; block < blocks && peak == 0.0f; ++block)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 127), 0);
            instance->processBlock (buffer, midi);

            for (int c = 0; c < instance->getTotalNumOutputChannels(); ++c)
                for (int i = 0; i < 512; ++i)
                {
                    const auto v = buffer.getSample (c, i);
                    peak = std::isfinite (v) ? juce::jmax (peak, std::abs (v)) : std::numeric_limits<float>::infinity();
                }

            juce::Thread::sleep (10);
        }

        return peak;
    }

    // How long the host waits when it lets the instance go.
    double releaseMilliseconds()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        instance.reset();
        return millisecondsSince (start);
    }

    rbltest::ScopedEnvironmentVariable content;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

//==============================================================================
// Kit 0, the one the instrument loads as it starts, is spoilt; kit 1 plays. The host loads
// the instrument (and the FX edition with its drums on), hears kit 1 once chosen, and lets
// each instance go within a second.
struct SpoiltKit
{
    const char* name;
    std::function<bool (const juce::File& kitFolder)> spoil;
};

void PrintTo (const SpoiltKit& c, std::ostream* os) { *os << c.name; }

juce::var regionFor (const juce::String& file, int note) { return TestLibrary::region (file, note); }

bool writeKitNaming (const juce::File& kitFolder, const juce::StringArray& files)
{
    auto manifest = TestLibrary::manifest (0);

    for (const auto& file : files)
        manifest.getProperty ("regions", {}).append (regionFor (file, 38));

    return rbltest::writeKitManifest (kitFolder, manifest);
}

const SpoiltKit spoiltKits[] = {
    { "FifoManifest", [] (const juce::File& k) { return rbltest::makeFifo (k.getChildFile ("kit.json")); } },
    { "ManifestLinkedToZeroDevice", [] (const juce::File& k) { return rbltest::makeLink (k.getChildFile ("kit.json"), "/dev/zero"); } },
    { "ManifestLinkedToRandomDevice", [] (const juce::File& k) { return rbltest::makeLink (k.getChildFile ("kit.json"), "/dev/urandom"); } },
    { "FifoSample", [] (const juce::File& k) { return rbltest::makeFifo (k.getChildFile ("s.flac")) && writeKitNaming (k, { "s.flac" }); } },
    { "SampleLinkedToZeroDevice", [] (const juce::File& k) { return rbltest::makeLink (k.getChildFile ("s.wav"), "/dev/zero") && writeKitNaming (k, { "s.wav" }); } },
    // A sparse 255 MiB FLAC of one stream header and zeros: libFLAC searches it for a frame.
    { "SparseFlacUnderManySpellings", [] (const juce::File& k) {
         const auto file = k.getChildFile ("sparse.flac");

         if (! rbltest::writeFlacHeaderOnly (file, 48000, 2, 48000) || ::truncate (file.getFullPathName().toRawUTF8(), 255 << 20) != 0)
             return false;

         juce::StringArray spellings;

         for (int i = 0; i < 10000; ++i)
             spellings.add ((i % 2 == 0 ? "" : "d/../") + juce::String::repeatedString ("./", i / 2 % 100) + "sparse.flac");

         return k.getChildFile ("d").createDirectory() && writeKitNaming (k, spellings);
     } },
};

class HostFileSystem : public ::testing::TestWithParam<SpoiltKit>
{
};

TEST_P (HostFileSystem, SpoiltKitFailsAloneAndReleasesAtOnce)
{
    for (const auto& bundle : { instrumentBundle(), fxBundle() })
    {
        SCOPED_TRACE (bundle.getFileName().toStdString());
        TestLibrary library;
        ASSERT_TRUE (GetParam().spoil (library.kitFolder (0)));
        library.writeSimpleKit (1);

        {
            // Released while it is still busy with kit 0.
            HostedInstance host (bundle, library.contentFolder());
            ASSERT_NE (host.instance, nullptr);
            ASSERT_TRUE (host.setParameter ("internalDrums", "On"));
            host.instance->prepareToPlay (48000.0, 512);
            juce::Thread::sleep (300);
            EXPECT_LT (host.releaseMilliseconds(), 1000.0);
        }

        HostedInstance host (bundle, library.contentFolder());
        ASSERT_NE (host.instance, nullptr);
        ASSERT_TRUE (host.setParameter ("internalDrums", "On"));
        host.instance->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (host.setParameter ("kit", "Live Soft Beater"));
        EXPECT_GT (host.playUntilSounding (36), 0.0f);
        EXPECT_LT (host.releaseMilliseconds(), 1000.0);
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostFileSystem, ::testing::ValuesIn (spoiltKits),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A 42-byte FLAC that states 30 million frames at 1 MHz, named through eight spellings and a
// link: it is decoded once, holds what it really yields, and the kit plays.
TEST (HostLibrary, StatedLengthsAndSpellingsCostNoMemory)
{
    TestLibrary library;
    const auto kit = library.kitFolder (0);
    library.writeSimpleKit (0);
    ASSERT_TRUE (rbltest::writeFlacHeaderOnly (kit.getChildFile ("t.flac"), 1000000, 2, 30000000));
    ASSERT_TRUE (kit.getChildFile ("d1").createDirectory() && kit.getChildFile ("d2").createDirectory());
    ASSERT_TRUE (rbltest::makeLink (kit.getChildFile ("l.flac"), "t.flac"));

    auto manifest = TestLibrary::manifest (0);
    manifest.getProperty ("regions", {}).append (regionFor ("samples/hit.flac", 36));

    for (const auto* spelling : { "t.flac", "./t.flac", "d1/../t.flac", "d2/../t.flac", "././t.flac", "d1/../d2/../t.flac",
                                  "./d1/../t.flac", "d2/.././t.flac", "l.flac" })
        manifest.getProperty ("regions", {}).append (regionFor (spelling, 38));

    ASSERT_TRUE (rbltest::writeKitManifest (kit, manifest));

    const auto before = peakResidentKiB();
    HostedInstance host (instrumentBundle(), library.contentFolder());
    ASSERT_NE (host.instance, nullptr);
    host.instance->prepareToPlay (48000.0, 512);
    EXPECT_GT (host.playUntilSounding (36), 0.0f);
    EXPECT_LT (peakResidentKiB() - before, 200 * 1024) << "KiB";
}

// A kit folder beside 100,000 other entries: nothing lists the folder, so the kit loads as usual.
TEST (HostLibrary, KitFolderOfAHundredThousandEntriesLoads)
{
    TestLibrary library;
    library.writeSimpleKit (0);
    const auto kit = library.kitFolder (0);

    for (int i = 0; i < 100000; ++i)
        ASSERT_TRUE (kit.getChildFile ("e" + juce::String (i)).create()) << i;

    HostedInstance host (instrumentBundle(), library.contentFolder());
    ASSERT_NE (host.instance, nullptr);
    host.instance->prepareToPlay (48000.0, 512);
    EXPECT_GT (host.playUntilSounding (36), 0.0f);
    EXPECT_LT (host.releaseMilliseconds(), 1000.0);
}

// A FLAC whose stream header leaves its length unknown plays.
TEST (HostLibrary, FlacOfUnknownLengthPlays)
{
    TestLibrary library;
    library.writeSimpleKit (0);
    ASSERT_TRUE (rbltest::setFlacStatedLength (library.kitFolder (0).getChildFile ("samples/hit.flac"), 0));

    HostedInstance host (instrumentBundle(), library.contentFolder());
    ASSERT_NE (host.instance, nullptr);
    host.instance->prepareToPlay (48000.0, 512);
    EXPECT_GT (host.playUntilSounding (36), 0.0f);
}

// +300 dB of headroom and float samples of 1e30: the instrument stays under its ceiling of
// +24 dBFS, with nothing infinite.
TEST (HostLibrary, HostileLevelsStayUnderTheCeiling)
{
    TestLibrary library;
    const auto kit = library.kitFolder (0);
    ASSERT_TRUE (rbltest::writeAudioFile (kit.getChildFile ("hot.wav"), 2, 4800, 48000.0, 32, [] (int, int i) { return i % 2 == 0 ? 1.0e30f : -1.0e30f; }));
    auto manifest = TestLibrary::manifest (0);
    manifest.getDynamicObject()->setProperty ("headroomDb", 300);
    manifest.getProperty ("regions", {}).append (regionFor ("hot.wav", 36));
    ASSERT_TRUE (rbltest::writeKitManifest (kit, manifest));

    HostedInstance host (instrumentBundle(), library.contentFolder());
    ASSERT_NE (host.instance, nullptr);
    host.instance->prepareToPlay (48000.0, 512);
    const auto peak = host.playUntilSounding (36);
    EXPECT_GT (peak, 1.0f);
    EXPECT_LE (peak, 15.848932f);
}

//==============================================================================
// A location file that is a FIFO or a link to a device, in the per-user folder of a user
// whose home the test chooses: the host's thread neither blocks nor fills its memory, and the
// instance goes within a second. Passed over, the file leaves the default folder, whose first
// kit the instrument then loads where this machine has one: its memory is allowed for.
TEST (HostLibrary, LocationFileThatIsNotAFileIsPassedOver)
{
    juce::int64 defaultKitKiB = 0;

    try
    {
        defaultKitKiB = rbl::readKit (rbl::ContentLoader::getDefaultContentFolder(), 0)->decodedBytes / 1024;
    }
    catch (const std::runtime_error&)
    {
    }

    for (const auto* kind : { "fifo", "/dev/zero", "/dev/urandom" })
    {
        SCOPED_TRACE (kind);
        rbltest::TemporaryFolder home;
        const auto locationFile = home.get().getChildFile (".config/Kestrune/Rumblet/content-location.txt");
        ASSERT_TRUE (juce::String (kind) == "fifo" ? rbltest::makeFifo (locationFile) : rbltest::makeLink (locationFile, kind));

        const rbltest::ScopedEnvironmentVariable userHome ("HOME", home.get().getFullPathName());
        const auto before = peakResidentKiB();
        HostedInstance host (instrumentBundle(), juce::File()); // an empty variable is not used
        ASSERT_NE (host.instance, nullptr);
        host.instance->prepareToPlay (48000.0, 512);
        juce::Thread::sleep (500);
        EXPECT_LT (peakResidentKiB() - before, 200 * 1024 + defaultKitKiB) << "KiB";
        EXPECT_LT (host.releaseMilliseconds(), 1000.0);
    }
}
} // namespace
