# The jam scene bank, configuration and engine, driven by a show manifest.
if(TARGET live)
  stagehand_fuzz(jam SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jam_fuzz.cpp LIBS live)
endif()
