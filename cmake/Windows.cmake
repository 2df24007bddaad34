# Windows cross build (cmake/WindowsToolchain.cmake, driven by scripts/windows.sh): the codecs are
# static libraries from the cache folder, found through pkg-config like the system ones on Linux.

if(NOT RBL_WIN_DEPS)
    message(FATAL_ERROR "RBL_WIN_DEPS must name the folder of the cross-built codecs (scripts/windows.sh makes it).")
endif()

# Everything that includes JUCE or libFLAC takes these, the JUCE libraries and both editions.
# libFLAC is static here; without this its headers ask for DLL imports.
target_compile_definitions(rumblet_juce_config INTERFACE FLAC__NO_DLL=1)
# Static archives resolve left to right: libpng needs zlib after it. Debian's JUCE config also
# links juce_core with a bare -lz, which needs the folder.
target_link_libraries(rumblet_juce_config INTERFACE "${RBL_WIN_DEPS}/lib/libz.a" gdi32)
# Link folders do not travel through a static library's private links, so the modules name it too.
target_link_directories(rumblet_juce_config INTERFACE "${RBL_WIN_DEPS}/lib")
foreach(edition Rumblet RumbletFX)
    target_link_directories(${edition}_VST3 PRIVATE "${RBL_WIN_DEPS}/lib")
    # Shipped without the symbol table: the exports and the version resource stay.
    target_link_options(${edition}_VST3 PRIVATE -s)
endforeach()

# JUCE 7's CMake gives only apps a version resource; the modules get theirs from here.
string(REPLACE "." "," RBL_VERSION_COMMAS "${PROJECT_VERSION}.0")
foreach(edition Rumblet RumbletFX)
    get_target_property(RBL_RC_PRODUCT_NAME ${edition} JUCE_PRODUCT_NAME)
    get_target_property(RBL_RC_COMPANY_NAME ${edition} JUCE_COMPANY_NAME)
    get_target_property(RBL_RC_VERSION ${edition} JUCE_VERSION)
    set(rc_file "${CMAKE_BINARY_DIR}/${edition}_version.rc")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/VersionResource.rc.in" "${rc_file}" @ONLY)
    target_sources(${edition}_VST3 PRIVATE "${rc_file}")
endforeach()

# The snapshot tool, so the editor painted by the Windows build can be set beside the Linux one.
add_executable(rumblet_snapshot "${CMAKE_SOURCE_DIR}/tests/snapshot/Main.cpp" "${CMAKE_SOURCE_DIR}/tests/support/LibraryTestKits.cpp")
target_include_directories(rumblet_snapshot PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(rumblet_snapshot PRIVATE rumblet_plugin)
target_link_directories(rumblet_snapshot PRIVATE "${RBL_WIN_DEPS}/lib")
target_link_options(rumblet_snapshot PRIVATE -mconsole)
