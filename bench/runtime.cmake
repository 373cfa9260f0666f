# The runtime's channels: sends and receives without waiting, and a task woken by another thread.
stagehand_benchmark(runtime_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_bench.cpp LIBS runtime)
