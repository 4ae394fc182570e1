# SPDX-License-Identifier: GPL-3.0-or-later
# The main queue on the Qt event loop.
if(NOT THRUMMER_BUILD_GUI)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Test Widgets)

thrummer_add_test(dispatch_qt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtMainQueue_test.cpp ${PROJECT_SOURCE_DIR}/tests/ui/QtTestMain.cpp
  LIBS thrummer_platform_dispatch_qt Qt6::Test Qt6::Widgets
  LABELS unit
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
