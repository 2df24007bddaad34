/*
 * Tests how ContentLoader chooses the library folder, loads kits on its own thread, hands them
 * over and shuts down. Many tests swap the kit reader in its options: RecordingReader logs each
 * call and holds it at a gate, StoppableLoads runs until told to stop, and other lambdas throw,
 * crawl or hang. The usual path is to write a library, construct a loader, wait with waitForKit()
 * and take the kit from the hand-off. A reader captured by pointer or reference is declared before
 * its loader, because the loader's thread may still be calling it until the loader is destroyed.
 */
#include "library/BackgroundThreads.h"
#include "library/ContentLoader.h"
#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "support/RealtimeGuard.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using rbl::ContentLoader;
using rbltest::TemporaryFolder;
using rbltest::TestLibrary;

namespace
{
constexpr int generousMs = 10000; // only reached when something hangs

//==============================================================================
TEST (LibraryLocation, SearchOrder)
{
    TemporaryFolder temp;
    const auto locationFile = temp.get().getChildFile ("content-location.txt");
    const juce::File defaultFolder ("/default/Content");
    // Only the variable's text and the state of the location file change below, so each result
    // shows which of the three sources won.
    const auto choose = [&] (const juce::String& variable) { return rbl::ContentLoader::chooseContentFolder (variable, locationFile, defaultFolder); };

    EXPECT_EQ (choose ({}), defaultFolder) << "no variable, no location file";

    locationFile.replaceWithText ("  /from/file/Content\r\n \t");
    EXPECT_EQ (choose ({}), juce::File ("/from/file/Content")) << "trimmed at both ends";
    EXPECT_EQ (choose ("/from/variable/Content "), juce::File ("/from/variable/Content ")) << "the variable wins, untrimmed";

    // An empty file is not the same as a missing one: it counts as a choice, so the search ends
    // here and does not go on to the default folder.
    locationFile.replaceWithText ({});
    EXPECT_EQ (choose ({}), juce::File()) << "an empty location file gives an empty path";

    locationFile.deleteFile();
    locationFile.createDirectory();
    EXPECT_EQ (choose ({}), defaultFolder) << "a folder is not a location file";

    // Where the plug-in looks on this machine.
    EXPECT_EQ (rbl::ContentLoader::getLocationFile(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kestrune/Rumblet/content-location.txt"));
    EXPECT_EQ (rbl::ContentLoader::getDefaultContentFolder(),
               juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("Kestrune/Rumblet/Content"));
}

// The loader finds the user's location file as JUCE does, under the home folder it was made in,
// even when the file is written after the home folder changed (a test's, here).
TEST (LibraryLocation, TheUsersLocationFileIsJucesUnderTheHomeItWasMadeIn)
{
    TemporaryFolder home;
    // Declared after its folder, so HOME is put back before the folder is deleted. While it is
    // set, JUCE's lookup and the one that is given the home folder must arrive at the same file.
    const rbltest::ScopedEnvironmentVariable scopedHome ("HOME", home.get().getFullPathName());
    EXPECT_EQ (ContentLoader::locationFileUnder (home.get()), ContentLoader::getLocationFile()) << "plain ~/.config";

    const auto elsewhere = home.get().getChildFile ("settings");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (home.get().getChildFile (".config").createDirectory());
    // The first entry is there to be passed over: the right folder is found only by matching the
    // name XDG_CONFIG_HOME and putting the home folder in place of $HOME.
    ASSERT_TRUE (home.get().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_CONFIG_HOME=\"$HOME/settings\"\n"));
    EXPECT_EQ (ContentLoader::locationFileUnder (home.get()), ContentLoader::getLocationFile()) << "named in user-dirs.dirs";
    EXPECT_TRUE (ContentLoader::locationFileUnder (home.get()).isAChildOf (elsewhere));

    // Saved after the home folder went back: still under the one the loader was made in.
    TestLibrary library;
    // Taken while HOME is still the test's own folder. This is the home that the loader has to
    // remember for its later save.
    auto options = ContentLoader::systemOptions();
    options.environmentValue = library.contentFolder().getFullPathName();
    auto loader = std::make_unique<ContentLoader> (false, options);
    {
        TemporaryFolder other;
        const rbltest::ScopedEnvironmentVariable otherHome ("HOME", other.get().getFullPathName());
        loader->setContentFolder (library.contentFolder(), true);
        // The wait is inside the block, so the save runs while HOME points at the other folder. A
        // save that looked HOME up again would create .config there.
        ASSERT_TRUE (loader->waitForLocationSave (generousMs));
        EXPECT_FALSE (other.get().getChildFile (".config").exists());
    }
    EXPECT_EQ (elsewhere.getChildFile ("Kestrune/Rumblet/content-location.txt").loadFileAsString(), library.contentFolder().getFullPathName());
}

// A location file that is not a regular file of a path's size moves on to the default folder:
// these once blocked the host in the plug-in's constructor or filled its memory.
TEST (LibraryLocation, OnlyARegularFileOfAPathsSizeIsRead)
{
    TemporaryFolder temp;
    const juce::File defaultFolder ("/default/Content");
    // ASSERT_TRUE can only be used in a function that returns void, so this lambda, which returns
    // the file, reports a failure with EXPECT_TRUE and carries on.
    const auto make = [&temp] (const char* name, auto&& create) {
        const auto file = temp.get().getChildFile (name);
        EXPECT_TRUE (create (file)) << name;
        return file;
    };

    // Opening a FIFO that has no writer blocks, and the two devices have no end. The huge file
    // repeats two bytes maxLocationFileBytes times, so it is twice that size.
    const juce::File notRead[] = {
        make ("fifo.txt", [] (const juce::File& f) { return rbltest::makeFifo (f); }),
        make ("zero.txt", [] (const juce::File& f) { return rbltest::makeLink (f, "/dev/zero"); }),
        make ("random.txt", [] (const juce::File& f) { return rbltest::makeLink (f, "/dev/urandom"); }),
        make ("huge.txt", [] (const juce::File& f) { return f.replaceWithText (juce::String::repeatedString ("/x", (int) rbl::maxLocationFileBytes)); }),
    };

    for (const auto& file : notRead)
        EXPECT_EQ (rbl::ContentLoader::chooseContentFolder ({}, file, defaultFolder), defaultFolder) << file.getFileName();

    // The link is relative and ends at a regular file. With the device links above it shows that
    // the target decides, not the fact that the path is a link.
    const auto link = make ("link.txt", [&temp] (const juce::File& f) {
        return temp.get().getChildFile ("real.txt").replaceWithText ("/linked/Content\n") && rbltest::makeLink (f, "real.txt");
    });
    EXPECT_EQ (rbl::ContentLoader::chooseContentFolder ({}, link, defaultFolder), juce::File ("/linked/Content")) << "a link to a regular file";
}

// The host's thread never waits on the location file: only the loader thread reads it, at the
// first load; before that the folder is told from what needs no file.
TEST (LibraryLocation, OnlyTheLoaderThreadReadsTheLocationFile)
{
    TemporaryFolder temp;
    const auto locationFile = temp.get().getChildFile ("content-location.txt");
    locationFile.replaceWithText ("/from/file/Content");
    const juce::File defaultFolder ("/default/Content");
    // A reader that throws is enough here: the folder is chosen as part of the load, before the
    // reader's failure ends it, so no library has to exist.
    rbl::ContentLoader::Options options { {}, locationFile, defaultFolder, [] (const juce::File&, int, const rbl::StopCheck&) -> std::unique_ptr<rbl::DrumKit> { throw std::runtime_error ("none"); } };
    // At 60 s the delay is longer than the whole test should take, so the loader's thread does not
    // read the file on its own while the first checks run.
    options.firstLoadDelayMs = 60000;

    rbl::ContentLoader loader (true, options);
    EXPECT_EQ (loader.getContentFolder(), defaultFolder) << "not read before the first load";
    EXPECT_EQ (loader.getBrowseFolder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    // The wait has to start the load itself, as its limit of 10 s is far below the delay of 60 s.
    // It returns false because the reader throws, but by then the location file has been read.
    EXPECT_FALSE (loader.waitForKit (generousMs));
    EXPECT_EQ (loader.getContentFolder(), juce::File ("/from/file/Content"));

    locationFile.replaceWithText ("/changed/Content");
    // The file now names another folder, but no new choice is made for a loader that has already
    // made one.
    EXPECT_EQ (loader.getContentFolder(), juce::File ("/from/file/Content")) << "chosen once";

    options.environmentValue = "/from/variable/Content";
    rbl::ContentLoader withVariable (true, options);
    // No wait is needed this time: a folder given by the variable is known without reading a file,
    // so it is there straight after construction.
    EXPECT_EQ (withVariable.getContentFolder(), juce::File ("/from/variable/Content"));
}

// The Windows installer records a library it put elsewhere in a machine-wide location file, so
// that every user's plug-in finds it. The user's own choice and the variable still come first.
TEST (LibraryLocation, MachineWideLocationFileComesAfterTheUsersOwn)
{
    TemporaryFolder temp;
    const auto userFile = temp.get().getChildFile ("user/content-location.txt");
    const auto machineFile = temp.get().getChildFile ("machine/content-location.txt");
    const juce::File defaultFolder ("/default/Content");

    struct Case
    {
        const char* what;
        const char* variable;
        const char* userText;    // nullptr: no file
        const char* machineText; // nullptr: no file
        juce::File expected;
    };

    const Case cases[] = {
        { "neither file", "", nullptr, nullptr, defaultFolder },
        { "the machine's file, trimmed", "", nullptr, " /machine/Content\r\n", juce::File ("/machine/Content") },
        { "the user's file wins", "", "/user/Content", "/machine/Content", juce::File ("/user/Content") },
        { "the variable wins", "/variable/Content", "/user/Content", "/machine/Content", juce::File ("/variable/Content") },
        { "an empty machine file gives an empty path", "", nullptr, "", juce::File() },
    };

    for (const auto& c : cases)
    {
        const auto write = [] (const juce::File& file, const char* text) {
            // Deleting first means that a null text really leaves no file, whatever the case
            // before had written.
            file.deleteFile();
            if (text != nullptr)
                EXPECT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (text));
        };
        write (userFile, c.userText);
        write (machineFile, c.machineText);

        // The machine-wide file comes last in the options, after the reader. As above, the reader
        // only has to fail, since the test is about the folder.
        rbl::ContentLoader::Options options { c.variable, userFile, defaultFolder, [] (const juce::File&, int, const rbl::StopCheck&) -> std::unique_ptr<rbl::DrumKit> { throw std::runtime_error ("none"); }, machineFile };
        rbl::ContentLoader loader (true, options);
        EXPECT_FALSE (loader.waitForKit (generousMs)); // the folder is chosen at the first load
        EXPECT_EQ (loader.getContentFolder(), c.expected) << c.what;
    }

    EXPECT_EQ (rbl::ContentLoader::getMachineLocationFile(),
               juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("Kestrune/Rumblet/content-location.txt"));
}

TEST (LibraryLocation, ConstructorTakesANonEmptyEnvironmentVariable)
{
    TestLibrary library;
    library.writeSimpleKit (0);
    // This has to be set before the loader is made: without options the constructor takes its
    // settings from the real environment.
    const rbltest::ScopedEnvironmentVariable variable (rbl::contentPathVariable, library.contentFolder().getFullPathName());

    rbl::ContentLoader loader (true);
    EXPECT_EQ (loader.getContentFolder(), library.contentFolder());
    EXPECT_TRUE (loader.waitForKit (generousMs));
    std::unique_ptr<rbl::DrumKit> kit (loader.getKitHandoff().takeReady());
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->kitIndex, 0);
}

//==============================================================================
// Reads kits as the plug-in does, but records every call and lets a load through only when the
// test allows it: all of them (open), none (closed) or one per admitOne().
struct RecordingReader
{
    // With startOpen false even the first load is held, which a later close() could not promise,
    // as the loader's thread may start reading as soon as the loader exists.
    explicit RecordingReader (bool startOpen = true)
    {
        if (startOpen)
            open();
    }

    void open() { setPermits (unlimited); }
    void close() { setPermits (0); }

    // Meant for a closed gate, where it takes the count from 0 to 1. After open() the count is
    // already the largest int and has no room for one more.
    void admitOne()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        ++permits;
        gate.notify_all();
    }

    // Returns a copy made under the lock, because the loader's thread may be adding a call at the
    // same moment. kits() does the same.
    std::vector<juce::File> folders()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return calls;
    }

    std::vector<int> kits()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return kitIndices;
    }

    // The content folder is passed as the environment variable's value, which wins over the
    // location file. The lambda keeps a pointer to this reader, so the reader must outlive the
    // loader's thread.
    rbl::ContentLoader::Options options (const juce::File& contentFolder, const juce::File& locationFile = {})
    {
        return { contentFolder.getFullPathName(), locationFile, {}, [this] (const juce::File& folder, int kitIndex, const rbl::StopCheck&) {
                    {
                        std::unique_lock<std::mutex> lock (mutex);
                        calls.push_back (folder);
                        kitIndices.push_back (kitIndex);
                        // Signalled after the call is recorded and before the gate, so a test that
                        // has waited for it finds the call in the lists and the load still held.
                        // The event resets itself: each successful wait uses up one signal.
                        entered.signal();
                        // Waiting gives up the mutex, so the test can still open the gate or read
                        // the lists while a load is held here.
                        gate.wait (lock, [this] { return permits > 0; });

                        // After admitOne() on a closed gate the count goes from 1 back to 0 and
                        // the next load is held. An open gate is not counted down, so it stays
                        // open.
                        if (permits != unlimited)
                            --permits;
                    }

                    // The reading is done outside the lock, so the test is not held up by it. The
                    // stop check is not passed on, so a load that got through the gate runs to its
                    // end even when it has been superseded.
                    auto kit = rbl::readKit (folder, kitIndex);
                    // Reached only when readKit() returns, so a load that throws is in the lists
                    // but not in this count.
                    ++completedLoads;
                    return kit;
                } };
    }

    juce::WaitableEvent entered; // signalled as each load starts
    std::atomic<int> completedLoads { 0 };

private:
    static constexpr int unlimited = std::numeric_limits<int>::max();

    void setPermits (int count)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        permits = count;
        gate.notify_all();
    }

    std::mutex mutex;
    std::condition_variable gate;
    int permits = 0;
    std::vector<juce::File> calls;
    std::vector<int> kitIndices;
};

// Has a playable kit for each index from 0 to 3, so a test can request any of them and a failure
// cannot come from a missing folder.
struct AllKitsLibrary : TestLibrary
{
    AllKitsLibrary()
    {
        for (int i = 0; i < 4; ++i)
            writeSimpleKit (i);
    }
};

// takeReady() hands over ownership as a raw pointer, null when nothing is ready. Wrapping it at
// once frees the kit even when an assertion leaves the test early.
std::unique_ptr<rbl::DrumKit> takeKit (rbl::ContentLoader& loader)
{
    return std::unique_ptr<rbl::DrumKit> (loader.getKitHandoff().takeReady());
}

//==============================================================================
TEST (ContentLoader, FxEditionStartsWithoutKitAndWithoutReading)
{
    AllKitsLibrary library;
    RecordingReader reader;
    // With false no kit is wanted at first. The wait counts that as done, and the status is ready
    // although there is no kit to take.
    rbl::ContentLoader loader (false, reader.options (library.contentFolder()));

    EXPECT_TRUE (loader.waitForKit (generousMs));
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::ready);
    EXPECT_EQ (takeKit (loader), nullptr);
    EXPECT_TRUE (reader.kits().empty());

    // Built-in drums switched on: the kit parameter's kit loads; out-of-range requests clamp.
    loader.requestKit (7);
    EXPECT_TRUE (loader.waitForKit (generousMs));
    const auto kit = takeKit (loader);
    ASSERT_NE (kit, nullptr);
    // The request for kit 7 was brought down to 3, the highest index.
    EXPECT_EQ (kit->kitIndex, 3);

    // A negative request loads nothing: the wait succeeds, the status is ready and the list of
    // reads still holds kit 3 alone.
    loader.requestKit (-5);
    EXPECT_TRUE (loader.waitForKit (generousMs));
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::ready);
    EXPECT_EQ (reader.kits(), std::vector<int> ({ 3 }));
}

TEST (ContentLoader, InstrumentLoadsKitZeroAtConstruction)
{
    AllKitsLibrary library;
    RecordingReader reader;
    rbl::ContentLoader loader (true, reader.options (library.contentFolder()));

    EXPECT_TRUE (loader.waitForKit (generousMs));
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::ready);
    EXPECT_EQ (loader.getLastError(), "");
    const auto kit = takeKit (loader);
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->kitIndex, 0);
    EXPECT_EQ (kit->regionsByNote[36].size(), 1u);
    EXPECT_EQ (takeKit (loader), nullptr) << "the ready slot hands a kit out once";

    // Asking again for the same kit starts nothing.
    loader.requestKit (0);
    // A wait of zero can only succeed when nothing is pending, so the repeated request has not
    // started a load.
    EXPECT_TRUE (loader.waitForKit (0));
    // Three rounds of the loader's polling give an unwanted second load time to show up in the
    // reader's list.
    juce::Thread::sleep (3 * rbl::ContentLoader::pollIntervalMs);
    EXPECT_EQ (reader.kits(), std::vector<int> ({ 0 }));
}

TEST (ContentLoader, QuickRequestsPublishOnlyTheLast)
{
    AllKitsLibrary library;
    RecordingReader reader (false);
    rbl::ContentLoader loader (true, reader.options (library.contentFolder()));
    ASSERT_TRUE (reader.entered.wait (generousMs)); // kit 0 is loading

    // The thread is held in kit 0, so it sees none of these until that load ends. By then the last
    // request has replaced the two before it, and kits 1 and 2 are not read at all.
    loader.requestKit (1);
    loader.requestKit (2);
    loader.requestKit (3);
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::loading);

    // Kit 0 finishes; while kit 3 is held in its load, the ready slot must still be empty.
    reader.admitOne();
    // The start of the second load shows that the thread is finished with kit 0. Only now does an
    // empty slot prove that kit 0 was dropped and not merely late.
    ASSERT_TRUE (reader.entered.wait (generousMs));
    EXPECT_EQ (takeKit (loader), nullptr) << "the superseded kit 0 was published";
    reader.open();

    EXPECT_TRUE (loader.waitForKit (generousMs));
    const auto kit = takeKit (loader);
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->kitIndex, 3);
    EXPECT_EQ (reader.kits(), std::vector<int> ({ 0, 3 }));
}

TEST (ContentLoader, FolderChangeDuringALoadLoadsAgainFromTheNewFolder)
{
    AllKitsLibrary first, second;
    // The second library's kit 0 gets one more region, on note 40. Both libraries are otherwise
    // alike, so this is what tells which folder a kit came from.
    auto manifest = juce::JSON::parse (second.kitFolder (0).getChildFile ("kit.json"));
    manifest.getProperty ("regions", {}).append (TestLibrary::region ("samples/hit.flac", 40));
    second.writeManifest (0, manifest);

    TemporaryFolder temp;
    RecordingReader reader (false);
    rbl::ContentLoader loader (true, reader.options (first.contentFolder(), temp.get().getChildFile ("location.txt")));
    ASSERT_TRUE (reader.entered.wait (generousMs));

    // Kit 0 of the first folder is still held in the reader here. Opening the gate lets that load
    // finish, but its result is out of date and must not be handed out.
    loader.setContentFolder (second.contentFolder(), false);
    EXPECT_EQ (loader.getContentFolder(), second.contentFolder());
    reader.open();

    EXPECT_TRUE (loader.waitForKit (generousMs));
    const auto kit = takeKit (loader);
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->regionsByNote[40].size(), 1u) << "the kit comes from the new folder";
    EXPECT_EQ (reader.folders(), std::vector<juce::File> ({ first.contentFolder(), second.contentFolder() }));
    EXPECT_FALSE (temp.get().getChildFile ("location.txt").exists()) << "not persisted";

    // Choosing the same folder again still loads the current kit again.
    loader.setContentFolder (second.contentFolder(), false);
    EXPECT_TRUE (loader.waitForKit (generousMs));
    // One load from the first folder and two from the second, each of kit 0. A new kit is read
    // even though neither the folder nor the kit index changed.
    EXPECT_EQ (reader.kits(), std::vector<int> ({ 0, 0, 0 }));
    EXPECT_NE (takeKit (loader), nullptr);
}

TEST (ContentLoader, PersistingCreatesTheFoldersAndWritesThePathAlone)
{
    AllKitsLibrary library;
    TemporaryFolder temp;
    // Neither of the two folders above the file exists yet, so the save has to create both.
    const auto locationFile = temp.get().getChildFile ("Kestrune/Rumblet/content-location.txt");
    RecordingReader reader;
    // The loader is made without a kit to load, so the folder that does not exist causes no failed
    // load to mix with the save.
    rbl::ContentLoader loader (false, reader.options (juce::File ("/nowhere"), locationFile));

    loader.setContentFolder (library.contentFolder(), true);
    EXPECT_EQ (loader.getContentFolder(), library.contentFolder()) << "used at once";

    // The new folder applies as soon as it is set, but the file is written in the background, so
    // it can be checked only after this wait.
    ASSERT_TRUE (loader.waitForLocationSave (generousMs));
    EXPECT_EQ (loader.getLocationSaveError(), "");
    ASSERT_TRUE (locationFile.existsAsFile());
    const auto path = library.contentFolder().getFullPathName();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (locationFile.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), path) << "no byte-order mark, no line ending";
    // The size is compared as well, as the conversion to text could hide extra bytes at the end.
    EXPECT_EQ (bytes.getSize(), path.getNumBytesAsUTF8());

    // The next instance (without the variable) opens the chosen folder.
    EXPECT_EQ (rbl::ContentLoader::chooseContentFolder ({}, locationFile, {}), library.contentFolder());
}

// A tmpfs of its own for a test (needs root; skipped otherwise).
struct ScopedTmpfs
{
    // The options go to mount() as they are, for example a size limit. mounted stays false without
    // root or when the mount fails, and the test has to check it before relying on the limit.
    explicit ScopedTmpfs (const char* options)
    {
        if (geteuid() == 0)
            mounted = mount ("tmpfs", temp.get().getFullPathName().toRawUTF8(), "tmpfs", 0, options) == 0;
    }

    // This runs before the temp member is destroyed, so the folder is deleted only once nothing is
    // mounted on it. Detaching works even when a file in it is still open.
    ~ScopedTmpfs()
    {
        if (mounted)
            umount2 (temp.get().getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    // Remounting keeps the files and changes only the flags, so a location saved earlier can still
    // be read but not replaced.
    bool remountReadOnly()
    {
        return mount ("tmpfs", temp.get().getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    juce::File get() const { return temp.get(); }

    TemporaryFolder temp;
    bool mounted = false;
};

// A location that cannot be saved keeps the one saved before, says why, and is still used by the
// running instance. Both cases once left an empty location file: the library lost for good.
TEST (ContentLoader, AFailedLocationSaveKeepsTheOldOneAndSaysWhy)
{
    struct Case
    {
        const char* name;
        const char* why;
        std::function<bool (ScopedTmpfs&)> spoil;
    };
    const Case cases[] = {
        { "full", "No space left on device", [] (ScopedTmpfs& fs) {
             // Fills every block the file system has left.
             juce::FileOutputStream filler (fs.get().getChildFile ("filler"));
             const std::vector<char> block (4096, 'x');
             // The stream buffers what it is given, so each block is flushed to reach the file
             // system. Once that is full the status turns to an error and the loop ends.
             while (filler.write (block.data(), block.size()) && filler.getStatus().wasOk())
                 filler.flush();
             return true;
         } },
        { "read-only", "Read-only file system", [] (ScopedTmpfs& fs) { return fs.remountReadOnly(); } },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh file system. It is declared before the loader, so it stays
        // mounted for as long as the loader exists.
        ScopedTmpfs fs ("size=16k");
        if (! fs.mounted)
            GTEST_SKIP() << "needs root to mount a small file system";

        const auto locationFile = fs.get().getChildFile ("Kestrune/Rumblet/content-location.txt");
        // The old location has to be saved before the file system is spoilt, as nothing can be
        // written to it afterwards.
        ASSERT_TRUE (rbl::ContentLoader::replaceLocationFile (locationFile, "/the/old/Content").wasOk()) << c.name;
        ASSERT_TRUE (c.spoil (fs)) << c.name;

        AllKitsLibrary library;
        RecordingReader reader;
        rbl::ContentLoader loader (false, reader.options (juce::File ("/nowhere"), locationFile));
        loader.setContentFolder (library.contentFolder(), true);

        ASSERT_TRUE (loader.waitForLocationSave (generousMs)) << c.name;
        EXPECT_EQ (loader.getLocationSaveError(), c.why) << c.name;
        EXPECT_EQ (locationFile.loadFileAsString(), "/the/old/Content") << c.name;
        // The one file is the old location file. A new version written beside it and not cleared
        // away after the failure would make it two. The filler is not counted, as it lies in the
        // top folder.
        EXPECT_EQ (locationFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 1) << c.name << ": nothing left beside it";
        EXPECT_EQ (loader.getContentFolder(), library.contentFolder()) << c.name << ": used all the same";
        juce::Thread::sleep (5);
        // The argument is how long a message is shown, in milliseconds. With a limit of 1 ms and a
        // sleep of 5 ms the error is too old to be returned, while the call above without an
        // argument still gave it.
        EXPECT_EQ (loader.getLocationSaveError (1), "") << c.name << ": shown for a while only";
    }
}

TEST (ContentLoader, FailedLoadsReportTheFolderState)
{
    TemporaryFolder temp;
    const auto missing = temp.get().getChildFile ("missing");
    RecordingReader reader;
    rbl::ContentLoader loader (true, reader.options (missing));

    // The load fails at once; the wait does not run into its time-out.
    const auto start = juce::Time::getMillisecondCounter();
    // False can mean a failed load or a time-out. The measured time and the status below tell the
    // two apart.
    EXPECT_FALSE (loader.waitForKit (rbl::ContentLoader::prepareWaitMs));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) generousMs);
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::folderMissing);
    // The message names the folder of the kit that was asked for, not just the Content folder
    // above it.
    EXPECT_EQ (loader.getLastError(), "Content missing or incompatible: " + missing.getChildFile ("live.studio").getFullPathName());

    // An existing folder that holds no kit, e.g. a kit folder chosen instead of Content.
    loader.setContentFolder (temp.get(), false);
    EXPECT_FALSE (loader.waitForKit (generousMs));
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::kitInvalid);

    // No retry on its own; a working folder loads and clears the message.
    juce::Thread::sleep (3 * rbl::ContentLoader::pollIntervalMs);
    // One call for the missing folder and one for the folder without a kit. More would mean that a
    // failed load is tried again.
    EXPECT_EQ (reader.kits().size(), 2u);

    AllKitsLibrary library;
    loader.setContentFolder (library.contentFolder(), false);
    EXPECT_TRUE (loader.waitForKit (generousMs));
    EXPECT_EQ (loader.getLastError(), "");
    EXPECT_NE (takeKit (loader), nullptr);
}

TEST (ContentLoader, WaitForKitGivesUpAfterItsTimeOut)
{
    AllKitsLibrary library;
    RecordingReader reader (false);
    rbl::ContentLoader loader (true, reader.options (library.contentFolder()));

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (loader.waitForKit (50));
    // The wait must use up its time while the reader is held, and the load it gave up on goes on:
    // the status is still loading, and the next wait succeeds once the gate is open.
    EXPECT_GT (juce::Time::getMillisecondCounter() - start, 50u);
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::loading);

    reader.open();
    EXPECT_TRUE (loader.waitForKit (generousMs));
}

// prepare's wait ends once a load has stopped moving (a share that no longer answers holds the
// reader in one call), but waits for one that moves, however slowly.
TEST (ContentLoader, WaitForKitEndsForAStalledLoadAndWaitsForAMovingOne)
{
    AllKitsLibrary library;
    RecordingReader stalled (false);
    // The reader is held at its gate and does not ask its stop check there, so the loader sees no
    // progress at all.
    rbl::ContentLoader stuck (true, stalled.options (library.contentFolder()));

    auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (stuck.waitForKit (rbl::ContentLoader::prepareWaitMs));
    const auto waited = juce::Time::getMillisecondCounter() - start;
    // Both ends matter: the wait gives the load the full stall time before it gives up, but then
    // does not sit out the rest of its own limit.
    EXPECT_GE (waited, (juce::uint32) rbl::ContentLoader::stalledLoadMs);
    EXPECT_LT (waited, (juce::uint32) generousMs) << "not the whole wait";
    EXPECT_EQ (stuck.getStatus(), rbl::ContentStatus::loading);
    EXPECT_EQ (stuck.getBrowseFolder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)) << "the chooser keeps away";

    // Asks between pieces of work, 150 ms apart, for twice the stall time.
    auto options = stalled.options (library.contentFolder());
    options.kitReader = [] (const juce::File& folder, int kitIndex, const rbl::StopCheck& stop) {
        // The pieces add up to about twice the stall time, but stop() is called every 150 ms or
        // so. Those calls are the sign of life that keeps the wait going, so the total time alone
        // must not end it.
        for (int piece = 0; piece < 2 * rbl::ContentLoader::stalledLoadMs / 150; ++piece)
        {
            juce::Thread::sleep (150);
            if (stop())
                throw rbl::LoadStopped {};
        }
        return rbl::readKit (folder, kitIndex);
    };
    rbl::ContentLoader slow (true, options);

    start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (slow.waitForKit (rbl::ContentLoader::prepareWaitMs));
    // The wait has lasted longer than the time after which the held load above was given up.
    EXPECT_GT (juce::Time::getMillisecondCounter() - start, (juce::uint32) rbl::ContentLoader::stalledLoadMs);
    EXPECT_NE (takeKit (slow), nullptr);
    EXPECT_EQ (slow.getBrowseFolder(), library.contentFolder()) << "a folder that answered";

    stalled.open(); // lets the stuck load end with the test
}

// Nothing is read before prepare (or a restored state) asks for it, or the first-load delay has
// passed: a host's scan creates and destroys instances without touching a file.
TEST (ContentLoader, TheFirstLoadWaitsForStartOrItsDelay)
{
    AllKitsLibrary library;
    RecordingReader reader;

    {
        auto options = reader.options (library.contentFolder());
        options.firstLoadDelayMs = 60000;
        rbl::ContentLoader scanned (true, options);
        // 300 ms is far below the delay of 60 s, so a read in this time would mean that the delay
        // was not kept. The block then destroys the loader in the middle of its delay.
        juce::Thread::sleep (300);
    }
    EXPECT_TRUE (reader.kits().empty()) << "created and destroyed: nothing read";

    auto options = reader.options (library.contentFolder());
    options.firstLoadDelayMs = 60000;
    rbl::ContentLoader prepared (true, options);
    juce::Thread::sleep (100);
    EXPECT_TRUE (reader.kits().empty());
    prepared.startLoading();
    // The wait ends after 10 s at the latest and the delay lasts 60 s, so only startLoading() can
    // have caused this load.
    ASSERT_TRUE (reader.entered.wait (generousMs));
    EXPECT_EQ (reader.kits(), std::vector<int> ({ 0 }));

    options.firstLoadDelayMs = 200;
    rbl::ContentLoader kept (true, options);
    // The earlier wait used up its signal, so this one comes from the new loader. Nobody called
    // startLoading() on it: the 200 ms have simply passed.
    ASSERT_TRUE (reader.entered.wait (generousMs)) << "loads on its own after the delay";
    EXPECT_EQ (reader.kits(), std::vector<int> ({ 0, 0 }));

    // The tests set their own delays, so this checks that the plug-in's usual options carry the
    // real one.
    EXPECT_EQ (rbl::ContentLoader::systemOptions().firstLoadDelayMs, rbl::ContentLoader::firstLoadDelayMs);
}

// Every thread the library starts (loader, decoding helpers, file tasks) names itself within the
// 15 bytes Linux keeps and runs at nice 10, below the host's threads.
TEST (ContentLoader, BackgroundThreadsAreNamedAndBelowNormal)
{
    for (const auto* name : { rbl::loaderThreadName, rbl::decoderThreadName, rbl::fileTaskThreadName })
    {
        ASSERT_LE (std::strlen (name), 15u) << name;
        juce::String seenName;
        int seenNice = 0;

        // Run on a thread of its own, as the name and the nice value stay with the thread: the
        // test's own thread would keep them, and without privileges could not go back to a higher
        // priority.
        std::thread ([&] {
            rbl::becomeBackgroundThread (name);
            // Linux keeps the nice value per thread, and both /proc and getpriority() need the
            // kernel's thread id for it, not the std::thread one.
            const auto tid = (int) syscall (SYS_gettid);
            seenName = juce::File ("/proc/self/task/" + juce::String (tid) + "/comm").loadFileAsString().trim();
            seenNice = getpriority (PRIO_PROCESS, (id_t) tid);
        }).join();

        EXPECT_EQ (seenName, name);
        EXPECT_EQ (seenNice, 10) << name;
    }
}

TEST (ContentLoader, EightDisposalSlots)
{
    AllKitsLibrary library;
    RecordingReader reader (false);
    rbl::ContentLoader loader (true, reader.options (library.contentFolder()));
    ASSERT_TRUE (reader.entered.wait (generousMs)); // the thread is busy loading: nothing is disposed meanwhile

    // Retiring null succeeds without using a slot: the loop below can still fill every one of
    // them.
    EXPECT_TRUE (loader.getKitHandoff().retire (nullptr));

    for (int i = 0; i < rbl::KitHandoff::numDisposalSlots; ++i)
        EXPECT_TRUE (loader.getKitHandoff().retire (new rbl::DrumKit())) << i;

    auto kept = std::make_unique<rbl::DrumKit>();
    // A refused kit still belongs to the caller. That is why it is held in kept and only its
    // pointer is passed, unlike the kits in the loop, which the loader takes over.
    EXPECT_FALSE (loader.getKitHandoff().retire (kept.get())) << "all slots occupied: the caller keeps the kit";

    // Once the thread runs its loop again the slots empty.
    reader.open();
    const auto start = juce::Time::getMillisecondCounter();

    // Retrying is harmless, as a refusal changes nothing. The loop ends at the first call that
    // finds a free slot, or after 10 s.
    while (! loader.getKitHandoff().retire (kept.get()) && juce::Time::getMillisecondCounter() - start < (juce::uint32) generousMs)
        juce::Thread::sleep (1);

    EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) generousMs);
    kept.release(); // the loader owns it now
}

TEST (ContentLoader, DestructionWaitsForTheLoadInProgressAndFreesEveryKit)
{
    AllKitsLibrary library;
    RecordingReader reader;
    auto loader = std::make_unique<rbl::ContentLoader> (true, reader.options (library.contentFolder()));
    ASSERT_TRUE (loader->waitForKit (generousMs)); // kit 0 stays in the ready slot

    reader.close();
    // Nobody waited for the signal from kit 0's load. Without this reset the next wait would take
    // that old signal and return before kit 1 had started.
    reader.entered.reset();
    loader->requestKit (1);
    ASSERT_TRUE (reader.entered.wait (generousMs));
    // These two kits wait in disposal slots while the thread is held in kit 1. With kit 0 in the
    // ready slot, the destructor meets kits in both places and a load in progress.
    EXPECT_TRUE (loader->getKitHandoff().retire (new rbl::DrumKit()));
    EXPECT_TRUE (loader->getKitHandoff().retire (new rbl::DrumKit()));

    // The gate opens from another thread because the test's own thread is by then inside the
    // destructor. The 100 ms let it get there first.
    std::thread releaser ([&reader] {
        juce::Thread::sleep (100);
        reader.open();
    });

    loader.reset(); // leaked kits would show in a leak-checking build
    // The two are kit 0 and kit 1. This reader does not look at the stop check, so the second load
    // can only have ended by being read completely.
    EXPECT_EQ (reader.completedLoads.load(), 2) << "the kit 1 load ran to its end before the thread stopped";
    releaser.join();
}

TEST (ContentLoader, AudioThreadCallsNeitherAllocateNorLock)
{
    AllKitsLibrary library;
    RecordingReader reader;
    rbl::ContentLoader loader (true, reader.options (library.contentFolder()));
    ASSERT_TRUE (loader.waitForKit (generousMs));

    // The results are declared outside the guarded block and checked after it, as GoogleTest's own
    // work could allocate and would be counted too.
    rbl::DrumKit* kit = nullptr;
    bool retired = false, retiredNothing = false;
    auto status = rbl::ContentStatus::ready;
    rbltest::RealtimeCounts counts;
    {
        rbltest::RealtimeGuard guard;
        // Kit 0 is already loaded, so this covers a request that changes nothing; the one for kit
        // 2 below covers a request that does.
        loader.requestKit (0);
        kit = loader.getKitHandoff().takeReady();
        loader.requestKit (2);
        retiredNothing = loader.getKitHandoff().retire (nullptr);
        retired = loader.getKitHandoff().retire (kit);
        status = loader.getStatus();
        // Read while the guard is alive, as it counts only during its lifetime.
        counts = guard.counts();
    }

    EXPECT_TRUE (counts.clean()) << counts.allocations << " allocations, " << counts.frees << " frees, " << counts.locks << " locks";
    // The pointer is only compared with null: the kit has been retired, so the loader owns it and
    // may have freed it already.
    EXPECT_NE (kit, nullptr);
    EXPECT_TRUE (retired);
    EXPECT_TRUE (retiredNothing);
    EXPECT_EQ (status, rbl::ContentStatus::loading);
}
} // namespace

//==============================================================================
// A load sees a newer request or the end of the instance between pieces of work and stops.
namespace
{
struct StoppableLoads
{
    // Kit 0 "decodes" until it is told to stop; any other kit loads at once.
    rbl::ContentLoader::Options options()
    {
        // The folder does not have to exist, since the reader below builds its kits in memory and
        // ignores the path.
        const auto nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("rumblet-no-content");
        return { nowhere.getFullPathName(), nowhere.getChildFile ("no-location.txt"), nowhere,
                 [this] (const juce::File&, int kitIndex, const rbl::StopCheck& stop) {
                     if (kitIndex == 0)
                     {
                         entered.signal();
                         while (! stop())
                             juce::Thread::sleep (1);
                         ++stopped;
                         // Thrown instead of returning a kit. After it the loader goes on to the
                         // newer request or ends, and the stop is not left behind as a failed
                         // load.
                         throw rbl::LoadStopped {};
                     }

                     auto kit = std::make_unique<rbl::DrumKit>();
                     kit->kitIndex = kitIndex;
                     return kit;
                 } };
    }

    juce::WaitableEvent entered;
    std::atomic<int> stopped { 0 };
};
} // namespace

TEST (ContentLoaderStop, DestroyingDuringALoadReturnsAtOnce)
{
    StoppableLoads loads;
    auto loader = std::make_unique<rbl::ContentLoader> (true, loads.options());
    ASSERT_TRUE (loads.entered.wait (5000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    loader.reset();
    // The reader asks every millisecond, so a second leaves ample room even on a busy machine.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    // The count is raised just before the reader throws, so a 1 shows that the load ended through
    // its stop check and was not left running.
    EXPECT_EQ (loads.stopped.load(), 1);
}

// A load stuck where no stop check reaches it (a system call on a share that stopped
// answering) does not hold the host: the loader is gone within its limit, and the thread ends
// on its own later without touching it.
TEST (ContentLoaderStop, AStuckLoadIsLeftToFinishOnItsOwn)
{
    struct Stuck
    {
        juce::WaitableEvent entered, release;
    };

    // Shared by the test and the reader's lambda, which holds its own reference. The thread
    // outlives the loader here, so the events must not depend on the loader's lifetime.
    auto stuck = std::make_shared<Stuck>();
    const auto nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("rumblet-no-content");
    rbl::ContentLoader::Options options { nowhere.getFullPathName(), {}, nowhere, [stuck] (const juce::File&, int, const rbl::StopCheck&) {
                                             stuck->entered.signal();
                                             stuck->release.wait (-1); // deaf to stop requests
                                             return std::make_unique<rbl::DrumKit>();
                                         } };

    // The exchange moves the options into the loader and leaves empty ones behind. A copy of the
    // lambda kept in this variable would hold a reference, and the count checked below could not
    // fall to 1.
    auto loader = std::make_unique<rbl::ContentLoader> (true, std::exchange (options, {}));
    ASSERT_TRUE (stuck->entered.wait (generousMs));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    loader.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);

    // Once released, the thread frees the loader's part, the reader with it, and ends.
    stuck->release.signal();
    const auto released = juce::Time::getMillisecondCounter();

    // The last reference besides the test's own belongs to the reader, so the count falls to 1
    // when the thread frees it. Polling is needed because no loader is left to wait on.
    while (stuck.use_count() > 1 && juce::Time::getMillisecondCounter() - released < (juce::uint32) generousMs)
        juce::Thread::sleep (5);

    EXPECT_EQ (stuck.use_count(), 1);
    juce::Thread::sleep (20); // past its last instruction
}

TEST (ContentLoaderStop, ANewerRequestStopsTheLoadInProgress)
{
    StoppableLoads loads;
    rbl::ContentLoader loader (true, loads.options());
    ASSERT_TRUE (loads.entered.wait (5000));

    loader.requestKit (2);
    // Kit 0 would run for ever if left alone, so the wait can only succeed when the request for
    // kit 2 has ended it.
    ASSERT_TRUE (loader.waitForKit (5000));
    std::unique_ptr<rbl::DrumKit> kit (loader.getKitHandoff().takeReady());
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->kitIndex, 2);
    // One stop, from kit 0; the load of kit 2 ran through, and the stopped one has left no error
    // in the status.
    EXPECT_EQ (loads.stopped.load(), 1);
    EXPECT_EQ (loader.getStatus(), rbl::ContentStatus::ready);
}

TEST (ContentLoaderStop, KitReadingStopsBetweenSampleFilesAndFreesWhatItBuilt)
{
    TestLibrary library;
    auto manifest = TestLibrary::manifest (1);
    // Four files of one second each, on notes 36 to 39, give the reader several pieces of work to
    // stop between.
    for (int i = 0; i < 4; ++i)
    {
        const auto name = "s" + juce::String (i) + ".flac";
        ASSERT_TRUE (rbltest::writeAudioFile (library.kitFolder (1).getChildFile (name), 2, 48000, 48000.0, 16));
        manifest.getProperty ("regions", {}).append (TestLibrary::region (name, 36 + i));
    }
    library.writeManifest (1, manifest);

    std::atomic<int> checks { 0 }; // asked from both reading threads
    // The first five checks answer no and the sixth yes, so the load is under way when it is
    // stopped. The count is atomic because two threads ask, and from the sixth on each of them is
    // told to stop.
    EXPECT_THROW (rbl::readKit (library.contentFolder(), 1, [&checks] { return ++checks > 5; }), rbl::LoadStopped);
    EXPECT_GT (checks, 5);
    // The same kit loads when the check keeps answering no, so the exception above came from the
    // stop and not from a fault in the files.
    EXPECT_NO_THROW (rbl::readKit (library.contentFolder(), 1, [] { return false; }));
}
