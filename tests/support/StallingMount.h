#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace rbltest
{
// A folder seen through a file system that stops answering on demand, as a network share, a USB
// disk or a network home folder does when it goes away (tests/support/stalling_fs.py over FUSE).
// Needs FUSE, Debian's python3-fusepy and the right to mount; isMounted says whether it came up,
// and why not.
class StallingMount
{
public:
    StallingMount();
    ~StallingMount(); // answers again first, so that every stuck call ends, then unmounts

    bool isMounted() const noexcept { return mounted; }
    const juce::String& whyNotMounted() const noexcept { return problem; }

    // Where files go (written directly), and where the code under test sees them.
    juce::File backing() const { return root.getChildFile ("backing"); }
    juce::File mountPoint() const { return root.getChildFile ("mount"); }
    juce::File seen (const juce::String& relativePath) const { return mountPoint().getChildFile (relativePath); }

    void stall (bool stopAnswering);
    // Stops answering reads of files whose name ends with ending only: mid-way through a load.
    void stallReadsOf (const juce::String& ending);
    // How many requests reached the file system since it was mounted, and the path of each.
    int requests() const;
    juce::StringArray requestedPaths() const;

private:
    juce::File root;
    juce::File control() const { return root.getChildFile ("control"); }
    pid_t pid = -1;
    bool mounted = false;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (StallingMount)
};
} // namespace rbltest
