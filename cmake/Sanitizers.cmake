# Sanitizer and fuzzing builds (clang only), each in a build folder of its own:
#   -DRUMBLET_SANITIZE=address;undefined   (or thread, or realtime)
#   -DRUMBLET_FUZZ=ON                      libFuzzer targets, coverage on everything
# Both apply to every target, JUCE's modules included, so a fault inside JUCE is seen too.
set(RUMBLET_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address;undefined")
option(RUMBLET_FUZZ "Build the libFuzzer targets" OFF)

if(RUMBLET_SANITIZE OR RUMBLET_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "Sanitizer and fuzzing builds need clang (scripts/sanitize.sh and scripts/fuzz.sh choose it)")
    endif()

    list(JOIN RUMBLET_SANITIZE "," sanitizers)
    if(sanitizers)
        add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -g)
        add_link_options(-fsanitize=${sanitizers})
        add_compile_definitions(RBL_SANITIZER_BUILD=1)
    endif()
    if("undefined" IN_LIST RUMBLET_SANITIZE)
        # Report and stop at the first undefined operation, like a crash. Shifts stay recoverable
        # so that tests/ubsan.supp can pass over the one in JUCE's FLAC reader, which only the
        # tests use; halt_on_error stops at every other one.
        add_compile_options(-fno-sanitize-recover=undefined -fsanitize-recover=shift-base)
    endif()
    if(RUMBLET_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()
