#pragma once

#include <functional>

// The library's own threads run below the host's: loading a kit must never take time from the
// audio or the user interface.
namespace rbl
{
// Thread names, within the 15 bytes Linux keeps.
inline constexpr const char* loaderThreadName = "rbl loader";
inline constexpr const char* decoderThreadName = "rbl decoder";
inline constexpr const char* fileTaskThreadName = "rbl file task";

// [the thread itself] Names the calling thread and lowers its priority below normal: nice 10 on
// Linux (JUCE's low priority leaves a normal thread as it is there), below normal on Windows.
void becomeBackgroundThread (const char* name) noexcept;

// Keeps the module that holds this code loaded until the process ends, for a thread that may
// still run when its instance is gone (one stuck in a system call on a share that stopped
// answering).
void keepModuleLoaded() noexcept;

// [message thread] Runs task on a background thread of its own, which may outlive the caller and
// its instance (the module stays loaded for it). False when no thread could be started.
bool launchFileTask (std::function<void()> task);
} // namespace rbl
