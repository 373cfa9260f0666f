# Show control: an OSC datagram through the listener's reading, the settings and DMX readers, and
# ArtTimeCode datagrams with arrival times into the timecode follower.
if(TARGET live)
  stagehand_fuzz(osc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/osc_fuzz.cpp LIBS live)
  stagehand_fuzz(showctl_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/showctl_files_fuzz.cpp LIBS live)
  stagehand_fuzz(timecode_follow SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/timecode_follow_fuzz.cpp LIBS live)
endif()
