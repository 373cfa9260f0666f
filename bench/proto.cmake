stagehand_benchmark(proto_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proto_bench.cpp LIBS proto)
