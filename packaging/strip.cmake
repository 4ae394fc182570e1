# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staging root before it packs: strips the programs the
# way Debian's dh_strip does (symbols, and the .comment and .note sections
# nothing reads), after keeping their debug information in
# <build>/debug/usr/lib/debug/.build-id/, where gdb finds it when that tree is
# installed or named with `set debug-file-directory`.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/libexec/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_THRUMMER_READELF}" -n "${program}"
                  OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  if(notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    set(debug_dir "${CPACK_THRUMMER_DEBUG_ROOT}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}")
    file(MAKE_DIRECTORY "${debug_dir}")
    execute_process(COMMAND "${CPACK_THRUMMER_OBJCOPY}" --only-keep-debug --compress-debug-sections
                            "${program}" "${debug_dir}/${CMAKE_MATCH_2}.debug"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND "${CPACK_THRUMMER_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
