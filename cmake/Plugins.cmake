include("${CMAKE_CURRENT_LIST_DIR}/Assets.cmake")

configure_file("${CMAKE_CURRENT_LIST_DIR}/RumbletVersion.h.in" "${CMAKE_BINARY_DIR}/generated/RumbletVersion.h" @ONLY)

include("${CMAKE_CURRENT_LIST_DIR}/JuceLibraries.cmake")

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

# Linux hosts that do not load VST3 load LV2. Debian's JUCE ships its LV2 manifest writer as the
# imported juce::juce_lv2_helper, under a name JUCE's own CMake does not look for; naming it here
# keeps JUCE from building a second one with a clashing name.
set(RUMBLET_FORMATS VST3)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND RUMBLET_FORMATS LV2)
    if(NOT TARGET juce_lv2_helper AND TARGET juce::juce_lv2_helper)
        get_target_property(helper juce::juce_lv2_helper IMPORTED_LOCATION_NONE)
        add_executable(juce_lv2_helper IMPORTED GLOBAL)
        set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${helper}")
    endif()
endif()

function(rumblet_add_edition target)
    cmake_parse_arguments(ED "SYNTH;FX" "PRODUCT_NAME;PLUGIN_CODE;LV2_URI" "CATEGORIES" ${ARGN})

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
        FORMATS ${RUMBLET_FORMATS}
        LV2URI "${ED_LV2_URI}"
        IS_SYNTH ${is_synth}
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES ${ED_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)

    # JUCE 7.0.5's LV2 client reads its settings check before the generated URI header, and so
    # would name the plug-in by its product name instead of its URI.
    if(TARGET ${target}_LV2)
        target_compile_definitions(${target}_LV2 PRIVATE JucePlugin_LV2URI="${ED_LV2_URI}")
        # Runs after JUCE's manifest writer, which is the target's first post-build step.
        # An effect is listed by its kind, as its VST3 subcategory says ("Fx|Dynamics").
        set(effect_class)
        if(ED_FX)
            set(effect_class -DEFFECT_CLASS=DynamicsPlugin)
        endif()
        add_custom_command(TARGET ${target}_LV2 POST_BUILD
            COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}_LV2>" ${effect_class}
                    -P "${CMAKE_SOURCE_DIR}/cmake/Lv2Manifest.cmake"
            VERBATIM)
    endif()

    # Only the creation hook and JUCE's plug-in client are compiled per edition.
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/source/processor/PluginEntry.cpp")
    target_compile_definitions(${target} PRIVATE RUMBLET_FX_EDITION=${fx_flag})
    target_link_libraries(${target} PRIVATE rumblet_plugin)

    # A module with an unresolved codec symbol passes lazy loaders but fails in a real host.
    # Sanitizer builds are the exception: their runtime lives in the host executable, and the
    # module takes it from there (this undoes JUCE's own --no-undefined too).
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        foreach(kind IN LISTS RUMBLET_FORMATS)
            if(RUMBLET_SANITIZE OR RUMBLET_FUZZ)
                target_link_options(${target}_${kind} PRIVATE "-Wl,-z,undefs")
            else()
                target_link_options(${target}_${kind} PRIVATE "-Wl,--no-undefined")
            endif()
        endforeach()
    endif()
endfunction()

rumblet_add_edition(Rumblet
    PRODUCT_NAME "Rumblet"
    PLUGIN_CODE RbDr
    LV2_URI "https://kestrune.invalid/plugins/rumblet"
    SYNTH
    CATEGORIES Instrument Drum)

rumblet_add_edition(RumbletFX
    PRODUCT_NAME "Rumblet FX"
    PLUGIN_CODE RbFx
    LV2_URI "https://kestrune.invalid/plugins/rumblet-fx"
    FX
    CATEGORIES Fx Dynamics)

set(RUMBLET_BUNDLE "$<TARGET_BUNDLE_DIR:Rumblet_VST3>" CACHE INTERNAL "")

