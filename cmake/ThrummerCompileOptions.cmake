# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings and floating-point rules shared by every target of the project.
add_library(thrummer_compile_options INTERFACE)
target_compile_options(thrummer_compile_options INTERFACE
  -Wall -Wextra -Wpedantic
  # Results of the audio path must not depend on the optimisation level:
  # no fused multiply-add contraction, no fast-math reassociation.
  -ffp-contract=off -fno-fast-math)
if(THRUMMER_WERROR)
  target_compile_options(thrummer_compile_options INTERFACE -Werror)
endif()
if(THRUMMER_SANITIZE)
  target_compile_options(thrummer_compile_options INTERFACE
    -fsanitize=${THRUMMER_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(thrummer_compile_options INTERFACE -fsanitize=${THRUMMER_SANITIZE})
endif()
# No include directory here: each target's headers come from its own tree
# (cmake/ThrummerHeaders.cmake).
target_link_libraries(thrummer_compile_options INTERFACE thrummer_build_config)

# The hardening Debian builds its packages with (dpkg-buildflags): fortified
# libc calls, stack protector and clash protection, control-flow protection,
# and a read-only relocation table bound at start. Not for Debug builds
# (_FORTIFY_SOURCE needs the optimiser) nor with the sanitizers.
option(THRUMMER_HARDENING "Build with Debian's hardening flags" ON)
if(THRUMMER_HARDENING AND NOT THRUMMER_SANITIZE)
  target_compile_options(thrummer_compile_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
    -fstack-protector-strong -fstack-clash-protection
    # control-flow protection is x86's (CET)
    $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:-fcf-protection>)
  target_link_options(thrummer_compile_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
