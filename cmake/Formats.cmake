# The plug-in formats each system builds: VST3 everywhere, LV2 on Linux as well.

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

# An edition's LV2 module: named by its URI, and its generated Turtle mended by Lv2Manifest.cmake.
function(rumblet_lv2_bundle target uri effect_class)
    # JUCE 7.0.5's LV2 client reads its settings check before the generated URI header, and so
    # would name the plug-in by its product name instead of its URI.
    target_compile_definitions(${target} PRIVATE JucePlugin_LV2URI="${uri}")
    set(class_arg)
    if(effect_class)
        set(class_arg -DEFFECT_CLASS=${effect_class})
    endif()
    # Runs after JUCE's manifest writer, which is the target's first post-build step.
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}>" ${class_arg}
                -P "${CMAKE_SOURCE_DIR}/cmake/Lv2Manifest.cmake"
        VERBATIM)
endfunction()
