# SPDX-License-Identifier: GPL-3.0-or-later
# DSPChain: behaviour, frequency response, kernels against each other,
# allocation-free processing and the cross-thread coefficient handoff.
thrummer_add_test(thrummer_dsp_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dsp/DSPChain_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp/DSPChainResponse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp/DSPChainKernel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp/LimiterTanh_test.cpp
  LIBS thrummer_dsp
  LABELS dsp)
# The kernels' stages and the denormal guard are tested on their own.
thrummer_private_headers(thrummer_dsp_tests thrummer_dsp)
# A cross build's tests run under the emulator: the checks over every float
# beyond the limiter's threshold take a sample of them there.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  target_compile_definitions(thrummer_dsp_tests PRIVATE THRUMMER_TESTS_UNDER_EMULATION=1)
endif()

# Its own executable: it replaces the process's allocation functions.
if(TARGET thrummer_allocation_counter)
  thrummer_add_test(thrummer_dsp_allocation_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp/DSPChainAllocation_test.cpp
    LIBS thrummer_dsp thrummer_allocation_counter
    LABELS dsp)
  thrummer_private_headers(thrummer_dsp_allocation_tests thrummer_dsp)
endif()

# Its own executable so a ThreadSanitizer build can run just this one
# (ctest -L concurrency).
thrummer_add_test(thrummer_dsp_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp/DSPChainConcurrency_test.cpp
  LIBS thrummer_dsp
  LABELS concurrency)
thrummer_private_headers(thrummer_dsp_concurrency_tests thrummer_dsp)
