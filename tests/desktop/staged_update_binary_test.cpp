// The built executable (no update key) meeting a stage left by an earlier run: it finishes or
// drops the stage before anything else and then starts as usual.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TillProcess;

// One stage left on disk and what should remain of it, in files and in the log, after a full start
// and stop.
struct StageCase {
  const char* name;
  std::string staged_json;
  // Judged by staged.json alone: when true, it must survive with its text unchanged.
  bool folder_stays;
  std::string updater_line;  // empty: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const StageCase& c, std::ostream* out) { *out << c.name; }

// Joins the JSON by hand without escaping, so version and state must be plain text.
std::string record(const std::string& version, const std::string& state) {
  return "{\n  \"version\": \"" + version + "\",\n  \"installer\": \"setup.exe\",\n  \"signature\": \"c2ln\",\n" +
         "  \"sha256\": \"" + std::string(64, '0') + "\",\n  \"state\": \"" + state + "\",\n  \"staged_at_ms\": 1\n}";
}

class StagedUpdateAtStart : public ::testing::TestWithParam<StageCase> {
 protected:
  testing_support::TempStoreEnv env_;
};

TEST_P(StagedUpdateAtStart, SettlesTheStageAndServes) {
  const StageCase& c = GetParam();
  const fs::path staged = env_.app_data_dir() / "updates" / "staged";
  fs::create_directories(staged);
  testing_support::write_whole_file(staged / "staged.json", c.staged_json);
  testing_support::write_whole_file(staged / "setup.exe", "#!/bin/sh\n");

  uint16_t port = testing_support::free_port_run(1);
  ASSERT_NE(port, 0);
  TillProcess till({"--port", std::to_string(port)}, env_);
  ASSERT_TRUE(till.started());
  ASSERT_EQ(till.wait_until_listening(), port);
  EXPECT_EQ(testing_support::send_to_till(port, "GET", "/health").status, 200);
  // The till must have ended before the folder and log are read, so that nothing is still being
  // written.
  EXPECT_EQ(till.stop(SIGTERM), 0);

  EXPECT_EQ(fs::exists(staged / "staged.json"), c.folder_stays);
  if (c.folder_stays) {
    EXPECT_EQ(testing_support::read_whole_file(staged / "staged.json"), c.staged_json);
  }
  std::string updater_lines;
  for (const std::string& line : testing_support::read_log_lines(env_.app_data_dir())) {
    if (line.find("[updater]") != std::string::npos) updater_lines += line + "\n";
  }
  // Without an expected line the updater must stay silent; otherwise one matching line among
  // others is enough.
  if (c.updater_line.empty()) {
    EXPECT_EQ(updater_lines, "");
  } else {
    EXPECT_NE(updater_lines.find(c.updater_line), std::string::npos) << updater_lines;
  }
}

// The outcome depends on version and state: a stage matching the running 1.0.16 counts as applied,
// while 9.9.9 still marked applying is logged as failed. A ready 9.9.9 is dropped silently when
// there is no key, and a record cut off mid-JSON is left alone.
INSTANTIATE_TEST_SUITE_P(
    Stages, StagedUpdateAtStart,
    ::testing::Values(
        StageCase{"running_version", record("1.0.16", "ready"), false, "[INFO] [updater] applied version=1.0.16"},
        StageCase{"applying_other", record("9.9.9", "applying"), false,
                  "[ERROR] [updater] apply-failed version=9.9.9 current=1.0.16 installer did not take effect"},
        StageCase{"ready_without_key", record("9.9.9", "ready"), false, ""},
        StageCase{"damaged", "{\"version\": \"9.9.9\",", true, ""}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pos
