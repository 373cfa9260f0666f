stagehand_benchmark(propapi_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/propapi_bench.cpp LIBS propapi)
