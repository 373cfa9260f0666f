# Decoding and resampling a 5-minute MP3, beside ffmpeg decoding it to nowhere.
if(TARGET audio)
  stagehand_benchmark(audio_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_bench.cpp LIBS audio)
endif()
