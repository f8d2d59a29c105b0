# The application configuration the executable carries from its build: the update feed and key
# (cache settings), and the web front end, embedded by the host tool pos_web_asset_tool as a
# generated source (every file Brotli-compressed in a static sorted table, with the script hashes
# of the page's content-security policy).

set(POS_UPDATE_FEED_ORIGIN "https://releases.quorvelpos.cloud" CACHE STRING
    "https origin of the release feed; the updater asks <origin>/pos/stable/latest.json")
set(POS_UPDATE_PUBKEY "" CACHE STRING
    "minisign public key of the release installers (Base64 of the key file, 152 characters); empty turns updates off")
set(POS_UPDATE_INSTALLER_KIND "" CACHE STRING
    "installer kind of this build (such as nsis); the feed's platform entry <os>-<arch>-<kind> is preferred when set")
if(NOT POS_UPDATE_INSTALLER_KIND MATCHES "^[a-z0-9]*$")
  message(FATAL_ERROR "POS_UPDATE_INSTALLER_KIND must be lowercase letters and digits: '${POS_UPDATE_INSTALLER_KIND}'")
endif()
if(NOT POS_UPDATE_FEED_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "POS_UPDATE_FEED_ORIGIN must be an https origin without a path: '${POS_UPDATE_FEED_ORIGIN}'")
endif()
string(STRIP "${POS_UPDATE_PUBKEY}" _pos_pubkey)
string(LENGTH "${_pos_pubkey}" _pos_pubkey_length)
if(NOT _pos_pubkey STREQUAL "" AND (NOT _pos_pubkey_length EQUAL 152 OR NOT _pos_pubkey MATCHES "^[A-Za-z0-9+/]+=*$"))
  message(FATAL_ERROR "POS_UPDATE_PUBKEY must be the 152-character Base64 text of a minisign public key file")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(pos_web_asset_tool ${CMAKE_SOURCE_DIR}/tools/web_asset_tool.cpp)
target_compile_options(pos_web_asset_tool PRIVATE ${POS_WARNING_FLAGS})
target_link_libraries(pos_web_asset_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# pos_web_asset_table(<target> <function> <folder> [FALLBACK <folder>]) adds the target that keeps
# generated/web_assets/<function>.cpp in step with <folder> and sets <target>_SOURCE to that file.
# The target runs on every build, but the tool rewrites the file only when the folder's content
# changed, so a front-end rebuild, a new or a removed file regenerates the table and nothing else does.
function(pos_web_asset_table target function folder)
  cmake_parse_arguments(ARG "" "FALLBACK" "" ${ARGN})
  set(out "${CMAKE_BINARY_DIR}/generated/web_assets/${function}.cpp")
  set(fallback "")
  if(ARG_FALLBACK)
    set(fallback --fallback "${ARG_FALLBACK}")
  endif()
  add_custom_target(${target}
    COMMAND pos_web_asset_tool --dir "${folder}" --out "${out}" --function ${function} ${fallback}
    BYPRODUCTS "${out}"
    COMMENT "Checking the embedded web assets (${function})"
    VERBATIM)
  set(${target}_SOURCE "${out}" PARENT_SCOPE)
endfunction()

set(POS_FRONTEND_DIST "${CMAKE_SOURCE_DIR}/frontend/dist" CACHE PATH "The built front end the executable embeds")
if(EXISTS "${CMAKE_SOURCE_DIR}/frontend/package.json")
  # The front end is built by this build: a missing dist is an error, never a silent fallback.
  pos_web_asset_table(pos_web_assets embedded_web_assets "${POS_FRONTEND_DIST}")
else()
  # A tree without the front-end project embeds the small test page instead.
  pos_web_asset_table(pos_web_assets embedded_web_assets "${POS_FRONTEND_DIST}"
    FALLBACK "${CMAKE_SOURCE_DIR}/tests/desktop/fixture_dist")
endif()

# The table must be made after the front end's build. Its target is defined wherever the front-end
# project is wired in, so the dependency is added once the whole top-level file has been read.
function(pos_web_assets_follow_frontend)
  foreach(frontend_target frontend_build frontend)
    if(TARGET ${frontend_target})
      add_dependencies(pos_web_assets ${frontend_target})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL pos_web_assets_follow_frontend)

# desktop/app_config: the settings the build carries and the embedded front end.
pos_module(pos_app_config desktop/app_config ${pos_web_assets_SOURCE})
add_dependencies(pos_app_config pos_web_assets)
target_compile_definitions(pos_app_config PRIVATE
  POS_UPDATE_FEED_ORIGIN="${POS_UPDATE_FEED_ORIGIN}"
  POS_UPDATE_PUBKEY="${_pos_pubkey}"
  POS_UPDATE_INSTALLER_KIND="${POS_UPDATE_INSTALLER_KIND}")
target_link_libraries(pos_app_config PUBLIC PkgConfig::BROTLI)
