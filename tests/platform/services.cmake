# SPDX-License-Identifier: GPL-3.0-or-later
thrummer_add_test(login_item_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XdgAutostart_test.cpp
  LIBS thrummer_platform_services_linux thrummer_test_support
  LABELS unit)
thrummer_private_headers(login_item_service_test thrummer_platform_services_linux)
