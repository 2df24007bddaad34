# The editor's embedded resources: our own pictures from resources/ (drawn by tools/art) and the
# Inter Regular font, which comes from Debian's fonts-inter at build time and is never committed.

set(RBL_INTER_FONT "/usr/share/fonts/opentype/inter/Inter-Regular.otf"
    CACHE FILEPATH "Inter Regular font file embedded into the editor")

if(NOT EXISTS "${RBL_INTER_FONT}")
    message(FATAL_ERROR "Inter Regular not found at ${RBL_INTER_FONT}: install Debian's fonts-inter "
                        "(scripts/install-deps.sh) or set RBL_INTER_FONT.")
endif()

# The resource name follows the file name, so the font is embedded under the name the editor uses.
set(RBL_ASSET_DIR "${CMAKE_BINARY_DIR}/assets")
configure_file("${RBL_INTER_FONT}" "${RBL_ASSET_DIR}/Inter-Regular.ttf" COPYONLY)

set(RBL_ASSET_FILES
    "${CMAKE_SOURCE_DIR}/resources/logo_top_2x.png"
    "${CMAKE_SOURCE_DIR}/resources/drum_kit_2x.png"
    "${CMAKE_SOURCE_DIR}/resources/cave_factor_2x.png"
    "${CMAKE_SOURCE_DIR}/resources/gravel_shine_2x.png"
    "${CMAKE_SOURCE_DIR}/resources/sidechain_bass_2x.png"
    "${CMAKE_SOURCE_DIR}/resources/knob.png"
    "${RBL_ASSET_DIR}/Inter-Regular.ttf")

juce_add_binary_data(rumblet_assets SOURCES ${RBL_ASSET_FILES})

# JUCE's generator only watches its list of names; redrawn pictures must regenerate the data too.
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/juce_binarydata_rumblet_assets/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${RBL_ASSET_FILES})
