stagehand_fuzz(gig_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gig_files_fuzz.cpp LIBS gig)
