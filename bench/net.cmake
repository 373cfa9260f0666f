stagehand_benchmark(net_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_bench.cpp LIBS net)
