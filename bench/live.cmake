# The jam runtime: a per-prop round for 200 keyed props and a launch's wake, beside references;
# the Art-Net and sACN cycles beside plain sendto of the same datagrams.
stagehand_benchmark(live_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/live_bench.cpp LIBS jam_runtime)
