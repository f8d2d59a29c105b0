# The web front end is part of the build: `npm ci` runs when package-lock.json changed since the
# last install (or node_modules is gone), and Vite builds frontend/dist when a file that feeds the
# page changed. The executable depends on it, so `cmake --build` leaves a complete till.
set(POS_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(POS_FRONTEND_STAMPS ${CMAKE_BINARY_DIR}/frontend)
set(POS_NODE_MIN_VERSION 20.19)

find_program(POS_NODE node NO_CACHE)
find_program(POS_NPM npm NO_CACHE)
if(NOT POS_NODE OR NOT POS_NPM)
  message(FATAL_ERROR "The front end needs Node.js ${POS_NODE_MIN_VERSION} or later and npm; "
                      "run scripts/setup.sh.")
endif()
execute_process(COMMAND ${POS_NODE} --version OUTPUT_VARIABLE POS_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" POS_NODE_VERSION "${POS_NODE_VERSION}")
if(POS_NODE_VERSION VERSION_LESS POS_NODE_MIN_VERSION)
  message(FATAL_ERROR "The front end (Vite 8) needs Node.js ${POS_NODE_MIN_VERSION} or later; "
                      "${POS_NODE} is ${POS_NODE_VERSION}. Run scripts/setup.sh.")
endif()

# Only what feeds the page: node_modules, dist, the copied fonts and the test folders stay out,
# and globbing them would also slow every build's check.
file(GLOB POS_FRONTEND_TOP CONFIGURE_DEPENDS ${POS_FRONTEND_DIR}/*.*)
file(GLOB_RECURSE POS_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${POS_FRONTEND_DIR}/src/*
  ${POS_FRONTEND_DIR}/shell/*)
file(GLOB POS_FRONTEND_PUBLIC CONFIGURE_DEPENDS ${POS_FRONTEND_DIR}/public/*.*)

add_custom_command(
  OUTPUT ${POS_FRONTEND_STAMPS}/npm-ci.stamp ${POS_FRONTEND_DIR}/node_modules/.package-lock.json
  COMMAND ${POS_NPM} ci --no-audit --no-fund
  COMMAND ${CMAKE_COMMAND} -E touch ${POS_FRONTEND_STAMPS}/npm-ci.stamp
  DEPENDS ${POS_FRONTEND_DIR}/package-lock.json
  WORKING_DIRECTORY ${POS_FRONTEND_DIR}
  COMMENT "Installing the front end's packages (npm ci)"
  VERBATIM)

add_custom_command(
  OUTPUT ${POS_FRONTEND_STAMPS}/build.stamp ${POS_FRONTEND_DIR}/dist/index.html
  COMMAND ${POS_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${POS_FRONTEND_STAMPS}/build.stamp
  DEPENDS ${POS_FRONTEND_STAMPS}/npm-ci.stamp ${POS_FRONTEND_TOP} ${POS_FRONTEND_SOURCES} ${POS_FRONTEND_PUBLIC}
  WORKING_DIRECTORY ${POS_FRONTEND_DIR}
  COMMENT "Building the front end (vite build)"
  VERBATIM)

add_custom_target(frontend ALL DEPENDS ${POS_FRONTEND_STAMPS}/build.stamp)
# The executable serves the built page, so a till is never built without it.
add_dependencies(pos frontend)

# The front end's benchmarks (bench/frontend, Vitest bench), run on demand like pos_bench.
add_custom_target(frontend_bench
  COMMAND ${POS_NPM} run --silent bench
  DEPENDS ${POS_FRONTEND_STAMPS}/npm-ci.stamp
  WORKING_DIRECTORY ${POS_FRONTEND_DIR}
  USES_TERMINAL
  VERBATIM)

add_test(NAME frontend_unit COMMAND ${POS_NPM} run --silent test:unit WORKING_DIRECTORY ${POS_FRONTEND_DIR})
add_test(NAME frontend_component COMMAND ${POS_NPM} run --silent test:component WORKING_DIRECTORY ${POS_FRONTEND_DIR})
set_tests_properties(frontend_unit PROPERTIES TIMEOUT 600)
# The page tests sign in against this build's own till and print to this build's printer double.
# The files are dealt into four ctest entries that run side by side; each entry runs its files one
# at a time, every file with its own till on a free port, its own folders and its own browser.
file(GLOB POS_E2E_FILES CONFIGURE_DEPENDS RELATIVE "${POS_FRONTEND_DIR}" "${POS_FRONTEND_DIR}/e2e/*.test.mjs")
list(SORT POS_E2E_FILES)
set(POS_E2E_SHARDS 4)
set(e2e_index 0)
foreach(e2e_file IN LISTS POS_E2E_FILES)
  math(EXPR e2e_shard "${e2e_index} % ${POS_E2E_SHARDS} + 1")
  list(APPEND POS_E2E_SHARD_${e2e_shard} "${e2e_file}")
  math(EXPR e2e_index "${e2e_index} + 1")
endforeach()
foreach(e2e_shard RANGE 1 ${POS_E2E_SHARDS})
  if(NOT POS_E2E_SHARD_${e2e_shard})
    continue()
  endif()
  add_test(NAME frontend_e2e_${e2e_shard}
    COMMAND ${POS_NODE} --test --test-concurrency=1 ${POS_E2E_SHARD_${e2e_shard}}
    WORKING_DIRECTORY ${POS_FRONTEND_DIR})
  set_tests_properties(frontend_e2e_${e2e_shard} PROPERTIES TIMEOUT 900 LABELS e2e ENVIRONMENT
    "POS_TILL_BINARY=$<TARGET_FILE:pos>;POS_THERMAL_PRINTER_TOOL=$<TARGET_FILE:thermal_printer_tool>;POS_FAKE_SYNC_CLOUD=$<TARGET_FILE:fake_sync_cloud>")
endforeach()
set_tests_properties(frontend_component PROPERTIES TIMEOUT 600 LABELS e2e)
