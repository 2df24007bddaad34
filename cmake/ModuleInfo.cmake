# Each VST3 bundle carries Contents/Resources/moduleinfo.json, so hosts that read it can list the
# module without loading it. The VST3 test host writes it from the built module's own factory,
# after JUCE has assembled the bundle; the Windows build runs the Windows host under Wine.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(RUMBLET_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the build runs the Windows host in")
    set(runner bash "${CMAKE_SOURCE_DIR}/scripts/windows/wine-run.sh" "${RUMBLET_WINE_PREFIX}")
else()
    set(runner)
endif()

foreach(edition Rumblet RumbletFX)
    set(bundle "$<PATH:NORMAL_PATH,$<TARGET_FILE_DIR:${edition}_VST3>/../..>")
    add_dependencies(${edition}_VST3 rumblet_vst3host)
    add_custom_command(TARGET ${edition}_VST3 POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${bundle}/Contents/Resources"
        COMMAND ${runner} "$<TARGET_FILE:rumblet_vst3host>" --moduleinfo
                "${bundle}"
                "${bundle}/Contents/Resources/moduleinfo.json"
        VERBATIM)
endforeach()
