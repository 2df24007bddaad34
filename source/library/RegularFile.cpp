/*
 * Opens, reads and stamps regular files, with a Windows and a POSIX version of the parts that
 * touch the system and shared code after them. The constructor measures the file once from the
 * open handle, and reads are clipped to that size. The object's own position is the sole cursor:
 * reads pass it to the system as an explicit offset, so setPosition needs no system call.
 * readRegularFile loops over such reads, while identityOf takes its answer from a stamp.
 */
#include "library/RegularFile.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #include <cerrno>
#endif

namespace rbl
{
#if JUCE_WINDOWS
namespace
{
// The caller owns the returned handle and must close it; one that fails the checks is closed here.
// The sharing flags let other programs write, rename or delete the file while it is open.
HANDLE openForReading (const juce::File& file)
{
    // Pipes and devices can also be reached through a path; only disk files are read.
    auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;

    BY_HANDLE_FILE_INFORMATION info {};

    if (GetFileType (h) != FILE_TYPE_DISK || ! GetFileInformationByHandle (h, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        CloseHandle (h);
        return INVALID_HANDLE_VALUE;
    }

    return h;
}
} // namespace

RegularFileInput::RegularFileInput (const juce::File& file)
{
    const auto h = openForReading (file);
    LARGE_INTEGER length {};

    if (h == INVALID_HANDLE_VALUE)
        return;

    // Stored before the size is asked for, so the destructor closes the handle even when that
    // query fails and opened stays false.
    handle = (std::intptr_t) h;

    if (GetFileSizeEx (h, &length) && length.QuadPart >= 0)
    {
        size = length.QuadPart;
        opened = true;
    }
}

RegularFileInput::~RegularFileInput()
{
    if (handle != -1)
        CloseHandle ((HANDLE) handle);
}

int RegularFileInput::read (void* destBuffer, int maxBytesToRead)
{
    const auto wanted = (DWORD) juce::jlimit<juce::int64> (0, juce::jmin<juce::int64> (maxBytesToRead, 1 << 30), size - position);

    if (! opened || wanted == 0)
        return 0;

    // With an offset given this way, ReadFile ignores the handle's own file pointer. The 64-bit
    // position goes in as two halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset
    // 0x40000000.
    OVERLAPPED at {};
    at.Offset = (DWORD) (position & 0xffffffff);
    at.OffsetHigh = (DWORD) (position >> 32);
    DWORD got = 0;

    if (! ReadFile ((HANDLE) handle, destBuffer, wanted, &got, &at))
        return 0;

    position += got;
    return (int) got;
}

std::optional<FileStamp> stampOf (const juce::File& file)
{
    const auto h = openForReading (file);

    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;

    BY_HANDLE_FILE_INFORMATION info {};
    const auto ok = GetFileInformationByHandle (h, &info);
    CloseHandle (h);

    if (! ok)
        return std::nullopt;

    return FileStamp { { info.dwVolumeSerialNumber, ((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow },
                       (std::int64_t) (((std::uint64_t) info.nFileSizeHigh << 32) | info.nFileSizeLow),
                       (std::int64_t) (((std::uint64_t) info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime) };
}
#else
RegularFileInput::RegularFileInput (const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat info
    {};

    // Looked at before opening, so that no device is ever opened, and again once open, since the
    // path may have changed in between. O_NONBLOCK keeps a FIFO that slipped in from blocking the
    // open; it changes nothing for a regular file.
    if (::stat (path, &info) != 0 || ! S_ISREG (info.st_mode))
        return;

    // O_CLOEXEC keeps the descriptor out of programs the process starts, and O_NOCTTY keeps a
    // terminal from becoming its controlling one.
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return;

    handle = fd;

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        size = (juce::int64) info.st_size;
        opened = true;
    }
}

RegularFileInput::~RegularFileInput()
{
    if (handle != -1)
        ::close ((int) handle);
}

int RegularFileInput::read (void* destBuffer, int maxBytesToRead)
{
    // With size 100 and position 90, a request for 64 gives 10; a position of 120 leaves -20,
    // which becomes 0.
    const auto wanted = (size_t) juce::jlimit<juce::int64> (0, maxBytesToRead, size - position);

    if (! opened || wanted == 0)
        return 0;

    ssize_t got;

    // A signal can interrupt the call before any data arrives, so that case is retried. Fewer
    // bytes than wanted may come back, hence callers loop.
    do
        got = ::pread ((int) handle, destBuffer, wanted, (off_t) position);
    while (got < 0 && errno == EINTR);

    if (got <= 0)
        return 0;

    position += got;
    return (int) got;
}

// Unlike the Windows version this never opens the file, so it needs no read permission on it.
std::optional<FileStamp> stampOf (const juce::File& file)
{
    struct stat info
    {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005. Windows stamps count
    // 100 ns ticks instead, so the two kinds don't compare.
    return FileStamp { { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino },
                       (std::int64_t) info.st_size,
                       (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec };
}
#endif

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    if (const auto stamp = stampOf (file))
        return stamp->identity;

    return std::nullopt;
}

// A position past the end is accepted, and reads there return 0. A refused call leaves the
// position as it was.
bool RegularFileInput::setPosition (juce::int64 newPosition)
{
    if (! opened || newPosition < 0)
        return false;

    position = newPosition;
    return true;
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t maxBytes)
{
    RegularFileInput in (file);

    // The limit is checked before the block is allocated. An empty file passes and gives an empty
    // block, not nullopt.
    if (! in.openedOk() || in.getTotalLength() > (juce::int64) maxBytes)
        return std::nullopt;

    juce::MemoryBlock bytes ((size_t) in.getTotalLength());

    for (size_t done = 0; done < bytes.getSize();)
    {
        // Pieces of at most 1 MiB keep the count within int whatever maxBytes is; 2.5 MiB takes at
        // least three reads.
        const auto got = in.read (static_cast<char*> (bytes.getData()) + done, (int) juce::jmin<size_t> (bytes.getSize() - done, 1 << 20));

        if (got <= 0)
        {
            bytes.setSize (done); // a file cut short while being read holds what was read
            break;
        }

        done += (size_t) got;
    }

    return bytes;
}
} // namespace rbl
