#include "library/BackgroundThreads.h"

#include <juce_core/juce_core.h>

#include <system_error>
#include <thread>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
 #if JUCE_LINUX
  #include <sys/resource.h>
  #include <sys/syscall.h>
  #include <unistd.h>
 #endif
#endif

namespace rbl
{
void becomeBackgroundThread (const char* name) noexcept
{
    juce::Thread::setCurrentThreadName (name);

#if JUCE_WINDOWS
    SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif JUCE_LINUX
    // On Linux a thread's nice value is its own.
    setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), 10);
#endif
}

void keepModuleLoaded() noexcept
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

bool launchFileTask (std::function<void()> task)
{
    keepModuleLoaded();

    // A std::thread, not juce::Thread::launch: a task that ends at once would delete JUCE's
    // thread object while launch still holds its lock.
    try
    {
        std::thread ([task = std::move (task)] {
            becomeBackgroundThread (fileTaskThreadName);
            task();
        }).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
} // namespace rbl
