stagehand_benchmark(auth_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/auth_bench.cpp LIBS proto proto_testing)
