stagehand_fuzz(records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/records_fuzz.cpp LIBS records bundle)
