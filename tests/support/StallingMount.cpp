/*
 * Runs a Python FUSE file system as a child process and steers it through files. The constructor
 * spawns the child and waits for its mount; afterwards the stall calls write control.stall, and
 * the request queries read control.count and control.paths. pid and mounted record how far
 * start-up got, and the destructor undoes just that much.
 */
#include "support/StallingMount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace rbltest
{
StallingMount::StallingMount()
    : root (juce::File::createTempFile ("rumblet-share"))
{
    root.createDirectory();
    backing().createDirectory();
    mountPoint().createDirectory();

    const juce::File python ("/usr/bin/python3");
    if (! python.existsAsFile() || ! juce::File ("/dev/fuse").exists())
    {
        problem = "no FUSE (/dev/fuse) or no /usr/bin/python3";
        return;
    }

    std::vector<std::string> words { python.getFullPathName().toStdString(), RUMBLET_STALLING_FS,
                                     backing().getFullPathName().toStdString(), mountPoint().getFullPathName().toStdString(),
                                     control().getFullPathName().toStdString() };
    // These pointers lead into words, which must not change until posix_spawn() has returned.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    const auto log = root.getChildFile ("stalling_fs.log").getFullPathName();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error follows standard output into the log, so this must come after the open.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
    {
        // A failed spawn leaves pid unspecified, and the destructor signals any positive one.
        pid = -1;
        problem = "could not start stalling_fs.py";
        return;
    }

    // Up once the mount point is on a device of its own.
    struct stat parent
    {};
    stat (root.getFullPathName().toRawUTF8(), &parent);

    // 250 tries, 20 ms apart, give the mount about five seconds.
    for (int i = 0; i < 250 && ! mounted; ++i)
    {
        struct stat point
        {};
        mounted = stat (mountPoint().getFullPathName().toRawUTF8(), &point) == 0 && point.st_dev != parent.st_dev;

        if (! mounted)
        {
            int status = 0;
            // A child that has ended is collected here, so its pid may be reused and must be
            // forgotten.
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                break;
            }
            juce::Thread::sleep (20);
        }
    }

    if (! mounted)
        problem = "stalling_fs.py did not mount (needs python3-fusepy and the right to mount): "
                + root.getChildFile ("stalling_fs.log").loadFileAsString().trim().fromLastOccurrenceOf ("\n", false, false);
}

StallingMount::~StallingMount()
{
    stall (false);

    if (pid > 0)
    {
        // Calls stuck in the file system finish once it answers again.
        juce::Thread::sleep (200);
        kill (pid, SIGTERM);
        int status = 0;
        waitpid (pid, &status, 0);
    }

    // Unmounting comes before the deletion below, which would otherwise go through the mount.
    // Detaching works even while files in it are open.
    if (mounted)
        umount2 (mountPoint().getFullPathName().toRawUTF8(), MNT_DETACH);

    root.deleteRecursively();
}

void StallingMount::stall (bool stopAnswering)
{
    const auto flag = root.getChildFile ("control.stall");

    if (stopAnswering)
        flag.create();
    else
        flag.deleteFile();
}

juce::StringArray StallingMount::requestedPaths() const
{
    juce::StringArray paths;
    root.getChildFile ("control.paths").readLines (paths);
    paths.removeEmptyStrings();
    return paths;
}

void StallingMount::stallReadsOf (const juce::String& ending)
{
    // This is the flag file of stall() with the ending as its content, so stall (false) ends this
    // too.
    root.getChildFile ("control.stall").replaceWithText (ending);
}

int StallingMount::requests() const
{
    return root.getChildFile ("control.count").loadFileAsString().getIntValue();
}
} // namespace rbltest
