# DSPChain and its kernels. The AVX2 kernel is compiled on its own with
# -mavx2 and without FMA, so it performs exactly the portable kernel's IEEE
# operations; DSPChain only calls it when the CPU reports AVX2.
target_sources(thrummer_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DSPChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp/PeakingDesign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelPortable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp/KernelSelect.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(thrummer_dsp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelAvx2.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/ChainKernelAvx2.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dsp/KernelSelect.cpp PROPERTIES
    COMPILE_DEFINITIONS THRUMMER_DSP_HAVE_AVX2=1)
endif()
