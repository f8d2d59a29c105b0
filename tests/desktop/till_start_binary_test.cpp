// The till's start-up as the built executable runs it without a window: the setup hook's log
// lines on a fresh folder, the industry a restart finds, an orderly stop, and the window library
// (GTK, WebKitGTK) left unloaded unless a display is named.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::NoWindow;
using testing_support::TillProcess;

std::string whole_log(const fs::path& app_data_dir) {
  std::string text;
  for (const std::string& line : testing_support::read_log_lines(app_data_dir)) text += line + "\n";
  return text;
}

// The files a running process has mapped that belong to the window: the window library itself and
// the toolkit, web engine and Unicode libraries it pulls in.
std::vector<std::string> window_libraries_mapped(pid_t pid) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string name = fs::path(line.substr(slash)).filename().string();
    for (const char* window_part : {"libpos_window.so", "libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libicu"}) {
      if (name.starts_with(window_part) && std::find(found.begin(), found.end(), name) == found.end()) {
        found.push_back(name);
      }
    }
  }
  return found;
}

struct NoWindowCase {
  NoWindow how;
  const char* reason;
};

void PrintTo(const NoWindowCase& c, std::ostream* out) { *out << c.reason; }

class HeadlessStart : public ::testing::TestWithParam<NoWindowCase> {
 protected:
  testing_support::TempStoreEnv env_;
};

TEST_P(HeadlessStart, LogsTheSetupServesTheApiAndStopsOnSigterm) {
  uint16_t port = testing_support::free_port_run(1);
  ASSERT_NE(port, 0);
  TillProcess till({"--port", std::to_string(port)}, env_, {}, GetParam().how);
  ASSERT_TRUE(till.started());
  ASSERT_EQ(till.wait_until_listening(), port);
  EXPECT_EQ(testing_support::send_to_till(port, "GET", "/health").status, 200);
  EXPECT_EQ(window_libraries_mapped(till.pid()), std::vector<std::string>{});
  EXPECT_EQ(till.stop(SIGTERM), 0);

  // Read once the till has ended, so that every line it wrote is there.
  const std::string log = whole_log(env_.app_data_dir());
  const std::string setup = "setup start industry=0 logs_dir=" + (env_.app_data_dir() / "logs").string() + " exe=";
  EXPECT_NE(log.find(setup), std::string::npos) << log;
  EXPECT_NE(log.find(" cwd="), std::string::npos) << log;
  EXPECT_NE(log.find("[native] no local database yet \u2014 terminal is not onboarded"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("[native] no window: serving the local API only (") + GetParam().reason + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[native-api] stopped on SIGTERM"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(NoWindow, HeadlessStart,
                         ::testing::Values(NoWindowCase{NoWindow::headless_option, "--headless"},
                                           NoWindowCase{NoWindow::no_display, "no display"}));

// A named display that does not answer: the till opens the window library (every symbol it needs
// of the executable bound at once), finds no display through it, and serves the API alone.
TEST(TillStart, ADisplayThatDoesNotAnswerLoadsTheWindowLibraryAndServesAlone) {
  testing_support::TempStoreEnv env;
  int display = 1999;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
  uint16_t port = testing_support::free_port_run(1);
  ASSERT_NE(port, 0);
  TillProcess till({"--port", std::to_string(port)}, env, {{"DISPLAY", ":" + std::to_string(display)}},
                   NoWindow::no_display);
  ASSERT_TRUE(till.started());
  ASSERT_EQ(till.wait_until_listening(), port);
  EXPECT_EQ(testing_support::send_to_till(port, "GET", "/health").status, 200);
  const std::vector<std::string> mapped = window_libraries_mapped(till.pid());
  EXPECT_NE(std::find(mapped.begin(), mapped.end(), "libpos_window.so"), mapped.end()) << testing::PrintToString(mapped);
  EXPECT_EQ(till.stop(SIGTERM), 0);
  EXPECT_NE(whole_log(env.app_data_dir()).find("[native] no window: serving the local API only (no display)"),
            std::string::npos)
      << whole_log(env.app_data_dir());
}

TEST(TillRestart, FindsThePublishedIndustryAndItsStore) {
  testing_support::TempStoreEnv env;
  uint16_t port = 0;
  {
    std::unique_ptr<TillProcess> first = testing_support::start_till_on_free_port(env, port);
    ASSERT_NE(port, 0);
    ASSERT_FALSE(testing_support::publish_till(port, 4).empty());
    EXPECT_EQ(first->stop(SIGTERM), 0);
  }
  std::unique_ptr<TillProcess> again = testing_support::start_till_on_free_port(env, port);
  ASSERT_NE(port, 0);
  // The API serves the restaurant's routes for the industry the start-up found.
  std::string token = testing_support::sign_in_owner(port);
  ASSERT_FALSE(token.empty());
  testing_support::TestResponse tables = testing_support::send_to_till(port, "GET", "/api/tables", "", token);
  EXPECT_NE(tables.status, 403) << tables.body;
  EXPECT_EQ(tables.body.find("desktop_route_not_allowed"), std::string::npos) << tables.body;
  EXPECT_EQ(again->stop(SIGTERM), 0);

  const std::string log = whole_log(env.app_data_dir());
  EXPECT_NE(log.find("setup start industry=4 "), std::string::npos) << log;
  EXPECT_NE(log.find("[native] local database ready"), std::string::npos) << log;
}

TEST(TillRestart, AnIndustryFileOutsideTheIndustriesCountsAsNotOnboarded) {
  testing_support::TempStoreEnv env;
  fs::create_directories(env.app_data_dir());
  testing_support::write_whole_file(env.app_data_dir() / "active-industry.txt", "9");
  uint16_t port = 0;
  std::unique_ptr<TillProcess> till = testing_support::start_till_on_free_port(env, port);
  ASSERT_NE(port, 0);
  EXPECT_EQ(till->stop(SIGTERM), 0);
  EXPECT_NE(whole_log(env.app_data_dir()).find("setup start industry=0 "), std::string::npos);
}

}  // namespace
}  // namespace pos
