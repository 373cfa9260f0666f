# The show-bundle reader on a 20 MB bundle.
stagehand_benchmark(bundle_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bundle_bench.cpp
  LIBS bundle bundle_testing engine_testing engine_core ZLIB::ZLIB)
