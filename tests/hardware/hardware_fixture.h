#pragma once
// Fakes of the machine's printer query and window interfaces, and a fixture with a private store
// and a handle over the printer doubles, so no test reaches a real printer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/hardware/hardware_config.h"
#include "core/hardware/hardware_handle.h"
#include "tests/support/printer_doubles.h"
#include "tests/support/temp_store_env.h"

namespace pos {
// Failure messages show the record's JSON form.
inline void PrintTo(const HardwareConfig& config, std::ostream* out) {
  *out << hardware_config_json(config).dump();
}
}  // namespace pos

namespace pos::testing_support {

class FakePrinterQuery final : public PrinterQuery {
 public:
  Result<std::string> list_printers_json() override { return output; }
  Result<std::string> output = std::string("[]");
};

class FakeWindowHost final : public WindowHost {
 public:
  Status create_window(const WindowRequest& request) override;
  std::vector<WindowRequest> created;
  std::set<std::string> open_labels;
};

// Every line of the day logs under <dir>/logs, in file order.
std::vector<std::string> log_lines(const std::filesystem::path& app_data_dir);

// A private store scope, an empty hardware cache and a handle over the fakes whose sleeps and
// error lines are recorded instead of done.
class HardwareTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Saves `config` (JSON form) through the strict reader; fails the test when refused.
  void save_config(const std::string& json);
  std::filesystem::path store_file() const { return scope_ / "pos-local.sqlite"; }

  TempStoreEnv env_;
  std::filesystem::path scope_;
  FakeSpooler spooler_;
  FakePrinterQuery query_;
  FakeSerialPorts serial_;
  FakeWindowHost windows_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> error_lines_;
  HardwareHandle handle_;
};

}  // namespace pos::testing_support
