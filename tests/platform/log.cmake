# SPDX-License-Identifier: GPL-3.0-or-later
thrummer_add_test(log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Log_test.cpp
  LIBS thrummer_platform_log thrummer_test_files
  LABELS unit)
