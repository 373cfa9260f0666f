# The library's readers of its own files and of a manifest's metadata, on arbitrary text.
if(TARGET library)
  stagehand_fuzz(library_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/library_files_fuzz.cpp LIBS library)
endif()
