# Scripts in the WebAssembly module: the native engine_script_frames tool prints blobs with script
# clips and their frame CRCs, and the engine's comparison (wasm_frames.mjs) renders them under node.
if(STAGEHAND_TESTS)
  add_executable(engine_script_frames ${CMAKE_CURRENT_LIST_DIR}/script_frames_tool.cpp)
  target_link_libraries(engine_script_frames PRIVATE engine engine_testing)
  target_include_directories(engine_script_frames PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(engine_script_frames)

  if(STAGEHAND_WASM)
    add_test(NAME engine.wasm_script_frames
      COMMAND ${STAGEHAND_NODE} "${CMAKE_CURRENT_LIST_DIR}/wasm_frames.mjs"
        "${ENGINE_WASM}" $<TARGET_FILE:engine_script_frames>)
    set_tests_properties(engine.wasm_script_frames PROPERTIES LABELS engine)
  endif()
endif()

# Renders script blobs given on standard input as one-clip shows, for the front end's comparison of
# its script interpreter and its engine binding with the native engine (web.vitest runs it).
if(STAGEHAND_TESTS)
  add_executable(engine_script_render ${CMAKE_CURRENT_LIST_DIR}/script_render_tool.cpp)
  target_link_libraries(engine_script_render PRIVATE engine engine_testing)
  target_include_directories(engine_script_render PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(engine_script_render)
endif()
