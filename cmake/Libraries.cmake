# The library, the engine, the DSP and the strict parsers: everything that needs neither a window
# nor a host, on JUCE's core and audio modules only. Unit tests of these parts link this alone.
file(GLOB_RECURSE RUMBLET_CORE_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/core/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/library/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/engine/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/dsp/*.cpp")
add_library(rumblet_core STATIC ${RUMBLET_CORE_SOURCES})
rumblet_hide_symbols(rumblet_core)
target_include_directories(rumblet_core PUBLIC "${CMAKE_SOURCE_DIR}/source" "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(rumblet_core PUBLIC rumblet_juce_audio)
# For benchmarks of the wide paths against their portable twins: a build whose audio paths never
# take AVX2, wherever it runs.
option(RBL_PORTABLE_VECTORS "Build every audio path portable, even where the processor has AVX2" OFF)
if(RBL_PORTABLE_VECTORS)
    target_compile_definitions(rumblet_core PUBLIC RBL_PORTABLE_VECTORS=1)
endif()
# JUCE's headers take most of each file's compile time.
target_precompile_headers(rumblet_core PRIVATE <juce_audio_formats/juce_audio_formats.h>)

# The processor and its editor: the whole plug-in except the wrapper that a host talks to. Both
# editions link it; the edition is a constructor argument.
file(GLOB_RECURSE RUMBLET_PLUGIN_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/processor/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/editor/*.cpp")
list(FILTER RUMBLET_PLUGIN_SOURCES EXCLUDE REGEX "/PluginEntry\\.cpp$")
add_library(rumblet_plugin STATIC ${RUMBLET_PLUGIN_SOURCES})
rumblet_hide_symbols(rumblet_plugin)
target_link_libraries(rumblet_plugin PUBLIC rumblet_core rumblet_juce_processors rumblet_assets)
target_precompile_headers(rumblet_plugin PRIVATE <juce_audio_processors/juce_audio_processors.h>)
