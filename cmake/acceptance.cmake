# The acceptance runs of one sale (label e2e): the built page in Chromium against the till, and
# the till's own window under WebKitWebDriver in a network namespace with only loopback up.
add_test(NAME acceptance_chromium
         COMMAND ${POS_NODE} --test --test-concurrency=1 e2e/acceptance/sale.test.mjs
         WORKING_DIRECTORY ${POS_FRONTEND_DIR})
set_tests_properties(acceptance_chromium PROPERTIES
  LABELS e2e TIMEOUT 600
  ENVIRONMENT "POS_TILL_BINARY=$<TARGET_FILE:pos>;POS_THERMAL_PRINTER_TOOL=$<TARGET_FILE:thermal_printer_tool>")

# Screenshots of the window run are kept in the build tree.
add_test(NAME acceptance_desktop COMMAND bash ${CMAKE_SOURCE_DIR}/e2e-desktop/run.sh)
set_tests_properties(acceptance_desktop PROPERTIES
  LABELS e2e TIMEOUT 900
  ENVIRONMENT "POS_BINARY=$<TARGET_FILE:pos>;POS_NODE=${POS_NODE};POS_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")

# A new till's first day in the window on a 1366x768 screen: the wizard's steps in sight, and the
# first sales printed on the network printer set in Settings → Hardware, never on the private
# print server's default queue.
add_test(NAME acceptance_desktop_first_day
         COMMAND bash ${CMAKE_SOURCE_DIR}/e2e-desktop/run.sh first-day.test.mjs 1366x768)
set_tests_properties(acceptance_desktop_first_day PROPERTIES
  LABELS e2e TIMEOUT 900
  ENVIRONMENT "POS_BINARY=$<TARGET_FILE:pos>;POS_NODE=${POS_NODE};POS_PRIVATE_CUPSD_TOOL=$<TARGET_FILE:private_cupsd_tool>")
