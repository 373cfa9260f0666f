# Preflighting a set list of three shows on 8 simulated props on loopback against the same three
# opens and preparations made one after another.
find_package(GTest REQUIRED GLOBAL)
stagehand_benchmark(gig_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gig_bench.cpp
  LIBS gig core controller_testing net_testing proto_testing sim_testing sim bundle_testing engine_testing engine
  GTest::gtest)
