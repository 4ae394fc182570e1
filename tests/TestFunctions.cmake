# SPDX-License-Identifier: GPL-3.0-or-later
# GoogleTest and thrummer_add_test(), shared by the whole suite and the
# DSP-only build. A cross build finds no GoogleTest for its CPU among the
# installed packages and builds it from the sources Debian's libgtest-dev
# ships.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest's own CMake defines the GTest:: names.
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# thrummer_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...])
# One test executable; its GoogleTest cases are registered with ctest.
function(thrummer_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE thrummer_compile_options GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The discovery step passes PROPERTIES on a command line, where a list
  # loses all but its first element: give each test one label and at most
  # one environment variable.
  list(LENGTH T_LABELS label_count)
  list(LENGTH T_ENVIRONMENT environment_count)
  if(label_count GREATER 1 OR environment_count GREATER 1)
    message(FATAL_ERROR "${name}: one label and one environment variable at most")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}" TIMEOUT ${T_TIMEOUT})
endfunction()

