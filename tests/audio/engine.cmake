# SPDX-License-Identifier: GPL-3.0-or-later
# The engine against the simulated HAL and the manual main queue, with the real
# DSP chain and render context.
thrummer_add_test(audio_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioEngine_test.cpp
  LIBS thrummer_audio thrummer_test_support
  LABELS concurrency)
# The engine's render capacity against the PipeWire backend's cycle cap, where
# that backend is built.
if(TARGET thrummer_platform_hal_pipewire)
  target_link_libraries(audio_engine_test PRIVATE thrummer_platform_hal_pipewire)
  target_compile_definitions(audio_engine_test PRIVATE THRUMMER_HAVE_PIPEWIRE=1)
endif()
