# The presets are plain data: the test builds them on their own rather than
# linking the whole application-state library.
thrummer_add_test(eq_preset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EQPreset_test.cpp ${PROJECT_SOURCE_DIR}/src/state/EQPreset.cpp
  LABELS unit)
