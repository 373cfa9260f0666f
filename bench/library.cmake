if(TARGET library)
  stagehand_benchmark(library_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/library_bench.cpp
    LIBS library bundle_testing engine_testing)
endif()
