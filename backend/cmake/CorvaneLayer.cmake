# One static library per layer, with its tests in one executable beside it.
#
#   corvane_layer(<layer>
#       SOURCES  a.cpp b.cpp        # relative to this layer's folder
#       DEPS     corvane_core ...   # earlier layers and third-party targets
#       TESTS    a_test.cpp ...)    # one test file per source, listed by name
#
# A layer with no sources yet is an INTERFACE library so later layers can link it.
#
#   corvane_test_program(<target> a_test.cpp ...)   # a test executable
#
# Every test program is made through it: its first object has to be testing/std_instances.cpp.

function(corvane_test_program target)
    add_executable(${target} $<TARGET_OBJECTS:corvane_test_std> ${ARGN})
endfunction()

function(corvane_layer layer)
    cmake_parse_arguments(L "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
    set(target corvane_${layer})
    if(L_SOURCES)
        add_library(${target} STATIC ${L_SOURCES})
        target_include_directories(${target} PUBLIC ${CORVANE_SRC_DIR})
        target_link_libraries(${target} PUBLIC ${L_DEPS})
        target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CORVANE_SRC_DIR})
        target_link_libraries(${target} INTERFACE ${L_DEPS})
    endif()

    if(CORVANE_BUILD_TESTS AND L_TESTS)
        set(test_target ${target}_tests)
        corvane_test_program(${test_target} ${L_TESTS})
        target_link_libraries(${test_target} PRIVATE ${target} ${L_TEST_DEPS} corvane_testing)
        target_compile_options(${test_target} PRIVATE ${CORVANE_WARNINGS})
        gtest_discover_tests(${test_target}
            DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT 300 LABELS ${layer})
    endif()
endfunction()
