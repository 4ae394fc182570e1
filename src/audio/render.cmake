target_sources(thrummer_dsp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RTContext.cpp ${CMAKE_CURRENT_LIST_DIR}/EngineLog.cpp)
