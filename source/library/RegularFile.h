#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace rbl
{
// A file that is read only when it is a regular file once symlinks are followed, opened so that
// a FIFO, a device or a socket under a kit's name can neither block nor stream without end. Its
// size is taken from the opened file, and reads never go past that size.
class RegularFileInput final : public juce::InputStream
{
public:
    explicit RegularFileInput (const juce::File& file);
    ~RegularFileInput() override;

    bool openedOk() const noexcept { return opened; }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    std::intptr_t handle = -1;
    juce::int64 size = 0, position = 0;
    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInput)
};

// The whole of a regular file of at most maxBytes; nullopt when it is missing, not a regular file,
// larger or unreadable.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t maxBytes);

// Which file a path names, the same for every spelling of it (links, "..", letter case where the
// file system ignores it); nullopt when the path names no regular file.
struct FileIdentity
{
    std::uint64_t device = 0, index = 0;
    bool operator== (const FileIdentity& other) const noexcept { return device == other.device && index == other.index; }
};

std::optional<FileIdentity> identityOf (const juce::File& file);

// A regular file as it is now: which file, how long, when last written. Two equal stamps mean
// the same bytes unless someone rewrote the file in the same tick of its clock at the same size.
struct FileStamp
{
    FileIdentity identity;
    std::int64_t size = 0, modified = 0; // modified: the file system's own ticks

    bool operator== (const FileStamp& other) const noexcept
    {
        return identity == other.identity && size == other.size && modified == other.modified;
    }
};

std::optional<FileStamp> stampOf (const juce::File& file);
} // namespace rbl
