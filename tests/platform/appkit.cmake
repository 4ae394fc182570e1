# SPDX-License-Identifier: GPL-3.0-or-later
# The tray, popover and application backends on Qt's offscreen platform. The
# tray over a real session bus is tests/shell's shell_tray_test.
if(NOT THRUMMER_BUILD_GUI)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Test Widgets)

thrummer_add_test(appkit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppKit_test.cpp ${PROJECT_SOURCE_DIR}/tests/ui/QtTestMain.cpp
  LIBS thrummer_platform_appkit_qt Qt6::Test
  LABELS unit
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
