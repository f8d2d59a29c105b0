# Fails when a file git tracks holds a private key: a minisign secret-key file's comment or a PEM
# private-key header. The release signing key lives with the signer, never in the repository;
# tests make their keys at run time. The patterns are put together from pieces so that this file
# does not match itself.
# Run: cmake -DSOURCE_DIR=<repo> -P cmake/check_no_private_keys.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
find_package(Git REQUIRED)
set(dashes "-----")
set(secret "sec")
string(APPEND secret "ret key")
set(pem "${dashes}BEGIN ([A-Z0-9]+ )*PRIV")
string(APPEND pem "ATE KEY${dashes}")
set(minisign "minisign (encrypted )?${secret}")
execute_process(
  COMMAND ${GIT_EXECUTABLE} grep -l -I -E -e "${pem}" -e "${minisign}"
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE found
  RESULT_VARIABLE status)
# git grep answers 1 when nothing matched.
if(status EQUAL 0)
  string(STRIP "${found}" found)
  string(REPLACE "\n" ", " found "${found}")
  message(FATAL_ERROR "tracked files hold a private key: ${found}")
elseif(NOT status EQUAL 1)
  message(FATAL_ERROR "git grep failed (${status})")
endif()
message(STATUS "no private key in the tracked files")
