# Frames per second of one simulated prop (the whole frame pipeline, engine render included) at 60,
# 144 and 1,024 pixels, and how many props at 100 fps one core carries.
# BM_VdevFrame is the virtual prop's frame through the dispatcher beside the same prop's peek
# render (BM_SimFramePeek); it binds sockets, so run the benchmark in a network namespace.
if(TARGET sim AND TARGET commands)
  stagehand_benchmark(sim_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim_bench.cpp
    LIBS sim engine_testing commands core)
endif()
