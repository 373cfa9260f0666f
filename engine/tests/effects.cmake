# The effects' frozen frame table, checked natively (effect_frames_test.cpp in engine_tests) and in the
# WebAssembly module (wasm_effect_frames.mjs) against the same file, effect_frames.txt.
if(STAGEHAND_TESTS)
  # Prints the effect cases for the WebAssembly test, or the table itself (--table).
  add_executable(engine_effect_frames ${CMAKE_CURRENT_LIST_DIR}/effect_frames_tool.cpp)
  target_link_libraries(engine_effect_frames PRIVATE engine engine_testing)
  target_include_directories(engine_effect_frames PRIVATE "${CMAKE_SOURCE_DIR}")
  stagehand_warnings(engine_effect_frames)

  if(STAGEHAND_WASM)
    add_test(NAME engine.wasm_effect_frames
      COMMAND ${STAGEHAND_NODE} "${CMAKE_CURRENT_LIST_DIR}/wasm_effect_frames.mjs"
        "${ENGINE_WASM}" $<TARGET_FILE:engine_effect_frames> "${CMAKE_CURRENT_LIST_DIR}/effect_frames.txt")
    set_tests_properties(engine.wasm_effect_frames PROPERTIES LABELS engine)
  endif()
endif()
