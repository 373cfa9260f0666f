# Show uploads to one loopback prop (2 and 8 MiB) and to 20, each beside curl -T of the same bytes.
stagehand_benchmark(upload_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/upload_bench.cpp LIBS controller)
