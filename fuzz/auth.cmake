# HTTP request headers and key texts on the prop side, and the receive paths of tagged datagrams.
stagehand_fuzz(token_header SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/token_header_fuzz.cpp LIBS proto)
stagehand_fuzz(tagged_datagram SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tagged_datagram_fuzz.cpp LIBS proto)
