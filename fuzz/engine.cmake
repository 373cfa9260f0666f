# The render engine's loader and renderer: open arbitrary bytes and render whatever opens.
stagehand_fuzz(engine_open_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_open_render_fuzz.cpp LIBS engine_core)
