foreach(reader IN ITEMS client_msg server_msg command ack_body)
  stagehand_fuzz(remote_${reader} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_${reader}_fuzz.cpp LIBS remote)
endforeach()
