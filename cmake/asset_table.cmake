# stagehand_asset_table(<target> DIR <folder> [DEPENDS <targets...>] [STAMP <file>])
# A static library that embeds every file under <folder> (the front end's built files) in the
# program, behind shell::embedded_files() (shell/asset_table.hpp). Keys are the paths from the
# folder's root with a leading slash.
#
# For a folder of sources the files are globbed at configure time; for a folder that another
# target builds, name that target in DEPENDS and its stamp file in STAMP: the table is regenerated
# whenever the stamp changes.
function(stagehand_asset_table target)
  cmake_parse_arguments(ARG "" "DIR;STAMP" "DEPENDS" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(out_s "${CMAKE_CURRENT_BINARY_DIR}/${target}_blob.S")
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  set(gen "${CMAKE_SOURCE_DIR}/cmake/asset_table_gen.py")
  set(inputs "${gen}")
  if(EXISTS "${ARG_DIR}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_DIR}/*")
    list(APPEND inputs ${files})
  endif()
  if(ARG_STAMP)
    list(APPEND inputs "${ARG_STAMP}")
  endif()
  add_custom_command(
    OUTPUT "${out_s}" "${out_cpp}"
    COMMAND Python3::Interpreter "${gen}" "${ARG_DIR}" "${out_s}" "${out_cpp}"
    DEPENDS ${inputs} ${ARG_DEPENDS}
    COMMENT "Embedding the files of ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out_s}" "${out_cpp}")
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  # The assembler file changes whenever a file's contents do; the object must follow it.
  set_source_files_properties("${out_s}" PROPERTIES OBJECT_DEPENDS "${out_cpp}")
endfunction()
