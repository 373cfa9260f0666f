# Probing and decoding the show's audio (FFmpeg behind the audio module).
if(TARGET audio)
  stagehand_fuzz(audio_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_decode_fuzz.cpp LIBS audio)
endif()
