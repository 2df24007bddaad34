#include "library/ContentLoader.h"

#include "library/KitCatalog.h"
#include "library/KitReader.h"
#include "library/LibraryConfig.h"
#include "library/RegularFile.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace rbl
{
ContentLoader::Options ContentLoader::systemOptions()
{
    return { juce::SystemStats::getEnvironmentVariable (contentPathVariable, {}),
             getLocationFile(),
             getDefaultContentFolder(),
             [] (const juce::File& folder, int kitIndex, const StopCheck& stop) { return readKit (folder, kitIndex, stop); },
             getMachineLocationFile() };
}

struct ContentLoader::Shared
{
    Shared (bool builtInDrumsWanted, Options&& o)
        : options (std::move (o)), requestedKit (builtInDrumsWanted ? 0 : -1)
    {
    }

    void run();

    // [any thread] The folder, chosen at first use in the order of the search. The location
    // file is read outside the lock, which the message thread takes too; a folder set meanwhile
    // wins.
    juce::File folder()
    {
        {
            const juce::ScopedLock sl (lock);

            if (folderChosen)
                return contentFolder;
        }

        const auto machineFolder = chooseContentFolder ({}, options.machineLocationFile, options.defaultContentFolder);
        const auto chosen = chooseContentFolder (options.environmentValue, options.locationFile, machineFolder);
        const juce::ScopedLock sl (lock);

        if (! folderChosen)
        {
            contentFolder = chosen;
            folderChosen = true;
        }

        return contentFolder;
    }

    const Options options;

    juce::CriticalSection lock; // guards contentFolder, folderChosen and lastError only
    juce::File contentFolder;
    bool folderChosen = false;
    juce::String lastError;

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

namespace
{
// Keeps the module that holds this code loaded until the process ends, for a loader thread that
// is still running when its instance is gone.
void keepModuleLoaded()
{
#if JUCE_WINDOWS
    HMODULE module = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                        reinterpret_cast<LPCWSTR> (&keepModuleLoaded), &module);
#else
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE); // never closed
#endif
}
} // namespace

ContentLoader::ContentLoader (bool builtInDrumsWanted)
    : ContentLoader (builtInDrumsWanted, systemOptions())
{
}

ContentLoader::ContentLoader (bool builtInDrumsWanted, Options options)
    : shared (std::make_shared<Shared> (builtInDrumsWanted, std::move (options)))
{
    const auto started = juce::Thread::launch (juce::Thread::Priority::low, [keep = shared]() mutable {
        juce::Thread::setCurrentThreadName ("RBL content loader");
        auto& s = *keep;
        s.run();

        // The destructor still waiting holds its own reference: let go of ours and tell it.
        // Otherwise it has given up, and ours is the last.
        if (! s.ending.exchange (true))
        {
            keep.reset();
            s.finished.signal();
        }
    });

    if (! started)
        shared->finished.signal(); // nothing to wait for; requests stay unanswered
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
    const auto kit = juce::jlimit (-1, KitCatalog::numKits - 1, kitIndex);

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

bool ContentLoader::waitForKit (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (shared->completedGeneration.load() == shared->requestGeneration.load())
            return getStatus() == ContentStatus::ready;

        if ((int) (juce::Time::getMillisecondCounter() - start) > timeoutMs)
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
    return shared->folder();
}

void ContentLoader::setContentFolder (const juce::File& folder, bool persist)
{
    {
        const juce::ScopedLock sl (shared->lock);
        shared->contentFolder = folder;
        shared->folderChosen = true;
    }

    const auto& locationFile = shared->options.locationFile;

    // Failures here go unreported: the running instance uses the new folder anyway.
    if (persist)
    {
        locationFile.getParentDirectory().createDirectory();
        locationFile.replaceWithText (folder.getFullPathName(), false, false, "\r\n");
    }

    startNewRequest();
}

void ContentLoader::Shared::run()
{
    int finishedGeneration = 0;
    const auto& kitReader = options.kitReader;

    while (! exitRequested.load())
    {
        kits.disposeRetired();

        const auto generation = requestGeneration.load();

        if (generation == finishedGeneration)
        {
            wake.wait (pollIntervalMs);
            continue;
        }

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

        status.store ((int) ContentStatus::loading);
        const auto kitIndex = requestedKit.load();

        if (kitIndex < 0)
            continue;

        std::unique_ptr<DrumKit> kit;

        // A newer request, a folder change or the end of the instance makes this load stale:
        // it stops at once and the loop serves what is wanted now.
        const auto stale = [this, generation] { return exitRequested.load() || requestGeneration.load() != generation; };

        try
        {
            kit = kitReader (folder(), kitIndex, stale);
        }
        catch (const LoadStopped&)
        {
            continue;
        }
        catch (const std::exception& e)
        {
            {
                const juce::ScopedLock sl (lock);
                lastError = juce::String::fromUTF8 (e.what()); // paths in messages may hold any character
            }

            // The kit the engine plays stays untouched; only a new request tries again.
            finish (folder().isDirectory() ? ContentStatus::kitInvalid : ContentStatus::folderMissing);
            wake.wait (pollIntervalMs);
            continue;
        }

        // A newer request or folder change arrived during the load: this result is stale.
        if (requestGeneration.load() != generation)
            continue;

        kits.publish (std::move (kit));

        {
            const juce::ScopedLock sl (lock);
            lastError.clear();
        }

        finish (ContentStatus::ready);
        wake.wait (pollIntervalMs);
    }
}
} // namespace rbl
