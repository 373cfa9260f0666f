stagehand_benchmark(fleet_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fleet_bench.cpp LIBS fleet runtime)
