# One 2 MiB show blob to 20 loopback props with the default bound, beside one upload alone.
stagehand_benchmark(upload_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/upload_bench.cpp LIBS controller)
