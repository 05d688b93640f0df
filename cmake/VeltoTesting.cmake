# velto_test(<name> LABEL <unit|x11|e2e|ui> SOURCES ... LIBS ...)
# One GoogleTest executable, its cases registered with CTest under the label. Tests that need the
# shared X server (labels x11, e2e) run one at a time: they share the pointer, focus and screen.
include(GoogleTest)
find_package(GTest REQUIRED)

function(velto_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "velto_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velto_test_support GTest::gmock GTest::gtest GTest::gtest_main)
  set(props LABELS ${T_LABEL})
  if(T_LABEL STREQUAL "x11" OR T_LABEL STREQUAL "e2e")
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
endfunction()
