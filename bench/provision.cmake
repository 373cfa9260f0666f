# The show-box search over 256 online props on loopback that answer after 50 ms, beside one probe
# of one such prop in the same run.
stagehand_benchmark(provision_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/provision_bench.cpp
  LIBS provision core controller_testing)
