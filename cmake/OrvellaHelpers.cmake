# Helpers shared by every subsystem's CMakeLists.

# orvella_add_library(<name> SOURCES <files...> [DEPS <libs...>] [SYSTEM_DEPS <libs...>])
# DEPS are lower SDK subsystems, SYSTEM_DEPS imported targets of system libraries.
# One static library per subsystem. Public headers live in <name>/include/orvella; internal
# headers are included from the source root ("core/VError.h").
function(orvella_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
    # A lower subsystem that is not built yet is left out, so a subsystem can name all it will
    # need from the start.
    set(deps)
    foreach(dep IN LISTS ARG_DEPS)
        if(TARGET ${dep})
            list(APPEND deps ${dep})
        endif()
    endforeach()
    set(ARG_DEPS ${deps})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC
        "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>"
        "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>")
    target_compile_definitions(${name} PRIVATE ORVELLA_BUILDING=1)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    set_property(GLOBAL APPEND PROPERTY ORVELLA_SYSTEM_DEPS ${ARG_SYSTEM_DEPS})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include/orvella")
        set_property(GLOBAL APPEND PROPERTY ORVELLA_PUBLIC_HEADER_DIRS
                     "${CMAKE_CURRENT_SOURCE_DIR}/include/orvella")
    endif()
endfunction()

# orvella_add_test(<name> SOURCES <files...> LIBS <libs...>)
# A GoogleTest executable registered with CTest. Tests find the image sets through
# ORVELLA_TEST_DATA (see tests/common/TestData.h).
function(orvella_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvella_test_common GTest::gtest
                                          GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "ORVELLA_TEST_DATA=${ORVELLA_TEST_DATA}")
endfunction()

# orvella_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target when ORVELLA_FUZZ is on; otherwise a replay driver that runs the saved
# corpus in fuzz/corpus/<name> (and any crash inputs there) as an ordinary test.
function(orvella_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
    if(ORVELLA_FUZZ)
        add_executable(fuzz_${name} ${ARG_SOURCES})
        target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        set_property(GLOBAL APPEND PROPERTY ORVELLA_FUZZERS ${name})
    endif()
    add_executable(replay_${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp")
    target_link_libraries(replay_${name} PRIVATE ${ARG_LIBS})
    if(ORVELLA_BUILD_TESTS)
        add_test(NAME fuzz_replay_${name} COMMAND replay_${name} "${corpus}")
    endif()
endfunction()

# orvella_add_scalar_test(<name> <test target> <gtest filter>)
# Runs the chosen tests of a test program once more with ORVELLA_FORCE_SCALAR set, so that every
# loop chosen at run time by processor features takes its portable path.
function(orvella_add_scalar_test name target filter)
    add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
                         "ORVELLA_FORCE_SCALAR=1;ORVELLA_TEST_DATA=${ORVELLA_TEST_DATA}")
endfunction()
