# SPDX-License-Identifier: GPL-3.0-or-later
# One include root per target, so that the layers are the compiler's business
# and not only the linker's.
#
# Sources spell every project header from src/ ("audio/DSPChain.h"), but src/
# itself is on no target's include path. Instead each target lists its
# headers in its folder's CMakeLists.txt:
#
#   thrummer_headers(<target> PUBLIC <header>... PRIVATE <header>...)
#
# and the configure step links each listed header into a tree of the
# target's own in the build directory, under the same spelling:
#
#   build/include/<target>/audio/DSPChain.h          (PUBLIC: the target and
#                                                     whatever links it)
#   build/include/<target>.private/audio/dsp/Stages.h (PRIVATE: the target only)
#
# A file sees the public trees of what its target links, transitively as
# CMake propagates PUBLIC links, its own target's trees, and nothing else: an
# include of a header that belongs to a target not linked, or that its target
# keeps private, is "No such file or directory" at compile time.
#
# A public header may include only public headers (of its target or of what
# the target links PUBLIC). A header in src/ that no target lists fails the
# configure (thrummer_check_headers_listed), so a new header is one line in
# its target's list, never a silent hole.

set(THRUMMER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# The trees are made anew by every configure: a header dropped from a list
# (or moved to another target) leaves no stale link behind.
function(thrummer_reset_header_trees)
  file(REMOVE_RECURSE ${THRUMMER_INCLUDE_ROOT})
  file(MAKE_DIRECTORY ${THRUMMER_INCLUDE_ROOT})
  set_property(GLOBAL PROPERTY THRUMMER_LISTED_HEADERS "")
endfunction()

# Paths are relative to the folder of the list file that calls it; a target
# may be given headers by more than one call (src/audio/*.cmake).
function(thrummer_headers target)
  cmake_parse_arguments(H "" "" "PUBLIC;PRIVATE" ${ARGN})
  if(H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "thrummer_headers(${target}): PUBLIC or PRIVATE before ${H_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(type ${target} TYPE)
  set(public_tree ${THRUMMER_INCLUDE_ROOT}/${target})
  set(private_tree ${THRUMMER_INCLUDE_ROOT}/${target}.private)
  foreach(visibility PUBLIC PRIVATE)
    if(visibility STREQUAL PUBLIC)
      set(tree ${public_tree})
    else()
      set(tree ${private_tree})
      if(H_PRIVATE AND type STREQUAL INTERFACE_LIBRARY)
        message(FATAL_ERROR "thrummer_headers(${target}): a header-only target has no private headers")
      endif()
    endif()
    foreach(header IN LISTS H_${visibility})
      cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_LIST_DIR} NORMALIZE
                 OUTPUT_VARIABLE file)
      if(NOT EXISTS ${file})
        message(FATAL_ERROR "thrummer_headers(${target}): no such header ${file}")
      endif()
      cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src OUTPUT_VARIABLE spelling)
      get_property(owner GLOBAL PROPERTY THRUMMER_HEADER_OWNER_${spelling})
      if(owner)
        message(FATAL_ERROR "thrummer_headers(${target}): ${spelling} is already listed by ${owner}")
      endif()
      set_property(GLOBAL PROPERTY THRUMMER_HEADER_OWNER_${spelling} ${target})
      set_property(GLOBAL APPEND PROPERTY THRUMMER_LISTED_HEADERS ${file})
      cmake_path(GET spelling PARENT_PATH folder)
      file(MAKE_DIRECTORY ${tree}/${folder})
      file(CREATE_LINK ${file} ${tree}/${spelling} SYMBOLIC)
    endforeach()
  endforeach()
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE ${public_tree})
  else()
    target_include_directories(${target} PUBLIC ${public_tree})
    if(H_PRIVATE)
      target_include_directories(${target} PRIVATE ${private_tree})
    endif()
  endif()
endfunction()

# For the tests and benchmarks of a target's internals, and a program that is
# part of the target's own layer (the routing guardian): that target's
# private headers too. Nothing else uses it.
function(thrummer_private_headers consumer)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "thrummer_private_headers(${consumer}): no target ${target}")
    endif()
    target_include_directories(${consumer} PRIVATE ${THRUMMER_INCLUDE_ROOT}/${target}.private)
  endforeach()
endfunction()

# Every header under src/ is in some target's list. Only in a configure that
# builds every layer (the others skip folders and would report their headers).
function(thrummer_check_headers_listed)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.inc)
  get_property(listed GLOBAL PROPERTY THRUMMER_LISTED_HEADERS)
  set(unlisted)
  foreach(header IN LISTS headers)
    if(NOT header IN_LIST listed)
      cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE shown)
      list(APPEND unlisted "  ${shown}\n")
    endif()
  endforeach()
  if(unlisted)
    string(JOIN "" unlisted ${unlisted})
    message(FATAL_ERROR "Headers no target lists, so nothing can include them:\n${unlisted}"
      "Add each to thrummer_headers(<target> PUBLIC|PRIVATE ...) in its folder's CMakeLists.txt "
      "(cmake/ThrummerHeaders.cmake).")
  endif()
endfunction()
