# SPDX-License-Identifier: GPL-3.0-or-later
# The application icon: the scalable SVG, the symbolic variants that exist, and
# PNGs at 16 to 256 pixels. PNGs that come with the sources
# (src/shell/data/icons/hicolor/<size>/apps/) are installed as they are; the
# sizes missing there are rendered from the SVG at build time.
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icon_name ${THRUMMER_APP_ID})
set(hicolor_source ${shell_data}/icons/hicolor)
set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

install(FILES ${shell_data}/${icon_name}.svg DESTINATION ${hicolor}/scalable/apps)
file(GLOB symbolic_icons ${shell_data}/*-symbolic.svg ${hicolor_source}/symbolic/apps/*-symbolic.svg)
if(symbolic_icons)
  install(FILES ${symbolic_icons} DESTINATION ${hicolor}/symbolic/apps)
endif()

set(rendered_sizes)
foreach(size IN LISTS icon_sizes)
  set(png ${hicolor_source}/${size}x${size}/apps/${icon_name}.png)
  if(EXISTS ${png})
    install(FILES ${png} DESTINATION ${hicolor}/${size}x${size}/apps)
  else()
    list(APPEND rendered_sizes ${size})
  endif()
endforeach()

if(rendered_sizes)
  if(NOT THRUMMER_BUILD_GUI)
    # A build without the tray application (the sanitizer builds) packages no
    # application, so it needs no rendered icons either.
    message(STATUS "icons: ${rendered_sizes} px not rendered without THRUMMER_BUILD_GUI")
    return()
  endif()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Svg)
  add_executable(thrummer-icon-pngs ${PROJECT_SOURCE_DIR}/tools/icons/png_sizes.cpp)
  target_link_libraries(thrummer-icon-pngs PRIVATE thrummer_compile_options Qt6::Gui Qt6::Svg)
  set_target_properties(thrummer-icon-pngs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(rendered_dir ${CMAKE_CURRENT_BINARY_DIR}/hicolor)
  set(rendered_pngs)
  foreach(size IN LISTS rendered_sizes)
    list(APPEND rendered_pngs ${rendered_dir}/${size}x${size}/apps/${icon_name}.png)
    install(FILES ${rendered_dir}/${size}x${size}/apps/${icon_name}.png
            DESTINATION ${hicolor}/${size}x${size}/apps)
  endforeach()
  add_custom_command(OUTPUT ${rendered_pngs}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:thrummer-icon-pngs> ${shell_data}/${icon_name}.svg ${rendered_dir}
            ${rendered_sizes}
    DEPENDS thrummer-icon-pngs ${shell_data}/${icon_name}.svg
    COMMENT "Rendering the application icon at ${rendered_sizes} pixels"
    VERBATIM)
  add_custom_target(thrummer_icon_pngs ALL DEPENDS ${rendered_pngs})
  add_dependencies(thrummer_apps thrummer_icon_pngs)
endif()
