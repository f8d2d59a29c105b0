/*
 * Pins which commands a page may call, decided by check_page_command from three things together:
 * the command name, the label of the calling window and the origin of the page. The first test
 * walks single decisions, both granted and refused. The second goes through the table from
 * allowed_page_commands, feeds each key back into the check, and counts the grants per plugin, so
 * the table and the decision can't drift apart.
 */
#include "desktop/app_config/page_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pos::app_config {
namespace {

constexpr std::string_view kMain = "main";
// A second window label that shows up only in refused cases: even commands granted to the main
// window at the same origin are denied to it.
constexpr std::string_view kReceipt = "receipt-print";

TEST(PageCommands, CaseTable) {
  // Each row varies one input against an allowed call where it can. For example
  // "plugin:window|maximize" passes from main at the app origin, yet fails with a capital W, with
  // a trailing space, from the receipt window, or from the origin "null". Matching is therefore
  // exact, with no trimming or case folding, and a new command should come with such near misses.
  struct Case {
    std::string_view name;
    std::string_view window;
    std::string_view origin;
    bool allowed;
  } cases[] = {
      // Window control from the page's own title bar.
      {"plugin:window|start_dragging", kMain, kAppOrigin, true},
      {"plugin:window|maximize", kMain, kAppOrigin, true},
      {"plugin:window|set_fullscreen", kMain, kAppOrigin, true},
      {"plugin:window|toggle_maximize", kMain, kAppOrigin, true},
      {"plugin:window|internal_toggle_maximize", kMain, kAppOrigin, true},
      {"plugin:window|minimize", kMain, kAppOrigin, true},
      {"plugin:window|close", kMain, kAppOrigin, true},
      {"plugin:window|set_title", kMain, kAppOrigin, false},
      {"plugin:window|show", kMain, kAppOrigin, false},
      {"plugin:window|set_decorations", kMain, kAppOrigin, false},
      {"plugin:window|set_max_size", kMain, kAppOrigin, false},
      // No files, programs or self-driven updates.
      {"plugin:fs|read_file", kMain, kAppOrigin, false},
      {"plugin:fs|write_file", kMain, kAppOrigin, false},
      {"plugin:fs|remove", kMain, kAppOrigin, false},
      {"plugin:shell|open", kMain, kAppOrigin, false},
      {"plugin:shell|execute", kMain, kAppOrigin, false},
      {"plugin:shell|spawn", kMain, kAppOrigin, false},
      {"plugin:updater|check", kMain, kAppOrigin, false},
      {"plugin:updater|download_and_install", kMain, kAppOrigin, false},
      {"plugin:process|exit", kMain, kAppOrigin, false},
      {"plugin:process|restart", kMain, kAppOrigin, true},
      // The receipt printer, all but ping.
      {"plugin:thermal-printer|print_thermal_printer", kMain, kAppOrigin, true},
      {"plugin:thermal-printer|list_thermal_printers", kMain, kAppOrigin, true},
      {"plugin:thermal-printer|test_thermal_printer", kMain, kAppOrigin, true},
      {"plugin:thermal-printer|ping", kMain, kAppOrigin, false},
      // Keys outside the table, and near misses of keys inside it.
      {"plugin:window|no_such_command", kMain, kAppOrigin, false},
      {"plugin:Window|maximize", kMain, kAppOrigin, false},
      {"plugin:window|maximize ", kMain, kAppOrigin, false},
      {"plugin:window|", kMain, kAppOrigin, false},
      {"plugin:", kMain, kAppOrigin, false},
      // Any plug-in command from another window or origin.
      {"plugin:window|maximize", kReceipt, kAppOrigin, false},
      {"plugin:thermal-printer|print_thermal_printer", kReceipt, kAppOrigin, false},
      {"plugin:process|restart", kReceipt, kAppOrigin, false},
      {"plugin:event|listen", kReceipt, kAppOrigin, false},
      {"plugin:window|maximize", kMain, "null", false},
      {"plugin:window|maximize", kMain, "http://127.0.0.1:5000", false},
      // The application's own commands: only the main window at the application's origin.
      {"get_api_port", kMain, kAppOrigin, true},
      {"print_receipt", kMain, kAppOrigin, true},
      {"get_api_port", kReceipt, kAppOrigin, false},
      {"print_receipt", kReceipt, kAppOrigin, false},
      {"onboarding_reset", kReceipt, kAppOrigin, false},
      {"get_api_port", kMain, "null", false},
      {"get_api_port", kMain, "http://127.0.0.1:5000", false},
      {"get_api_port", kMain, "", false},
      {"get_api_port", "Main", kAppOrigin, false},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the message names the full triple
    // because many rows share a command name.
    EXPECT_EQ(check_page_command(c.name, c.window, c.origin), c.allowed)
        << c.name << " from " << c.window << " at " << c.origin;
  }
}

TEST(PageCommands, TableHoldsTheGrantedCountPerPlugin) {
  std::map<std::string, int> per_plugin;
  // Visits the table itself, so a grant added there is covered without a new row in the case
  // table.
  for (const AllowedCommand& command : allowed_page_commands()) {
    // The table holds plugin commands only. The application's own commands, such as get_api_port,
    // have no such prefix, so their permission can't come from an entry here.
    ASSERT_TRUE(command.key.starts_with("plugin:")) << command.key;
    size_t bar = command.key.find('|');
    // Must stop the test, because the substring length below is computed from the bar's position.
    ASSERT_NE(bar, std::string_view::npos) << command.key;
    // 7 is the length of "plugin:". For "plugin:window|close" the bar is at 13, so substr(7, 6)
    // gives "window".
    ++per_plugin[std::string(command.key.substr(7, bar - 7))];
    EXPECT_EQ(command.grant.window, "main") << command.key;
    // Listing a key has to be enough to allow it from the main window at the app origin.
    EXPECT_TRUE(check_page_command(command.key, kMain, kAppOrigin)) << command.key;
  }
  // Comparing whole maps also catches a plugin that gains its first grant, such as "fs", or loses
  // its last. A key listed twice would raise its count. Swapping one command for another in the
  // same plugin leaves the counts equal, so only the case table can notice that. Any deliberate
  // change to the number of grants has to be matched here.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"process", 1},
                                                    {"resources", 1},
                                                    {"thermal-printer", 4},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 41}}));
}

}  // namespace
}  // namespace pos::app_config
