# lf_render16 at 4,096 pixels with 64 active clips, natively and in the WebAssembly module under node.
stagehand_benchmark(engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp LIBS engine engine_testing)
if(STAGEHAND_WASM)
  add_dependencies(engine_bench engine_wasm)
  target_compile_definitions(engine_bench PRIVATE
    STAGEHAND_ENGINE_WASM="${ENGINE_WASM}" STAGEHAND_NODE="${STAGEHAND_NODE}")
endif()
# The page's binding in headless chromium on the built pages, against native lf_render8.
if(STAGEHAND_WASM AND TARGET web_dist)
  add_dependencies(engine_bench web_dist)
  target_compile_definitions(engine_bench PRIVATE STAGEHAND_WEB_DIST="${STAGEHAND_WEB_DIST}")
endif()
