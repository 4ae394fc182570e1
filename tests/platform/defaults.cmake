# SPDX-License-Identifier: GPL-3.0-or-later
find_package(nlohmann_json 3.10 REQUIRED)

thrummer_add_test(settings_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JsonSettingsStore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/MemorySettingsStore_test.cpp
  LIBS thrummer_platform_defaults_json thrummer_platform_files thrummer_platform_log thrummer_test_support
    nlohmann_json::nlohmann_json
  LABELS unit)

# Kills a writer process 50 times; fast on any disk (each save is one fsync).
thrummer_add_test(settings_crash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsCrash_test.cpp
  LIBS thrummer_platform_defaults_json thrummer_test_support nlohmann_json::nlohmann_json
  LABELS unit
  TIMEOUT 60)

# The program itself against the same kinds of hostile files (offscreen Qt,
# no sound server): it starts with defaults and the original stays intact.
if(THRUMMER_BUILD_GUI)
  add_test(NAME settings_hostile_app_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/JsonSettingsStore_app.sh $<TARGET_FILE:thrummer>)
  set_tests_properties(settings_hostile_app_test PROPERTIES LABELS gui TIMEOUT 120)
endif()
