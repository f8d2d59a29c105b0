# Fails when a file includes a header of a layer after its own. The layers, in order:
#   0 platform/   1 core/base/   2 core/app/, core/embedded_env/, core/cloud/   3 core/local_db/
#   4 core/api_runtime/ (its own files, not its subfolders)
#   5 the route families: every other folder under core/ (core/onboarding/, core/sync/,
#     core/api_runtime/auth_settings/, core/api_runtime/route_tables/, ...)
#   6 desktop/
# Run: cmake -DSOURCE_DIR=<repo> -P cmake/check_include_edges.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

function(layer_of path out)
  if(path MATCHES "^platform/")
    set(rank 0)
  elseif(path MATCHES "^core/base/")
    set(rank 1)
  elseif(path MATCHES "^core/(app|embedded_env|cloud)/")
    set(rank 2)
  elseif(path MATCHES "^core/local_db/")
    set(rank 3)
  elseif(path MATCHES "^core/api_runtime/[^/]+$")
    set(rank 4)
  elseif(path MATCHES "^core/")
    set(rank 5)
  elseif(path MATCHES "^desktop/")
    set(rank 6)
  else()
    set(rank -1)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
     ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.cpp
     ${SOURCE_DIR}/desktop/*.h ${SOURCE_DIR}/desktop/*.cpp)
set(violations 0)
foreach(file ${files})
  layer_of(${file} from)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    layer_of(${header} to)
    if(to GREATER from)
      message("upward include: ${file} (layer ${from}) includes ${header} (layer ${to})")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} upward include(s)")
endif()
list(LENGTH files count)
message(STATUS "include edges: ${count} files, no upward include")
