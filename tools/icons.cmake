# SPDX-License-Identifier: GPL-3.0-or-later
# thrummer-icons draws the two tray images and writes them as base64 PNG
# constants. The generated header is committed; remake it with
#   ninja thrummer_regenerate_icons
if(NOT THRUMMER_BUILD_GUI)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)

add_executable(thrummer-icons ${CMAKE_CURRENT_SOURCE_DIR}/icons/main.cpp)
target_link_libraries(thrummer-icons PRIVATE thrummer_compile_options Qt6::Core Qt6::Gui)
set_target_properties(thrummer-icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_custom_target(thrummer_regenerate_icons
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:thrummer-icons>
          --header ${PROJECT_SOURCE_DIR}/src/shell/MenuBarIconData.h
          --png-dir ${CMAKE_BINARY_DIR}/tools/icons
  DEPENDS thrummer-icons
  COMMENT "Drawing the tray images into src/shell/MenuBarIconData.h"
  VERBATIM)
