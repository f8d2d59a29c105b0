/*
 * Supplies the parts behind the hardware tests: a window host that remembers its windows, a reader
 * for the day logs, and the set-up of store, cache and handle. SetUp points the handle at the
 * fakes, and tests then inspect what those recorded.
 */
#include "tests/hardware/hardware_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/hardware/hardware_config.h"
#include "core/local_db/tenant_scope.h"

namespace pos::testing_support {
namespace fs = std::filesystem;

Status FakeWindowHost::create_window(const WindowRequest& request) {
  // A refused request is not added to created, so that list holds successful windows only.
  if (open_labels.count(request.label) != 0) {
    return fail("a window with label `" + request.label + "` already exists");
  }
  open_labels.insert(request.label);
  created.push_back(request);
  return {};
}

std::vector<std::string> log_lines(const fs::path& app_data_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a missing logs folder gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(app_data_dir / "logs", ec)) files.push_back(entry.path());
  // Directory order is unspecified; tests that look at the last line need the files sorted.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

void HardwareTest::SetUp() {
  scope_ = env_.scope_dir();
  activate_tenant_scope(scope_);
  // The cache outlives a single test, so a record from an earlier one could otherwise answer here.
  forget_cached_hardware_config();
  // The receipt page's private folder falls back to the test's own data folder.
  ::unsetenv("XDG_RUNTIME_DIR");
  handle_.app_data_dir = env_.app_data_dir();
  handle_.spooler = &spooler_;
  handle_.printer_query = &query_;
  handle_.serial_ports = &serial_;
  handle_.windows = &windows_;
  handle_.sleep = [this](std::chrono::milliseconds pause) { sleeps_.push_back(pause); };
  handle_.error_line = [this](const std::string& line) { error_lines_.push_back(line); };
}

void HardwareTest::TearDown() { forget_cached_hardware_config(); }

void HardwareTest::save_config(const std::string& json) {
  auto config = read_hardware_config(Json::parse(json));
  // A failed ASSERT leaves only this helper; the calling test runs on, already marked as failed.
  ASSERT_TRUE(config.ok()) << config.error().message;
  Status saved = save_hardware_config_state(handle_, *config);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
}

}  // namespace pos::testing_support
