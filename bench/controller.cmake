stagehand_benchmark(controller_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/controller_bench.cpp LIBS controller)
