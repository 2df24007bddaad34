# Cross build for 64-bit Windows with Debian's mingw-w64 compilers.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/WindowsToolchain.cmake -DRBL_WIN_DEPS=<codec folder> ...
# The posix thread model is needed: the win32 one has no std::mutex or std::thread.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RBL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RBL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RBL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RBL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${RBL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${RBL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# JUCE's object files overflow the default COFF section limit.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# No compiler runtime DLLs next to the module or the host: everything static.
set(RBL_MINGW_STATIC_LINK "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${RBL_MINGW_STATIC_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${RBL_MINGW_STATIC_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${RBL_MINGW_STATIC_LINK}")

# The cross-built codecs; try_compile projects need to see the setting too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RBL_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${RBL_MINGW_TRIPLE})
if(RBL_WIN_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${RBL_WIN_DEPS}")
    # pkg-config must see only the Windows codecs, never the machine's own.
    set(ENV{PKG_CONFIG_LIBDIR} "${RBL_WIN_DEPS}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake config and its juceaide are the build machine's own; its multiarch folder is not
# one a Windows target searches.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(NOT JUCE_DIR)
    file(GLOB RBL_HOST_JUCE_CONFIG "/usr/lib/*-linux-gnu/cmake/JUCE-*/JUCEConfig.cmake")
    if(RBL_HOST_JUCE_CONFIG)
        list(GET RBL_HOST_JUCE_CONFIG 0 RBL_HOST_JUCE_CONFIG)
        get_filename_component(JUCE_DIR "${RBL_HOST_JUCE_CONFIG}" DIRECTORY)
        set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "")
    endif()
endif()
