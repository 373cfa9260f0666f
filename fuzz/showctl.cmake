# Show control: an OSC datagram through the listener's reading, and the settings and DMX readers.
if(TARGET live)
  stagehand_fuzz(osc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/osc_fuzz.cpp LIBS live)
  stagehand_fuzz(showctl_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/showctl_files_fuzz.cpp LIBS live)
endif()
