# SPDX-License-Identifier: GPL-3.0-or-later
# The render context, the engine logger and the relay that writes the audio
# thread's log lines on a thread of its own.
find_package(Threads REQUIRED)
target_sources(thrummer_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RTContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RealtimeLog.cpp)
thrummer_headers(thrummer_dsp PUBLIC RTContext.h EngineLog.h RealtimeLog.h)
target_link_libraries(thrummer_dsp PUBLIC Threads::Threads)
