#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One input through the code a host's data reaches, for the fuzzers and for the normal test
// run that replays every corpus and regression file. Each returns "" when the input was handled
// soundly, otherwise what went wrong; a crash, hang or runaway allocation is caught around them.
namespace rblfuzz
{
// Owns what the inputs run against (a small library, both editions), made on first use and kept
// for every later input; the editions go back to their fresh state before each input.
class Session
{
public:
    Session();
    ~Session();

    // The first byte chooses what the rest becomes: a kit folder's kit.json, or its only sample
    // file as FLAC or as WAV. rbl::readKit must give a kit of finite samples or one of its messages.
    std::string runKitInput (const std::uint8_t* data, std::size_t size);

    // The input goes to setStateInformation of both editions; then each saves and plays a block,
    // which must be finite.
    std::string runStateInput (const std::uint8_t* data, std::size_t size);

    // The input drives the audio cycle: edition, sample rate, bus layouts, then blocks of 0 to
    // 4096 frames with MIDI events (any status byte) and parameter values (NaN, infinities, out of
    // range). Output must be finite with no subnormals, and processBlock must neither allocate
    // nor lock.
    std::string runAudioInput (const std::uint8_t* data, std::size_t size);

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};
} // namespace rblfuzz
