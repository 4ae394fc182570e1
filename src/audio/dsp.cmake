target_sources(thrummer_dsp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DSPChain.cpp)
