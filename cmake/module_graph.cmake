# The module graph: every module of the till, the folder it is built from, and the modules it may
# use. A module may also use whatever those reach, and nothing else. Rows go from the bottom up,
# and a row names only modules of rows above it, so the graph has no cycle.
#
# The build links each library to the modules of its row (pos_module, pos_link_declared_uses in
# CMakeLists.txt), and the include_edges test (cmake/check_include_edges.cmake) holds every
# #include of platform/, core/ and desktop/ to the same rows. A lower module that needs an answer
# only a higher one has owns a small interface that the start-up fills (as the sale's LAN answers
# in SaleServices).
#
# The second field is the module's folder (its own files, not its subfolders) or, for the
# executable, its files separated by commas.
set(POS_MODULE_GRAPH
  # module               folder or files                            may use
  "pos_platform          platform"
  "pos_base              core/base                                  pos_platform"
  "pos_app               core/app                                   pos_base"
  "pos_embedded_env      core/embedded_env                          pos_base"
  "pos_cloud             core/cloud                                 pos_base pos_embedded_env"
  "pos_local_db          core/local_db                              pos_app pos_embedded_env"
  "pos_api_runtime       core/api_runtime                           pos_local_db pos_cloud"
  "pos_route_tables      core/api_runtime/route_tables              pos_api_runtime"
  "pos_hardware          core/hardware                              pos_api_runtime"
  "pos_thermal_printer   core/hardware/thermal_printer              pos_hardware"
  "pos_updater           core/updater                               pos_hardware"
  "pos_identity          core/api_runtime/auth_settings/identity    pos_api_runtime"
  "pos_sync              core/sync                                  pos_identity pos_cloud"
  "pos_desktop_fbr       core/desktop_fbr                           pos_hardware"
  "pos_onboarding        core/onboarding                            pos_identity pos_sync"
  "pos_payments          core/api_runtime/payments                  pos_identity pos_onboarding pos_desktop_fbr"
  "pos_catalog           core/api_runtime/catalog                   pos_onboarding"
  "pos_industry          core/api_runtime/industry                  pos_catalog"
  "pos_customers         core/api_runtime/customers                 pos_identity pos_onboarding pos_industry"
  "pos_orders            core/api_runtime/orders                    pos_identity pos_onboarding pos_desktop_fbr pos_payments pos_catalog pos_customers"
  "pos_fiscal            core/desktop_fbr/submission                pos_orders"
  "pos_reports           core/api_runtime/reports                   pos_orders pos_catalog pos_customers"
  "pos_lan_transport     core/lan/transport                         pos_api_runtime pos_sync"
  "pos_lan_pki           core/lan/pki                               pos_lan_transport pos_sync"
  "pos_lan_leases        core/lan/leases                            pos_orders pos_lan_pki"
  "pos_lan_consensus     core/lan/consensus                         pos_lan_pki pos_catalog pos_lan_leases"
  "pos_lan_status        core/lan/status                            pos_lan_consensus"
  "pos_auth_settings     core/api_runtime/auth_settings             pos_identity pos_sync pos_onboarding pos_desktop_fbr pos_hardware pos_lan_leases"
  "pos_app_config        desktop/app_config                         pos_api_runtime"
  "pos_webshell          desktop/webshell                           pos_hardware"
  "pos_webshell_gtk      desktop/webshell/gtk                       pos_webshell"
  "pos_desktop           desktop                                    pos_route_tables pos_auth_settings pos_onboarding pos_sync pos_catalog pos_industry pos_customers pos_orders pos_fiscal pos_reports pos_payments pos_hardware pos_desktop_fbr pos_lan_leases pos_lan_consensus pos_lan_status pos_app_config pos_updater pos_webshell pos_thermal_printer"
  # The executable opens pos_webshell_gtk (the window library) at run time, when it shows a window.
  "pos                   desktop/main.cpp,desktop/desktop_app.cpp,desktop/desktop_app.h    pos_desktop"
)

# Sets <prefix>_NAMES (the modules in row order), <prefix>_PLACE_<module> (folder or file list)
# and <prefix>_USES_<module> in the caller's scope.
macro(pos_read_module_graph prefix)
  set(${prefix}_NAMES "")
  foreach(_pos_row IN LISTS POS_MODULE_GRAPH)
    string(STRIP "${_pos_row}" _pos_row)
    string(REGEX REPLACE "[ \t]+" ";" _pos_fields "${_pos_row}")
    list(POP_FRONT _pos_fields _pos_name _pos_place)
    list(APPEND ${prefix}_NAMES ${_pos_name})
    string(REPLACE "," ";" ${prefix}_PLACE_${_pos_name} "${_pos_place}")
    set(${prefix}_USES_${_pos_name} ${_pos_fields})
  endforeach()
endmacro()
