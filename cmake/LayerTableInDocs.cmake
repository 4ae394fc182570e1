# SPDX-License-Identifier: GPL-3.0-or-later
# The layer table in docs/architecture.md against the one the configure wrote
# from the targets' links (cmake/ThrummerLayers.cmake).
#
#   cmake -DTABLE=<build>/docs/layer-table.md -DDOC=docs/architecture.md -DMODE=check|update -P this
#
# check fails when they differ; update writes the configure's table into the
# document, between its two marker lines.
set(begin_marker "<!-- layer table: written by the build (update_layer_table), not by hand -->")
set(end_marker "<!-- end of layer table -->")
file(READ ${TABLE} table)
file(READ ${DOC} doc)
string(FIND "${doc}" "${begin_marker}\n" begin)
string(FIND "${doc}" "${end_marker}" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${DOC}: no layer table between the marker lines\n${begin_marker}\n${end_marker}")
endif()
string(LENGTH "${begin_marker}\n" marker_length)
math(EXPR first "${begin} + ${marker_length}")
math(EXPR length "${end} - ${first}")
string(SUBSTRING "${doc}" ${first} ${length} current)
if(MODE STREQUAL "check")
  if(NOT current STREQUAL table)
    message(FATAL_ERROR "${DOC}: the layer table is not the build's; "
      "run `cmake --build <build> --target update_layer_table`.\nThe build's:\n${table}")
  endif()
elseif(MODE STREQUAL "update")
  string(SUBSTRING "${doc}" 0 ${first} head)
  string(SUBSTRING "${doc}" ${end} -1 tail)
  file(WRITE ${DOC} "${head}${table}${tail}")
else()
  message(FATAL_ERROR "MODE is check or update")
endif()
