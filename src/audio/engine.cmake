# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(thrummer_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AudioEngine.cpp)
thrummer_headers(thrummer_audio PUBLIC AudioEngine.h)
