# SPDX-License-Identifier: GPL-3.0-or-later
# Render context: buffer layouts, counters, the first-callback line and its
# relay, and a render path that never allocates.
thrummer_add_test(rt_context_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTContext_test.cpp
  LIBS thrummer_dsp
  LABELS concurrency)
target_include_directories(rt_context_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# Its own executable: it replaces the global allocation functions, which the
# sanitizers' own allocators would fight with.
if(TARGET thrummer_allocation_counter)
  thrummer_add_test(rt_context_allocation_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTContextAllocation_test.cpp
    LIBS thrummer_dsp thrummer_allocation_counter
    LABELS unit)
  target_include_directories(rt_context_allocation_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
