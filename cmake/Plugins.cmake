include("${CMAKE_CURRENT_LIST_DIR}/Assets.cmake")

configure_file("${CMAKE_CURRENT_LIST_DIR}/RumbletVersion.h.in" "${CMAKE_BINARY_DIR}/generated/RumbletVersion.h" @ONLY)

# Both editions come from the same sources. Only the identity values and the edition flag that
# the creation hook passes differ; everything else lives in the shared sources below.

file(GLOB_RECURSE RUMBLET_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/source/*.h")

set(RUMBLET_JUCE_MODULES
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_plugin_client
    juce::juce_core
    juce::juce_data_structures
    juce::juce_events
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra)

function(rumblet_add_edition target)
    cmake_parse_arguments(ED "SYNTH;FX" "PRODUCT_NAME;PLUGIN_CODE" "CATEGORIES" ${ARGN})

    if(ED_SYNTH)
        set(is_synth TRUE)
    else()
        set(is_synth FALSE)
    endif()
    if(ED_FX)
        set(fx_flag 1)
    else()
        set(fx_flag 0)
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ED_PRODUCT_NAME}"
        VERSION ${PROJECT_VERSION}
        COMPANY_NAME "Kestrune"
        PLUGIN_MANUFACTURER_CODE KsRn
        PLUGIN_CODE ${ED_PLUGIN_CODE}
        FORMATS VST3
        IS_SYNTH ${is_synth}
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES ${ED_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${RUMBLET_SOURCES})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/source" "${CMAKE_BINARY_DIR}/generated")

    target_compile_definitions(${target}
        PUBLIC
            RUMBLET_FX_EDITION=${fx_flag}
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_USE_OGGVORBIS=0
            JUCE_USE_MP3AUDIOFORMAT=0
            JUCE_USE_FLAC=1
            JUCE_USE_WINDOWS_MEDIA_FORMAT=0
            # Tests and tools link this code and host the built bundles with it.
            JUCE_PLUGINHOST_VST3=1
            JUCE_STRICT_REFCOUNTEDPOINTER=1
            JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

    target_link_libraries(${target}
        PRIVATE
            ${RUMBLET_JUCE_MODULES}
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags
            PkgConfig::RBL_SYSTEM_LIBS
            rumblet_assets)

    # A module with an unresolved codec symbol passes lazy loaders but fails in a real host.
    # Sanitizer builds are the exception: their runtime lives in the host executable, and the
    # module takes it from there (this undoes JUCE's own --no-undefined too).
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND (RUMBLET_SANITIZE OR RUMBLET_FUZZ))
        target_link_options(${target}_VST3 PRIVATE "-Wl,-z,undefs")
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${target}_VST3 PRIVATE "-Wl,--no-undefined")
    endif()
endfunction()

rumblet_add_edition(Rumblet
    PRODUCT_NAME "Rumblet"
    PLUGIN_CODE RbDr
    SYNTH
    CATEGORIES Instrument Drum)

rumblet_add_edition(RumbletFX
    PRODUCT_NAME "Rumblet FX"
    PLUGIN_CODE RbFx
    FX
    CATEGORIES Fx Dynamics)

set(RUMBLET_BUNDLE "$<TARGET_BUNDLE_DIR:Rumblet_VST3>" CACHE INTERNAL "")

# Tests, tools and benchmarks link the instrument edition's shared code: the edition is a run-time
# flag, so one library serves both, and JUCE is not compiled a third time.
add_library(rumblet_shared INTERFACE)
target_include_directories(rumblet_shared INTERFACE
    "${CMAKE_SOURCE_DIR}/source"
    $<TARGET_PROPERTY:Rumblet,INCLUDE_DIRECTORIES>)
target_compile_definitions(rumblet_shared INTERFACE $<TARGET_PROPERTY:Rumblet,COMPILE_DEFINITIONS>)
target_link_libraries(rumblet_shared INTERFACE Rumblet)
