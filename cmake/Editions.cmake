# The two editions, the instrument and the effect: one module per format each, built on
# rumblet_plugin with only the creation hook compiled per edition.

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

    if(TARGET ${target}_LV2)
        set(effect_class)
        if(ED_FX)
            # An effect is listed by its kind, as its VST3 subcategory says ("Fx|Dynamics").
            set(effect_class DynamicsPlugin)
        endif()
        rumblet_lv2_bundle(${target}_LV2 "${ED_LV2_URI}" "${effect_class}")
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
