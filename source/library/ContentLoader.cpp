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
             [] (const juce::File& folder, int kitIndex, const StopCheck& stop) { return readKit (folder, kitIndex, stop); } };
}

ContentLoader::ContentLoader (bool builtInDrumsWanted)
    : ContentLoader (builtInDrumsWanted, systemOptions())
{
}

ContentLoader::ContentLoader (bool builtInDrumsWanted, Options options)
    : juce::Thread ("RBL content loader"),
      locationFile (options.locationFile),
      kitReader (std::move (options.kitReader)),
      contentFolder (chooseContentFolder (options.environmentValue, options.locationFile, options.defaultContentFolder)),
      requestedKit (builtInDrumsWanted ? 0 : -1)
{
    startThread (juce::Thread::Priority::low);
}

ContentLoader::~ContentLoader()
{
    // The load in progress sees the request to exit between pieces of work and stops; the
    // hand-off then deletes whatever it still holds.
    stopThread (-1);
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

juce::File ContentLoader::getDefaultContentFolder()
{
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile (defaultContentPath);
}

void ContentLoader::requestKit (int kitIndex) noexcept
{
    const auto kit = juce::jlimit (-1, KitCatalog::numKits - 1, kitIndex);

    // One exchange: two threads asking at once cannot both see the old index and miss a change.
    if (requestedKit.exchange (kit) == kit)
        return;

    startNewRequest();
}

void ContentLoader::startNewRequest() noexcept
{
    // Status first: once the generation moves, the loader thread may finish and set its own.
    status.store ((int) ContentStatus::loading);
    ++requestGeneration;
}

bool ContentLoader::waitForKit (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (completedGeneration.load() == requestGeneration.load())
            return getStatus() == ContentStatus::ready;

        if ((int) (juce::Time::getMillisecondCounter() - start) > timeoutMs)
            return false;

        juce::Thread::sleep (waitPollMs);
    }
}

ContentStatus ContentLoader::getStatus() const noexcept
{
    return (ContentStatus) status.load();
}

juce::String ContentLoader::getLastError() const
{
    const juce::ScopedLock sl (lock);
    return lastError;
}

juce::File ContentLoader::getContentFolder() const
{
    const juce::ScopedLock sl (lock);
    return contentFolder;
}

void ContentLoader::setContentFolder (const juce::File& folder, bool persist)
{
    {
        const juce::ScopedLock sl (lock);
        contentFolder = folder;
    }

    // Failures here go unreported: the running instance uses the new folder anyway.
    if (persist)
    {
        locationFile.getParentDirectory().createDirectory();
        locationFile.replaceWithText (folder.getFullPathName(), false, false, "\r\n");
    }

    startNewRequest();
}

void ContentLoader::run()
{
    int finishedGeneration = 0;

    while (! threadShouldExit())
    {
        kits.disposeRetired();

        const auto generation = requestGeneration.load();

        if (generation == finishedGeneration)
        {
            wait (pollIntervalMs);
            continue;
        }

        const auto finish = [&] (ContentStatus result)
        {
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
        const auto stale = [this, generation] { return threadShouldExit() || requestGeneration.load() != generation; };

        try
        {
            kit = kitReader (getContentFolder(), kitIndex, stale);
        }
        catch (const LoadStopped&)
        {
            continue;
        }
        catch (const std::exception& e)
        {
            {
                const juce::ScopedLock sl (lock);
                lastError = juce::String::fromUTF8 (e.what());  // paths in messages may hold any character
            }

            // The kit the engine plays stays untouched; only a new request tries again.
            finish (getContentFolder().isDirectory() ? ContentStatus::kitInvalid : ContentStatus::folderMissing);
            wait (pollIntervalMs);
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
        wait (pollIntervalMs);
    }
}
} // namespace rbl
