thrummer_add_test(eq_preset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EQPreset_test.cpp
  LIBS thrummer_presets
  LABELS unit)
