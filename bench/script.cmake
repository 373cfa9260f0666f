# Script frames at 4,096 pixels with every budget used up: instructions per second by kind of loop.
stagehand_benchmark(script_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_bench.cpp LIBS engine engine_testing)
# renderScript in the built page in headless chromium against the engine's machine in the module.
if(STAGEHAND_WASM AND TARGET web_dist)
  add_dependencies(script_bench web_dist)
  target_compile_definitions(script_bench PRIVATE STAGEHAND_WEB_DIST="${STAGEHAND_WEB_DIST}"
                                                  STAGEHAND_NODE="${STAGEHAND_NODE}")
endif()
