# Clock tracking and the device table at 1,000 props.
stagehand_benchmark(controller_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/controller_bench.cpp LIBS controller controller_testing proto_testing)
# One beacon round for 200 keyed props beside the cost of one tag.
stagehand_benchmark(beacon_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/beacon_bench.cpp LIBS controller)
