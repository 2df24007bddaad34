# ccache keeps repeated clean builds of the JUCE modules cheap.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # The tests' precompiled headers are cached only with these relaxed checks.
    set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
endif()
