# The web-view shell. desktop/webshell/ (pos_webshell) is the host interface, the command and
# plug-in registry, the bridge's scripts and the headless host, free of GTK so the till's library
# and its tests link it. desktop/webshell/gtk/ (pos_webshell_gtk) is the GTK 3 + WebKitGTK 4.1
# window, linked through pkg-config by the executables that open one; its public header names no
# GTK type.
pkg_check_modules(WEBSHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gtk+-unix-print-3.0 webkit2gtk-4.1)

pos_module(pos_webshell desktop/webshell)

pos_module(pos_webshell_gtk desktop/webshell/gtk)
target_link_libraries(pos_webshell_gtk PRIVATE PkgConfig::WEBSHELL_GTK)
