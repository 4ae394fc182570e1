# SPDX-License-Identifier: GPL-3.0-or-later
# The application state over the simulated HAL, the manual main queue and
# scripted services; the settings cases also over real files.
find_package(nlohmann_json 3.10 REQUIRED)

thrummer_add_test(app_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppState_test.cpp ${CMAKE_CURRENT_LIST_DIR}/AppStateMachine_test.cpp
  LIBS thrummer_state thrummer_test_support
  LABELS unit)

thrummer_add_test(app_state_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppStateSettings_test.cpp
  LIBS thrummer_state thrummer_platform_defaults_json thrummer_test_support nlohmann_json::nlohmann_json
  LABELS unit)

thrummer_add_test(user_presets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserPresets_test.cpp
  LIBS thrummer_state thrummer_test_support
  LABELS unit)

thrummer_add_test(device_profiles_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceProfiles_test.cpp
  LIBS thrummer_state thrummer_test_support
  LABELS unit)
