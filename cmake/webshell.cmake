# The web-view shell. desktop/webshell/ (pos_webshell) is the host interface, the command and
# plug-in registry, the bridge's scripts, the headless host and the loader of the window library,
# free of GTK so the till's library and its tests link it. desktop/webshell/gtk/ (pos_webshell_gtk)
# is the GTK 3 + WebKitGTK 4.1 window, built into the window library libpos_window.so, which an
# executable opens only when it shows a window (desktop/webshell/window_plugin.h).
pkg_check_modules(WEBSHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gtk+-unix-print-3.0 webkit2gtk-4.1)

pos_module(pos_webshell desktop/webshell)
target_link_libraries(pos_webshell PUBLIC ${CMAKE_DL_LIBS})

# The window's code, compiled position-independent for the library. The library links GTK and
# WebKitGTK alone: what it uses of pos_webshell and the modules below resolves, when it is opened,
# against the executable that opens it (pos_loads_window_plugin), so the shell's state (the file
# log, the blocking pool) is that executable's one copy.
file(GLOB POS_WEBSHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/webshell/gtk/*.cpp)
add_library(pos_webshell_gtk OBJECT ${POS_WEBSHELL_GTK_SOURCES})
set_target_properties(pos_webshell_gtk PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(pos_webshell_gtk PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(pos_webshell_gtk PRIVATE ${POS_WARNING_FLAGS})
target_compile_definitions(pos_webshell_gtk PUBLIC POS_APP_VERSION="${PROJECT_VERSION}" BOOST_ASIO_NO_DEPRECATED)
# On an object library the declared uses bring their headers and definitions, never their code.
pos_link_declared_uses(pos_webshell_gtk)
target_link_libraries(pos_webshell_gtk PRIVATE PkgConfig::WEBSHELL_GTK)

add_library(pos_window MODULE $<TARGET_OBJECTS:pos_webshell_gtk>)
target_link_libraries(pos_window PRIVATE PkgConfig::WEBSHELL_GTK)

# An executable that shows the window: it exports the till's own code to the library
# (cmake/window_plugin_exports.txt), keeps the whole of pos_webshell (it may use only part of it
# itself), and has the library built beside it.
function(pos_loads_window_plugin target)
  target_link_options(${target} PRIVATE
    "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/window_plugin_exports.txt"
    "LINKER:--whole-archive,$<TARGET_FILE:pos_webshell>,--no-whole-archive")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/window_plugin_exports.txt)
  add_dependencies(${target} pos_window)
endfunction()
