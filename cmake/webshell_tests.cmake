# tests/webshell: the headless host and the bridge's pieces (GoogleTest, no display; the CTest
# entry webshell_headless), and a small test host that WebKitWebDriver drives from Node's test
# runner on a private Xvfb (webshell_window). tests/app_window drives the till's own window.
file(GLOB POS_WEBSHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/webshell/*_test.cpp)
add_executable(test_webshell ${POS_WEBSHELL_TESTS})
target_compile_options(test_webshell PRIVATE ${POS_WARNING_FLAGS})
target_link_libraries(test_webshell PRIVATE pos_webshell GTest::gtest GTest::gmock GTest::gtest_main)
add_test(NAME webshell_headless COMMAND test_webshell)
set_tests_properties(webshell_headless PROPERTIES TIMEOUT 120)

pos_web_asset_table(pos_webshell_fixture_assets webshell_fixture_assets ${CMAKE_SOURCE_DIR}/tests/webshell/fixture_page)
add_executable(webshell_test_host ${CMAKE_SOURCE_DIR}/tests/webshell/test_host.cpp ${pos_webshell_fixture_assets_SOURCE})
add_dependencies(webshell_test_host pos_webshell_fixture_assets)
target_compile_options(webshell_test_host PRIVATE ${POS_WARNING_FLAGS})
target_link_libraries(webshell_test_host PRIVATE pos_desktop)
pos_loads_window_plugin(webshell_test_host)

add_test(NAME webshell_window
         COMMAND ${POS_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/webshell/window.test.mjs)
set_tests_properties(webshell_window PROPERTIES
  LABELS window TIMEOUT 600
  ENVIRONMENT "POS_WEBSHELL_TEST_HOST=$<TARGET_FILE:webshell_test_host>")

# The till's own window: `pos --automation` driven by WebKitWebDriver.
add_test(NAME pos_window
         COMMAND ${POS_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/app_window/pos_window.test.mjs)
set_tests_properties(pos_window PROPERTIES
  LABELS window TIMEOUT 600
  ENVIRONMENT "POS_BINARY=$<TARGET_FILE:pos>")

# Downloads, viewer windows and printing of the shell, through the same test host and driver.
add_test(NAME webshell_page_services
         COMMAND ${POS_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/webshell/page_services.test.mjs)
set_tests_properties(webshell_page_services PROPERTIES
  LABELS window TIMEOUT 600
  ENVIRONMENT "POS_WEBSHELL_TEST_HOST=$<TARGET_FILE:webshell_test_host>")
