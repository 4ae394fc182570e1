# SPDX-License-Identifier: GPL-3.0-or-later
# The pure rules of the PipeWire backend: graph decisions, routing and the
# move journal, with no daemon.
if(NOT THRUMMER_BUILD_PIPEWIRE)
  return()
endif()
find_package(nlohmann_json 3.10 REQUIRED)

thrummer_add_test(pipewire_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphRules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/Router_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MoveJournal_test.cpp
  LIBS thrummer_platform_hal_pipewire_rules thrummer_test_files nlohmann_json::nlohmann_json
  LABELS unit)
