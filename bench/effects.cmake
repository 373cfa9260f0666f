stagehand_benchmark(effects_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects_bench.cpp LIBS engine engine_testing)
