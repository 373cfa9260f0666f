stagehand_benchmark(records_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/records_bench.cpp LIBS records)
