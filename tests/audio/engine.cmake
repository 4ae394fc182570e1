# SPDX-License-Identifier: GPL-3.0-or-later
# The engine against the simulated HAL and the manual main queue, with the real
# DSP chain and render context.
thrummer_add_test(audio_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioEngine_test.cpp
  LIBS thrummer_audio thrummer_test_support
  LABELS concurrency)
