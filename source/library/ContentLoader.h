#pragma once

#include <juce_core/juce_core.h>

#include "library/DrumKit.h"
#include "library/KitHandoff.h"
#include "library/SampleDecoding.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace rbl
{
// State of the latest kit request.
enum class ContentStatus : int
{
    loading = 0,       // a request is waiting or being loaded
    ready = 1,         // the last request finished: a kit was published, or none was wanted
    folderMissing = 2, // the last load failed and the Content folder is not an existing directory
    kitInvalid = 3     // the last load failed although the Content folder exists
};

// Loads kits on its own thread so that neither the audio thread nor the editor ever reads a file,
// decodes audio or frees a kit. Kits go out to the engine and come back for deletion through its
// KitHandoff.
class ContentLoader
{
public:
    static constexpr int pollIntervalMs = 30;
    static constexpr int prepareWaitMs = 30000;
    static constexpr int waitPollMs = 5;
    // prepare stops waiting for a load that has moved no byte and decoded no file for this long:
    // a share that stopped answering would otherwise hold the host's thread for the whole wait.
    static constexpr int stalledLoadMs = 2000;
    // Without prepare or a restored state, the first load waits this long after construction. A
    // host's scan creates and destroys an instance well within it and so never touches a file;
    // a host that plays prepares first, which starts the load at once.
    static constexpr int firstLoadDelayMs = 3000;
    // How long the editor shows that the chosen library could not be remembered.
    static constexpr int saveErrorShownMs = 15000;
    // How long the destructor waits for the thread. A thread still stuck in a system call then (a
    // share that stopped answering) is left to finish on its own: it owns what it uses, and the
    // module stays loaded for it.
    static constexpr int stopWaitMs = 500;

    // [message thread] Starts the thread, which chooses the Content folder without the host
    // waiting on the file system. With built-in drums wanted, kit 0 is requested; it loads once
    // startLoading is called or firstLoadDelayMs have passed. Otherwise no kit is requested.
    explicit ContentLoader (bool builtInDrumsWanted);

    // Called on the loader thread only; throws std::runtime_error when the kit cannot be read, and
    // LoadStopped when stop says the load is no longer wanted.
    using KitReader = std::function<std::unique_ptr<DrumKit> (const juce::File& contentFolder, int kitIndex, const StopCheck& stop)>;

    // What the loader takes from the machine, and what reads a kit; tests replace them so that
    // they never touch the user's location file and can make a load slow.
    struct Options
    {
        juce::String environmentValue; // the value of RBL_CONTENT_PATH
        juce::File locationFile;
        juce::File defaultContentFolder;
        KitReader kitReader;
        // Where an installer put the library for every user: read after the user's own
        // location file, before the default folder.
        juce::File machineLocationFile;
        int firstLoadDelayMs = 0;       // nothing is read before startLoading or this long
        bool usersLocationFile = false; // getLocationFile() in place of locationFile
    };

    // The real environment variable, location file, default folder and rbl::readKit; nothing
    // is read to find them.
    static Options systemOptions();

    // [message thread] As above, with the given options.
    ContentLoader (bool builtInDrumsWanted, Options options);

    // [message thread] Stops a load in progress, then deletes every kit the loader holds. Returns
    // within stopWaitMs whatever the thread is doing.
    ~ContentLoader();

    // [audio thread, message thread] Clamps to -1..3 (-1 = no kit); a changed index starts a new
    // request. Both threads may call it at once: every change starts exactly one request, and the
    // last index stored is the one loaded.
    void requestKit (int kitIndex) noexcept;

    // [message thread, audio side in prepareToPlay] From now on requests load at once.
    void startLoading() noexcept;

    // [audio side, in prepareToPlay] Starts loading, then polls every 5 ms until the latest
    // request has finished; true when it ended ready. False once more than timeoutMs have passed,
    // or once the load has made no progress for stalledLoadMs.
    bool waitForKit (int timeoutMs);

    // [any thread] Where finished kits come out and retired kits go back; it lives as long as
    // the loader.
    KitHandoff& getKitHandoff() noexcept;

    // [any thread]
    ContentStatus getStatus() const noexcept;

    // [message thread]
    juce::String getLastError() const;
    // Reads no file: the folder the loader chose, or, before it has, the variable's folder or the
    // default one.
    juce::File getContentFolder() const;
    // Where a folder chooser may open without the host waiting on a share that stopped
    // answering: the Content folder once the file system has answered for it (a load from it
    // finished or is moving), else the user's home folder.
    juce::File getBrowseFolder() const;
    // Uses the folder from now on. With persist, the location file is replaced on a thread of its
    // own (written beside it, then renamed): a failed write keeps the old file and is reported by
    // getLocationSaveError.
    void setContentFolder (const juce::File& folder, bool persist);

    // [message thread] Why the latest location could not be saved; empty when it was, or when
    // the failure is older than maxAgeMs.
    juce::String getLocationSaveError (int maxAgeMs = saveErrorShownMs) const;
    // [message thread] For tests and tools: waits until the latest location save has finished.
    bool waitForLocationSave (int timeoutMs) const;

    // The per-user file that remembers the chosen Content folder.
    static juce::File getLocationFile();
    // [loader thread] The same for the given home folder, found as JUCE finds it (on Linux that
    // reads a file in the home folder, which may be on a share that stopped answering). A loader
    // looks under the home folder it was made in.
    static juce::File locationFileUnder (const juce::File& home);
    // The machine-wide file, written by the Windows installer when the library goes elsewhere.
    static juce::File getMachineLocationFile();
    // The machine-wide default Content folder.
    static juce::File getDefaultContentFolder();

    // [any thread] First match wins: a non-empty variable as it is, else the trimmed text of an
    // existing location file (even when empty), else the default folder. The loader calls it
    // twice: the machine-wide location file and the default folder give the default folder
    // of the user's location file.
    static juce::File chooseContentFolder (const juce::String& variableValue,
                                           const juce::File& rememberedLocation,
                                           const juce::File& defaultFolder);

    // [any thread but the host's] Replaces file with text (UTF-8, no byte-order mark): written
    // to a new file beside it, every write and the flush checked, then renamed over it. On failure
    // the old file stays as it was and the result says why.
    static juce::Result replaceLocationFile (const juce::File& file, const juce::String& text);

private:
    // Everything the loader thread touches. The thread holds it too, so that a thread that
    // outlives the loader never reaches freed memory.
    struct Shared;
    void startNewRequest() noexcept;

    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentLoader)
};
} // namespace rbl
