# Files compiled into the executable as byte arrays. A module lists its files with
# pos_embed_files(<symbol prefix> <base dir> <files...>); the generated sources join pos_core.
#
# For a prefix P the build tree gets generated/embedded/P.h, declaring
#   std::span<const pos::EmbeddedFile> pos::embedded::P_files();
# whose entries carry each file's path relative to <base dir> (with "/" separators) and its exact
# bytes, in the order listed. The .cpp is regenerated whenever a listed file changes.
#
# This file also serves as the generator itself when run with cmake -P.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: POS_EMBED_PREFIX, POS_EMBED_BASE, POS_EMBED_LIST (a file holding one path per
  # line) and POS_EMBED_OUT are given with -D.
  file(STRINGS "${POS_EMBED_LIST}" files)
  set(body "")
  set(table "")
  set(index 0)
  foreach(f IN LISTS files)
    file(READ "${f}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Keep the generated lines short enough for compilers and editors.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
    file(RELATIVE_PATH rel "${POS_EMBED_BASE}" "${f}")
    string(APPEND body "alignas(1) const unsigned char file_${index}[] = {\n${bytes}0x00};\n")
    string(APPEND table "  {\"${rel}\", std::string_view(reinterpret_cast<const char*>(file_${index}), ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(source "// Generated from the files listed for \"${POS_EMBED_PREFIX}\"; do not edit.\n")
  string(APPEND source "#include \"embedded/${POS_EMBED_PREFIX}.h\"\n\nnamespace {\n${body}\n")
  if(index GREATER 0)
    string(APPEND source "const pos::EmbeddedFile files[] = {\n${table}};\n")
  endif()
  string(APPEND source "}  // namespace\n\n")
  string(APPEND source "namespace pos::embedded {\n")
  string(APPEND source "std::span<const EmbeddedFile> ${POS_EMBED_PREFIX}_files() {\n")
  if(index EQUAL 0)
    string(APPEND source "  return {};\n}\n}  // namespace pos::embedded\n")
  else()
    string(APPEND source "  return files;\n}\n}  // namespace pos::embedded\n")
  endif()
  file(WRITE "${POS_EMBED_OUT}.tmp" "${source}")
  file(COPY_FILE "${POS_EMBED_OUT}.tmp" "${POS_EMBED_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${POS_EMBED_OUT}.tmp")
  return()
endif()

set(POS_EMBEDDED_SOURCES "" CACHE INTERNAL "")
set(POS_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(pos_embed_files prefix base_dir)
  set(files ${ARGN})
  set(out_dir "${CMAKE_BINARY_DIR}/generated/embedded")
  file(MAKE_DIRECTORY "${out_dir}")
  set(header "${out_dir}/${prefix}.h")
  set(header_text "// Generated; do not edit.\n#pragma once\n#include <span>\n#include <string_view>\n\n")
  string(APPEND header_text "namespace pos {\n#ifndef POS_EMBEDDED_FILE_DEFINED\n#define POS_EMBEDDED_FILE_DEFINED\n")
  string(APPEND header_text "struct EmbeddedFile {\n  std::string_view path;\n  std::string_view bytes;\n};\n#endif\n")
  string(APPEND header_text "namespace embedded {\nstd::span<const EmbeddedFile> ${prefix}_files();\n}\n}  // namespace pos\n")
  file(CONFIGURE OUTPUT "${header}" CONTENT "${header_text}" @ONLY)
  string(REPLACE ";" "\n" list_text "${files}")
  file(CONFIGURE OUTPUT "${out_dir}/${prefix}.list" CONTENT "${list_text}\n" @ONLY)
  set(source "${out_dir}/${prefix}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND ${CMAKE_COMMAND} -DPOS_EMBED_PREFIX=${prefix} "-DPOS_EMBED_BASE=${base_dir}"
            "-DPOS_EMBED_LIST=${out_dir}/${prefix}.list" "-DPOS_EMBED_OUT=${source}"
            -P "${POS_EMBED_SCRIPT}"
    DEPENDS ${files} "${out_dir}/${prefix}.list" "${POS_EMBED_SCRIPT}"
    COMMENT "Embedding ${prefix} files"
    VERBATIM)
  set(POS_EMBEDDED_SOURCES ${POS_EMBEDDED_SOURCES} "${source}" CACHE INTERNAL "")
endfunction()
