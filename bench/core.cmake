# Preparing a show on 50 simulated props on loopback, half of which need their slot's blob; matching
# 32 slots against 1,000 props beside lower-casing their names with ICU.
find_package(ICU REQUIRED COMPONENTS uc)
stagehand_benchmark(core_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core_bench.cpp
  LIBS core controller_testing sim_testing sim bundle_testing engine_testing engine ICU::uc)
