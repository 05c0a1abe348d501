# Shared build helpers for the components.

set(QUARN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)

# quarn_component(NAME name SOURCES ... DEPS ...)
# A static library quarn_<name> with includes rooted at libs/.
function(quarn_component)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  # A component folder that has no sources yet builds nothing.
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(target quarn_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} fmt::fmt)
endfunction()

# quarn_component_tests(NAME name SOURCES ... [DEPS ...])
# One GoogleTest executable per component, registered with CTest as one test.
function(quarn_component_tests)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES OR NOT TARGET quarn_${ARG_NAME})
    return()
  endif()
  set(target quarn_${ARG_NAME}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    QUARN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  target_link_libraries(${target} PRIVATE quarn_${ARG_NAME} ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
