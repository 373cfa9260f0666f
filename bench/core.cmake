# Preparing a show on 50 simulated props on loopback, half of which need their slot's blob.
stagehand_benchmark(core_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core_bench.cpp
  LIBS core controller_testing sim_testing sim bundle_testing engine_testing engine)
