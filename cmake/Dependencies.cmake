find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE uses the system codecs and image libraries but its CMake config links none of them.
pkg_check_modules(RBL_SYSTEM_LIBS REQUIRED IMPORTED_TARGET flac zlib libpng libjpeg)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
endif()
