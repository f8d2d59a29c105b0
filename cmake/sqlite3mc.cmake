# SQLite3 Multiple Ciphers, fetched from its npm package at configure time and compiled once as a
# static library. The sources live in the build tree, never in git.
set(SQLITE3MC_DIR ${CMAKE_BINARY_DIR}/deps/sqlite3)
if(NOT EXISTS ${SQLITE3MC_DIR}/sqlite3.c)
  message(STATUS "Fetching SQLite3 Multiple Ciphers into ${SQLITE3MC_DIR}")
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch_sqlite.sh ${SQLITE3MC_DIR}
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch SQLite3 Multiple Ciphers (see the error above); "
                        "the build needs npm and access to the npm registry.")
  endif()
endif()

add_library(sqlite3mc STATIC ${SQLITE3MC_DIR}/sqlite3.c)
target_include_directories(sqlite3mc SYSTEM PUBLIC ${SQLITE3MC_DIR})
target_compile_options(sqlite3mc PRIVATE -w -O2)
target_compile_definitions(sqlite3mc PUBLIC
  SQLITE_THREADSAFE=1
  SQLITE_DQS=0
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_DEFAULT_FOREIGN_KEYS=0
  SQLITE_USE_URI=1
  SQLITE_TEMP_STORE=2
  SQLITE_OMIT_LOAD_EXTENSION)
target_link_libraries(sqlite3mc PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
