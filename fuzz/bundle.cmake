# The LFSB header parser, and the show-bundle reader on in-memory zip bytes (with its manifest).
stagehand_fuzz(lfsb SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lfsb_fuzz.cpp LIBS bundle)
stagehand_fuzz(bundle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bundle_fuzz.cpp LIBS bundle)
