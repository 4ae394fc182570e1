# SPDX-License-Identifier: GPL-3.0-or-later
# DSPChain and its kernels. The AVX2 and AVX-512 kernels are compiled on
# their own with their instruction sets and without FMA contraction, so they
# perform exactly the portable kernel's IEEE operations; DSPChain only calls
# one when the CPU reports its instruction set. On AArch64 the NEON kernel is
# built and chosen unconditionally (Advanced SIMD is part of the base
# architecture).
target_sources(thrummer_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DSPChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp/PeakingDesign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelPortable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp/KernelSelect.cpp)
# The filter design is public: the preset layer fits correction curves with it.
thrummer_headers(thrummer_dsp
  PUBLIC DSPChain.h OutputMeter.h dsp/ChainKernel.h dsp/CoefficientHandoff.h dsp/PeakingDesign.h
  PRIVATE dsp/Stages.h dsp/DenormalGuard.h dsp/EqualiserDriver.h)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(thrummer_dsp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelAvx2.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelAvx2.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
  target_sources(thrummer_dsp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelAvx512.cpp)
  # AVX-512F carries fused multiply-adds of its own, so -mno-fma cannot take
  # them away (GCC ignores it for them; clang drops AVX-512F with it):
  # -ffp-contract=off is what keeps this kernel unfused. GCC 12's AVX-512
  # intrinsics start from _mm512_undefined_*(), which -Wmaybe-uninitialized
  # (and, inlined into loops over arrays of vectors, -Wuninitialized) reports
  # wherever they are inlined.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelAvx512.cpp PROPERTIES
    COMPILE_OPTIONS
      "-mavx512f;-mavx512dq;-mavx512vl;-ffp-contract=off;$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized;-Wno-uninitialized>")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/KernelSelect.cpp PROPERTIES
    COMPILE_DEFINITIONS "THRUMMER_DSP_HAVE_AVX2=1;THRUMMER_DSP_HAVE_AVX512=1")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  target_sources(thrummer_dsp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelNeon.cpp)
  # GCC contracts a NEON multiply and add into a fused fmla wherever it may:
  # -ffp-contract=off (also the project's default) keeps this file's
  # operations the portable kernel's, whatever flags a build adds.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelNeon.cpp PROPERTIES
    COMPILE_OPTIONS "-ffp-contract=off")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/KernelSelect.cpp PROPERTIES
    COMPILE_DEFINITIONS "THRUMMER_DSP_HAVE_NEON=1")
endif()
