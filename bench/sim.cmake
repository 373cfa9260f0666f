# Frames per second of one simulated prop (the whole frame pipeline, engine render included) at 60,
# 144 and 1,024 pixels, and how many props at 100 fps one core carries.
if(TARGET sim)
  stagehand_benchmark(sim_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim_bench.cpp LIBS sim engine_testing)
endif()
