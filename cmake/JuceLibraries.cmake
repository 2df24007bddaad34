# JUCE's modules, each compiled once per platform into a static library that both editions, the
# tests and the tools link. Only the plug-in client (the VST3 wrapper and its utilities) is compiled
# per edition. JUCE's module targets are interface libraries whose sources compile into every
# target that links them, so the libraries below take each module's sources, settings and system
# libraries one by one instead of linking the module targets.

# One configuration for every JUCE library and everything that includes JUCE's headers: the same
# module list and settings everywhere, as when each edition compiled all of JUCE itself.
add_library(rumblet_juce_config INTERFACE)
target_include_directories(rumblet_juce_config INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(rumblet_juce_config INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:DEBUG>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    $<$<PLATFORM_ID:Linux>:LINUX=1>
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_MODULE_AVAILABLE_juce_gui_extra=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_audio_processors=1
    JUCE_MODULE_AVAILABLE_juce_audio_plugin_client=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_FLAC=1
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
# JUCE's recommended configuration flags would only repeat the build type's -O3, and would come
# after a target's own optimisation level (see the tests).
target_link_libraries(rumblet_juce_config INTERFACE
    juce::juce_recommended_warning_flags
    PkgConfig::RBL_SYSTEM_LIBS)

# Static code that ends up inside a plug-in module keeps its symbols to itself, as JUCE does for an
# edition's own code: two plug-ins in one host must not bind to each other's copies.
function(rumblet_hide_symbols target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

#   rumblet_add_juce_library(<target> MODULES <module>... [DEPENDS <library>...] [DEFINITIONS <def>...])
function(rumblet_add_juce_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEPENDS;DEFINITIONS" ${ARGN})
    add_library(${target} STATIC)
    rumblet_hide_symbols(${target})
    target_link_libraries(${target} PUBLIC rumblet_juce_config ${ARG_DEPENDS})
    target_compile_definitions(${target} PUBLIC ${ARG_DEFINITIONS})

    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        # The module's system libraries and header-only helpers, but not the modules it depends
        # on: those come from the libraries named in DEPENDS.
        get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" bare "${link}")
            if(TARGET ${bare})
                get_target_property(is_module ${bare} INTERFACE_JUCE_MODULE_PATH)
                if(is_module)
                    continue()
                endif()
            endif()
            target_link_libraries(${target} PUBLIC ${link})
        endforeach()
    endforeach()
endfunction()

# Strings, files, threads, audio buffers and formats: all the library, engine and DSP code needs.
rumblet_add_juce_library(rumblet_juce_audio
    MODULES juce_core juce_audio_basics juce_audio_formats)

# Messages, graphics and components.
rumblet_add_juce_library(rumblet_juce_gui
    MODULES juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    DEPENDS rumblet_juce_audio)
# JUCE names a plug-in's window to screen readers with JucePlugin_Name, which differs per edition;
# here it comes from the edition at run time instead (source/platform/JuceGuiConfig.h).
target_sources(rumblet_juce_gui PRIVATE "${CMAKE_SOURCE_DIR}/source/platform/AccessibleName.cpp")
target_include_directories(rumblet_juce_gui PRIVATE "${CMAKE_SOURCE_DIR}/source/platform")
target_compile_definitions(rumblet_juce_gui PRIVATE JUCE_APP_CONFIG_HEADER="JuceGuiConfig.h")

# The processor base classes as a plug-in needs them: no plug-in hosting code.
rumblet_add_juce_library(rumblet_juce_processors
    MODULES juce_audio_processors
    DEPENDS rumblet_juce_gui)

# The same module with VST3 hosting, for the tools and tests that load the built bundles. Nothing
# that goes into a plug-in links it.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    rumblet_add_juce_library(rumblet_juce_processors_hosting
        MODULES juce_audio_processors
        DEPENDS rumblet_juce_gui
        DEFINITIONS JUCE_PLUGINHOST_VST3=1)
endif()
