# Script frames at 4,096 pixels with every budget used up: instructions per second by kind of loop.
stagehand_benchmark(script_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_bench.cpp LIBS engine engine_testing)
