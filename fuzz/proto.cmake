# The show-network datagram decoder and the old-firmware text reader.
stagehand_fuzz(datagram SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/datagram_fuzz.cpp LIBS proto)
