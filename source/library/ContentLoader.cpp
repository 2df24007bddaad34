#include "library/ContentLoader.h"

#include "core/ParameterTable.h"
#include "library/BackgroundThreads.h"
#include "library/KitCatalog.h"
#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "library/RegularFile.h"
#include "library/SharedKits.h"

#include <mutex>

namespace rbl
{
ContentLoader::Options ContentLoader::systemOptions()
{
    return { juce::SystemStats::getEnvironmentVariable (contentPathVariable, {}),
             {}, // the user's, found off the host's thread (finding it reads a file on Linux)
             getDefaultContentFolder(),
             [kits = sharedKitTable()] (const juce::File& folder, int kitIndex, const StopCheck& stop) { return readSharedKit (*kits, folder, kitIndex, stop); },
             getMachineLocationFile(),
             firstLoadDelayMs,
             true };
}

struct ContentLoader::Shared : std::enable_shared_from_this<ContentLoader::Shared>
{
    Shared (bool builtInDrumsWanted, Options&& o)
        : options (std::move (o)), requestedKit (builtInDrumsWanted ? 0 : -1)
    {
    }

    // [loader thread] True when another thread took over from this one.
    bool run (int myEpoch);
    bool launchThread (int myEpoch);

    // [loader thread] The folder, chosen at the first load in the order of the search. The
    // location file is read outside the lock, which the message thread takes too; a folder set
    // meanwhile wins.
    juce::File folder()
    {
        {
            const juce::ScopedLock sl (lock);

            if (folderChosen)
                return contentFolder;
        }

        // The variable, the user's own location file, the machine-wide one, the default folder.
        const auto chosen = options.environmentValue.isNotEmpty()
                              ? juce::File (options.environmentValue)
                              : chooseContentFolder ({}, locationFile(), chooseContentFolder ({}, options.machineLocationFile, options.defaultContentFolder));
        const juce::ScopedLock sl (lock);

        if (! folderChosen)
        {
            contentFolder = chosen;
            folderChosen = true;
        }

        return contentFolder;
    }

    // [loader thread, file tasks] JUCE finds the user's application data folder by reading a file
    // in the home folder, which may be on the share that stopped answering.
    juce::File locationFile()
    {
        if (! options.usersLocationFile)
            return options.locationFile;

        const std::lock_guard<std::mutex> once (findingLocationFile);

        if (usersLocationFile == juce::File())
            usersLocationFile = locationFileUnder (home);

        return usersLocationFile;
    }

    // [any thread] A byte read, a file decoded, a folder answered.
    void noteProgress() noexcept { lastProgressMs.store (juce::Time::getMillisecondCounter()); }

    bool movedWithin (int ms) const noexcept
    {
        return (int) (juce::Time::getMillisecondCounter() - lastProgressMs.load()) <= ms;
    }

    void saveLocation (const juce::String& path);

    const Options options;

    juce::CriticalSection lock; // guards the members up to lastError, and the save's outcome
    juce::File contentFolder;
    bool folderChosen = false;
    juce::File loadingFolder;  // the folder of the load in progress
    juce::File answeredFolder; // the folder of the last load that finished
    juce::String lastError;
    juce::String saveError;
    juce::uint32 saveFailedAtMs = 0;

    std::atomic<bool> loadingStarted { false };
    std::atomic<int> epoch { 0 };        // which thread serves the loader; a stuck one is replaced
    std::atomic<bool> reading { false }; // the serving thread is inside the file system
    std::atomic<juce::uint32> lastProgressMs { 0 };
    const juce::uint32 createdAtMs = juce::Time::getMillisecondCounter();

    std::mutex findingLocationFile;
    juce::File usersLocationFile;
    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory); // the variable only: no file is read

    std::mutex saving; // location saves run one at a time, on threads of their own
    std::atomic<int> savesRequested { 0 }, savesFinished { 0 };

    std::atomic<int> requestedKit;
    std::atomic<int> requestGeneration { 1 };
    std::atomic<int> completedGeneration { 0 };
    std::atomic<int> status { (int) ContentStatus::loading };
    KitHandoff kits;

    std::atomic<bool> exitRequested { false };
    juce::WaitableEvent wake;
    juce::WaitableEvent finished { true };
    std::atomic<bool> ending { false }; // taken by whichever of the thread and the destructor ends first
};

ContentLoader::ContentLoader (bool builtInDrumsWanted)
    : ContentLoader (builtInDrumsWanted, systemOptions())
{
}

ContentLoader::ContentLoader (bool builtInDrumsWanted, Options options)
    : shared (std::make_shared<Shared> (builtInDrumsWanted, std::move (options)))
{
    if (! shared->launchThread (0))
        shared->finished.signal(); // nothing to wait for; requests stay unanswered
}

bool ContentLoader::Shared::launchThread (int myEpoch)
{
    return juce::Thread::launch (juce::Thread::Priority::low, [keep = shared_from_this(), myEpoch]() mutable {
        becomeBackgroundThread (loaderThreadName);
        auto& s = *keep;

        // A thread that was taken over from ends on its own, owing nobody a signal.
        if (s.run (myEpoch))
            return;

        // The destructor still waiting holds its own reference: let go of ours and tell it.
        // Otherwise it has given up, and ours is the last.
        if (! s.ending.exchange (true))
        {
            keep.reset();
            s.finished.signal();
        }
    });
}

ContentLoader::~ContentLoader()
{
    // The load in progress sees the request to exit between pieces of work and stops; the
    // hand-off then deletes whatever it still holds.
    shared->exitRequested.store (true);
    shared->wake.signal();

    if (! shared->finished.wait (stopWaitMs) && ! shared->ending.exchange (true))
    {
        keepModuleLoaded();
        return; // the thread frees the shared part when it ends
    }

    shared->finished.wait (-1); // the thread is past its last touch of it
}

KitHandoff& ContentLoader::getKitHandoff() noexcept
{
    return shared->kits;
}

juce::File ContentLoader::chooseContentFolder (const juce::String& variableValue,
                                               const juce::File& rememberedLocation,
                                               const juce::File& defaultFolder)
{
    if (variableValue.isNotEmpty())
        return juce::File (variableValue);

    // Read only when it is a regular file of a path's size: a FIFO or a device under its name
    // would otherwise block or fill the host's memory.
    if (const auto text = readRegularFile (rememberedLocation, maxLocationFileBytes))
        return juce::File (juce::String::createStringFromData (text->getData(), (int) text->getSize()).trim());

    return defaultFolder;
}

juce::File ContentLoader::locationFileUnder (const juce::File& home)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE's own rule for the user's application data folder, for this home folder: an
    // XDG_CONFIG_HOME line in ~/.config/user-dirs.dirs naming an existing folder, else ~/.config.
    if (const auto text = readRegularFile (home.getChildFile (".config/user-dirs.dirs"), maxLocationFileBytes))
    {
        juce::StringArray lines;
        lines.addLines (juce::String::createStringFromData (text->getData(), (int) text->getSize()));

        for (const auto& line : lines)
        {
            if (! line.trimStart().startsWith ("XDG_CONFIG_HOME"))
                continue;

            const juce::File folder (line.replace ("$HOME", home.getFullPathName()).fromFirstOccurrenceOf ("=", false, false).trim().unquoted());

            if (folder.isDirectory())
                return folder.getChildFile (locationFilePath);
        }
    }

    return home.getChildFile (".config").getChildFile (locationFilePath);
#else
    juce::ignoreUnused (home);
    return getLocationFile();
#endif
}

juce::File ContentLoader::getLocationFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (locationFilePath);
}

juce::File ContentLoader::getMachineLocationFile()
{
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile (locationFilePath);
}

juce::File ContentLoader::getDefaultContentFolder()
{
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile (defaultContentPath);
}

void ContentLoader::requestKit (int kitIndex) noexcept
{
    const auto kit = juce::jlimit (-1, params::kit.numChoices - 1, kitIndex);

    // One exchange: two threads asking at once cannot both see the old index and miss a change.
    if (shared->requestedKit.exchange (kit) == kit)
        return;

    startNewRequest();
}

void ContentLoader::startNewRequest() noexcept
{
    // Status first: once the generation moves, the loader thread may finish and set its own.
    shared->status.store ((int) ContentStatus::loading);
    ++shared->requestGeneration;
}

void ContentLoader::startLoading() noexcept
{
    if (! shared->loadingStarted.exchange (true))
        shared->wake.signal();
}

bool ContentLoader::waitForKit (int timeoutMs)
{
    startLoading();
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (shared->completedGeneration.load() == shared->requestGeneration.load())
            return getStatus() == ContentStatus::ready;

        const auto waited = (int) (juce::Time::getMillisecondCounter() - start);

        if (waited > timeoutMs)
            return false;

        // A load that moves is waited for; one stuck on a share that stopped answering is not.
        if (waited > stalledLoadMs && ! shared->movedWithin (stalledLoadMs))
            return false;

        juce::Thread::sleep (waitPollMs);
    }
}

ContentStatus ContentLoader::getStatus() const noexcept
{
    return (ContentStatus) shared->status.load();
}

juce::String ContentLoader::getLastError() const
{
    const juce::ScopedLock sl (shared->lock);
    return shared->lastError;
}

juce::File ContentLoader::getContentFolder() const
{
    {
        const juce::ScopedLock sl (shared->lock);

        if (shared->folderChosen)
            return shared->contentFolder;
    }

    const auto& o = shared->options;
    return o.environmentValue.isNotEmpty() ? juce::File (o.environmentValue) : o.defaultContentFolder;
}

juce::File ContentLoader::getBrowseFolder() const
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::ScopedLock sl (shared->lock);

    if (! shared->folderChosen || shared->contentFolder == juce::File())
        return home;

    const auto& folder = shared->contentFolder;
    const bool finishedThere = shared->answeredFolder == folder;
    const bool movingThere = shared->loadingFolder == folder && shared->movedWithin (stalledLoadMs);
    const bool pending = getStatus() == ContentStatus::loading;

    return (finishedThere && ! pending) || movingThere ? folder : home;
}

void ContentLoader::setContentFolder (const juce::File& folder, bool persist)
{
    {
        const juce::ScopedLock sl (shared->lock);
        shared->contentFolder = folder;
        shared->folderChosen = true;
    }

    if (persist)
        shared->saveLocation (folder.getFullPathName());

    startNewRequest();

    // A thread stuck in a call to a share that stopped answering cannot be interrupted: a new one
    // serves the new folder, and the stuck one ends on its own if the share ever answers.
    if (shared->reading.load() && ! shared->movedWithin (stalledLoadMs))
    {
        keepModuleLoaded();
        const auto next = ++shared->epoch;

        if (! shared->launchThread (next))
            shared->epoch.store (next - 1);
    }
}

void ContentLoader::Shared::saveLocation (const juce::String& path)
{
    const auto ticket = ++savesRequested;

    // The location file may sit on a share that stopped answering: never wait on it here.
    const auto launched = launchFileTask ([keep = shared_from_this(), path, ticket] {
        const std::lock_guard<std::mutex> oneAtATime (keep->saving);

        // A later choice is saved by its own task; this one would only be overwritten.
        if (keep->savesRequested.load() == ticket)
        {
            const auto result = replaceLocationFile (keep->locationFile(), path);
            const juce::ScopedLock sl (keep->lock);
            keep->saveError = result.failed() ? result.getErrorMessage() : juce::String();
            keep->saveFailedAtMs = juce::Time::getMillisecondCounter();
        }

        for (auto done = keep->savesFinished.load(); done < ticket && ! keep->savesFinished.compare_exchange_weak (done, ticket);)
        {
        }
    });

    if (! launched)
    {
        const juce::ScopedLock sl (lock);
        saveError = "no thread could be started to save it";
        saveFailedAtMs = juce::Time::getMillisecondCounter();
        savesFinished.store (ticket);
    }
}

juce::String ContentLoader::getLocationSaveError (int maxAgeMs) const
{
    const juce::ScopedLock sl (shared->lock);

    if (shared->saveError.isEmpty() || (int) (juce::Time::getMillisecondCounter() - shared->saveFailedAtMs) > maxAgeMs)
        return {};

    return shared->saveError;
}

bool ContentLoader::waitForLocationSave (int timeoutMs) const
{
    const auto start = juce::Time::getMillisecondCounter();

    while (shared->savesFinished.load() != shared->savesRequested.load())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > timeoutMs)
            return false;

        juce::Thread::sleep (waitPollMs);
    }

    return true;
}

juce::Result ContentLoader::replaceLocationFile (const juce::File& file, const juce::String& text)
{
    const auto failed = [] (const juce::String& why) { return juce::Result::fail (why.isNotEmpty() ? why : "the file could not be written"); };

    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return failed (made.getErrorMessage());

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return failed (out.getStatus().getErrorMessage());

        const auto utf8 = text.toUTF8();
        const auto bytes = utf8.sizeInBytes() - 1;

        if (! out.write (utf8.getAddress(), bytes))
            return failed (out.getStatus().getErrorMessage());

        out.flush();

        if (out.getStatus().failed())
            return failed (out.getStatus().getErrorMessage());

        if (out.getPosition() != (juce::int64) bytes)
            return failed ("the file was not written whole");
    }

    if (temporary.getFile().getSize() != (juce::int64) text.getNumBytesAsUTF8())
        return failed ("the file was not written whole");

    if (! temporary.overwriteTargetFileWithTemporary())
        return failed ("it could not be renamed into place");

    return juce::Result::ok();
}

bool ContentLoader::Shared::run (int myEpoch)
{
    int finishedGeneration = 0;
    const auto& kitReader = options.kitReader;
    const auto superseded = [this, myEpoch] { return epoch.load() != myEpoch; };

    if (options.firstLoadDelayMs <= 0)
        loadingStarted.store (true);

    while (! exitRequested.load() && ! superseded())
    {
        kits.disposeRetired();

        const auto generation = requestGeneration.load();

        if (generation == finishedGeneration)
        {
            wake.wait (pollIntervalMs);
            continue;
        }

        const auto answered = [this] (const juce::File& from) {
            const juce::ScopedLock sl (lock);
            answeredFolder = from;
        };

        const auto finish = [&] (ContentStatus result) {
            status.store ((int) result);
            finishedGeneration = generation;
            completedGeneration.store (generation);
        };

        if (requestedKit.load() < 0)
        {
            kits.clearReady();
            finish (ContentStatus::ready);
            continue;
        }

        // Nothing is read before the host prepares the instance, restores its state or keeps it
        // a while: a scan that only creates and destroys instances never touches the disk.
        if (! loadingStarted.load())
        {
            const auto waited = (int) (juce::Time::getMillisecondCounter() - createdAtMs);

            if (waited < options.firstLoadDelayMs)
            {
                wake.wait (options.firstLoadDelayMs - waited);
                continue;
            }

            loadingStarted.store (true);
        }

        status.store ((int) ContentStatus::loading);
        const auto kitIndex = requestedKit.load();

        if (kitIndex < 0)
            continue;

        std::unique_ptr<DrumKit> kit;

        // A newer request, a folder change or the end of the instance makes this load stale:
        // it stops at once and the loop serves what is wanted now. Every question is asked
        // between pieces of work, so it also tells that the load is moving.
        const auto stale = [this, generation, &superseded] {
            if (superseded())
                return true;

            noteProgress();
            return exitRequested.load() || requestGeneration.load() != generation;
        };

        noteProgress();
        reading.store (true);

        try
        {
            const auto from = folder();

            {
                const juce::ScopedLock sl (lock);
                loadingFolder = from;
            }

            noteProgress();
            kit = kitReader (from, kitIndex, stale);
        }
        catch (const LoadStopped&)
        {
            if (! superseded())
                reading.store (false);

            continue;
        }
        catch (const std::exception& e)
        {
            if (superseded())
                return true;

            {
                const juce::ScopedLock sl (lock);
                lastError = juce::String::fromUTF8 (e.what()); // paths in messages may hold any character
            }

            // The kit the engine plays stays untouched; only a new request tries again.
            const auto from = folder();
            const auto exists = from.isDirectory();

            if (superseded())
                return true;

            reading.store (false);
            answered (from);
            finish (exists ? ContentStatus::kitInvalid : ContentStatus::folderMissing);
            wake.wait (pollIntervalMs);
            continue;
        }

        if (superseded())
            return true;

        reading.store (false);

        // A newer request or folder change arrived during the load: this result is stale.
        if (requestGeneration.load() != generation)
            continue;

        kits.publish (std::move (kit));

        {
            const juce::ScopedLock sl (lock);
            lastError.clear();
            answeredFolder = loadingFolder;
        }

        finish (ContentStatus::ready);
        wake.wait (pollIntervalMs);
    }

    return superseded();
}
} // namespace rbl
