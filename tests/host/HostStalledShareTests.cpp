// The library on a share that stops answering: a NAS, a USB disk or a network home folder gone
// away. A call that touches it blocks until it answers again, so the host's own threads must
// never make one: activation does not wait on it, a scan touches no file, and every process ends.
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "library/ContentLoader.h"
#include "support/LibraryTestKits.h"
#include "support/StallingMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace
{
juce::File instrumentBundle() { return juce::File (juce::String::fromUTF8 (RUMBLET_BUNDLE)); }

double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

class StalledShare : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! share.isMounted())
            GTEST_SKIP() << "skipped: " << share.whyNotMounted();

        rbltest::TestLibrary library;
        for (int kit = 0; kit < 4; ++kit)
            library.writeSimpleKit (kit);
        ASSERT_TRUE (library.contentFolder().copyDirectoryTo (share.backing().getChildFile ("Content")));
        ASSERT_TRUE (share.seen ("Content/live.studio/kit.json").existsAsFile());
    }

    rbltest::StallingMount share;
};

// Loads count instances as a host does and activates each, every activation within the loader's
// two seconds without progress and a little.
void activate (juce::AudioPluginFormatManager& formats, std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances, int count)
{
    for (int i = 0; i < count; ++i)
    {
        juce::String error;
        instances.push_back (rblhost::loadPlugin (formats, instrumentBundle(), 48000.0, 512, error));
        ASSERT_NE (instances.back(), nullptr) << error;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        instances.back()->prepareToPlay (48000.0, 512);
        EXPECT_LE (millisecondsSince (start), 2500.0) << "activating instance " << i;
    }
}

// Activation waits for a kit that loads, not for a share that stopped answering: at most the
// loader's 2 s without progress, per instance and again at every re-activation.
TEST_F (StalledShare, ActivationDoesNotWaitForTheShare)
{
    const rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", share.seen ("Content").getFullPathName());
    share.stall (true);

    juce::AudioPluginFormatManager formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    const auto sessionStart = juce::Time::getMillisecondCounterHiRes();

    activate (formats, instances, 4);

    EXPECT_LE (millisecondsSince (sessionStart), 10000.0) << "four instances";

    // A buffer-size change while the kit is still stuck.
    auto& first = *instances.front();
    first.releaseResources();
    auto start = juce::Time::getMillisecondCounterHiRes();
    first.prepareToPlay (48000.0, 256);
    EXPECT_LE (millisecondsSince (start), 2500.0) << "re-activating";

    for (auto& instance : instances)
    {
        start = juce::Time::getMillisecondCounterHiRes();
        instance.reset();
        EXPECT_LE (millisecondsSince (start), 1000.0) << "letting go of a stuck instance";
    }
}

// The share stops answering in the middle of a load, after the manifest was read: a second
// instance asking for the same kit does not wait for the first, stuck one, beyond the loader's
// own two seconds.
TEST_F (StalledShare, AnInstanceDoesNotWaitForAnotherStuckOnTheSameKit)
{
    const rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", share.seen ("Content").getFullPathName());
    share.stallReadsOf (".flac");

    juce::AudioPluginFormatManager formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    activate (formats, instances, 2);

    for (auto& instance : instances)
        instance.reset();
    share.stall (false);
}

// A kit chosen before the host prepares the instance, by its parameter as a host restoring
// parameters or a template does, is the only kit the instance ever reads.
TEST_F (StalledShare, AKitChosenBeforePrepareIsTheOnlyOneRead)
{
    const rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", share.seen ("Content").getFullPathName());
    const auto before = share.requestedPaths().size();
    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = rblhost::loadPlugin (formats, instrumentBundle(), 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    auto* kit = rblhost::findParameter (*instance, "kit");
    ASSERT_NE (kit, nullptr);
    ASSERT_TRUE (rblhost::setParameterFromText (*kit, "Live Raw"));
    instance->prepareToPlay (48000.0, 512);
    instance.reset();

    auto paths = share.requestedPaths();
    paths.removeRange (0, before);
    EXPECT_TRUE (paths.contains ("/Content/live.unruly/kit.json")) << paths.joinIntoString (" ");
    for (const auto& path : paths)
        EXPECT_FALSE (path.startsWith ("/Content/live.studio")) << path;
}

//==============================================================================
struct ThreadSeen
{
    juce::String name;
    int nice = 0;
};

std::vector<ThreadSeen> threadsOfThisProcess()
{
    std::vector<ThreadSeen> threads;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // stat: pid (comm) state ppid ...; nice is the 19th field, the 17th after the name.
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
        fields.removeEmptyStrings();
        threads.push_back ({ task.getChildFile ("comm").loadFileAsString().trim(), fields.size() > 16 ? fields[16].getIntValue() : 0 });
    }

    return threads;
}

// The loader runs below the host's threads and shows its name (Linux keeps 15 bytes of it).
TEST (LibraryThreads, RunBelowTheHostUnderTheirNames)
{
    rbltest::TestLibrary library;
    library.writeSimpleKit (0);
    const rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", library.contentFolder().getFullPathName());

    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = rblhost::loadPlugin (formats, instrumentBundle(), 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (48000.0, 512);

    int loaders = 0;
    for (const auto& thread : threadsOfThisProcess())
    {
        EXPECT_NE (thread.name, "anonymous");
        if (thread.name == "rbl loader")
        {
            ++loaders;
            EXPECT_EQ (thread.nice, 10);
        }
    }
    EXPECT_EQ (loaders, 1);
}

//==============================================================================
struct ProgramEnd
{
    bool ended = false;
    int exitCode = -1;
    double milliseconds = 0.0;
};

// Runs the rumblet program with the environment changed as given ("NAME=value" sets, "NAME"
// removes); gives up after limitMs, when the share is made to answer so that the program can end.
ProgramEnd runProgram (const std::vector<std::string>& args, const std::vector<std::string>& environment,
                       rbltest::StallingMount& share, double limitMs)
{
    std::vector<std::string> words { RUMBLET_PROGRAM };
    words.insert (words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    std::vector<std::string> env;
    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        for (const auto& change : environment)
            replaced = replaced || entry.rfind (change.substr (0, change.find ('=')) + "=", 0) == 0;
        if (! replaced)
            env.push_back (entry);
    }
    for (const auto& change : environment)
        if (change.find ('=') != std::string::npos)
            env.push_back (change);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    ProgramEnd result;
    pid_t pid = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto spawned = posix_spawn (&pid, RUMBLET_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return result;

    int status = 0;
    while (millisecondsSince (start) < limitMs)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            result.ended = true;
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            result.milliseconds = millisecondsSince (start);
            return result;
        }
        juce::Thread::sleep (5);
    }

    result.milliseconds = millisecondsSince (start);
    share.stall (false);
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
    return result;
}

struct ScanCase
{
    const char* name;
    bool locationFileOnTheShare; // else the variable names the share
};

void PrintTo (const ScanCase& c, std::ostream* os) { *os << c.name; }

class StalledShareScan : public StalledShare, public ::testing::WithParamInterface<ScanCase>
{
};

// A DAW's scanner creates and destroys instances without preparing them: it touches no file of
// the library, and it ends however dead the share is.
TEST_P (StalledShareScan, TouchesNoFileAndEnds)
{
    const auto& c = GetParam();
    std::vector<std::string> environment;
    rbltest::TemporaryFolder home;

    if (c.locationFileOnTheShare)
    {
        // The settings folder roams on the share (the home folder itself stays local, as the
        // X server's cookie does): the location file and what JUCE reads to find it are there.
        const auto config = share.backing().getChildFile ("config");
        ASSERT_TRUE (config.getChildFile ("Kestrune/Rumblet").createDirectory().wasOk());
        ASSERT_TRUE (config.getChildFile ("Kestrune/Rumblet/content-location.txt").replaceWithText (share.seen ("Content").getFullPathName()));
        ASSERT_TRUE (share.seen ("config").createSymbolicLink (home.get().getChildFile (".config"), true));
        environment = { "RBL_CONTENT_PATH", "HOME=" + home.get().getFullPathName().toStdString() };
    }
    else
    {
        environment = { "RBL_CONTENT_PATH=" + share.seen ("Content").getFullPathName().toStdString() };
    }

    const auto bundle = instrumentBundle().getFullPathName().toStdString();
    const std::vector<std::string> scan { "inspect", bundle, bundle, bundle, bundle };

    // An instance kept longer than the first-load delay loads its kit, as it should; a scan on a
    // machine so loaded (a sanitizer build among many tests) that the whole program took that
    // long is run again rather than judged.
    ProgramEnd answering;
    for (int attempt = 1;; ++attempt)
    {
        const auto before = share.requests();
        answering = runProgram (scan, environment, share, 30000.0);
        ASSERT_TRUE (answering.ended);
        EXPECT_EQ (answering.exitCode, 0);
        const auto touched = share.requests() != before;
        if (touched && answering.milliseconds >= rbl::ContentLoader::firstLoadDelayMs && attempt < 3)
            continue;
        EXPECT_FALSE (touched) << "the scan touched the library (" << answering.milliseconds << " ms, attempt " << attempt << ")";
        break;
    }

    // Within 2 s, or three times the healthy scan where the build is slow (the sanitizers'): a
    // scan that waits on the share never ends at all.
    share.stall (true);
    const auto stalled = runProgram (scan, environment, share, juce::jmax (2000.0, 3.0 * answering.milliseconds));
    share.stall (false); // before the home folder, whose link leads to the share, is removed
    EXPECT_TRUE (stalled.ended) << "the scan had not ended after " << stalled.milliseconds << " ms";
    EXPECT_EQ (stalled.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P (Library, StalledShareScan,
                          ::testing::Values (ScanCase { "ContentOnTheShare", false }, ScanCase { "LocationFileOnTheShare", true }),
                          [] (const ::testing::TestParamInfo<ScanCase>& p) { return std::string (p.param.name); });
} // namespace
