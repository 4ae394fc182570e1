# SPDX-License-Identifier: GPL-3.0-or-later
thrummer_add_test(eq_preset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EQPreset_test.cpp
  LIBS thrummer_presets
  LABELS unit)

thrummer_add_test(curve_fit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CurveFit_test.cpp
  LIBS thrummer_presets
  LABELS unit)
target_compile_definitions(curve_fit_test PRIVATE
  THRUMMER_CURVE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
