#pragma once
// Fakes of the machine's printing, serial and window interfaces, a loopback printer, a
// pseudo-terminal pair and a fixture with a private store, so no test reaches a real printer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/hardware/hardware_config.h"
#include "core/hardware/hardware_handle.h"
#include "tests/support/temp_store_env.h"

namespace pos {
// Failure messages show the record's JSON form.
inline void PrintTo(const HardwareConfig& config, std::ostream* out) {
  *out << hardware_config_json(config).dump();
}
}  // namespace pos

namespace pos::testing_support {

struct SpoolerJob {
  std::string printer_name;
  std::string document_name;
  std::vector<uint8_t> bytes;
};

class FakeSpooler final : public Spooler {
 public:
  Result<std::vector<SpoolerQueue>> enumerate() override;
  Result<size_t> print_raw(const std::string& printer_name, const std::string& document_name,
                           std::span<const uint8_t> bytes) override;

  std::vector<SpoolerQueue> queues;
  std::optional<std::string> enumerate_error;
  std::optional<size_t> accept_at_most;  // the server takes only this many bytes
  int enumerate_calls = 0;
  std::vector<SpoolerJob> jobs;
};

class FakePrinterQuery final : public PrinterQuery {
 public:
  Result<std::string> list_printers_json() override { return output; }
  Result<std::string> output = std::string("[]");
};

class FakeSerialPorts final : public SerialPortEnumerator {
 public:
  Result<std::vector<SerialPortInfo>> list_ports() override { return ports; }
  Result<std::vector<SerialPortInfo>> ports = std::vector<SerialPortInfo>{};
};

class FakeWindowHost final : public WindowHost {
 public:
  Status create_window(const WindowRequest& request) override;
  std::vector<WindowRequest> created;
  std::set<std::string> open_labels;
};

// A printer on 127.0.0.1 that takes one connection and keeps every byte until the peer closes.
class LoopbackPrinter {
 public:
  LoopbackPrinter();
  ~LoopbackPrinter();
  uint16_t port() const { return port_; }
  // The bytes of the one connection, once its sender closed it; fails the test after 30 s.
  std::vector<uint8_t> received();

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::future<std::vector<uint8_t>> bytes_;
};

// A loopback port with nothing listening on it.
uint16_t closed_loopback_port();

// A pseudo-terminal pair; the till opens slave_path() as its serial port.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  const std::string& slave_path() const { return slave_path_; }
  int master_fd() const { return master_fd_; }
  void close_master();
  // Reads exactly `count` bytes from the master; fails the test when they do not come.
  std::vector<uint8_t> read_master(size_t count);

 private:
  int master_fd_ = -1;
  int slave_fd_ = -1;
  std::string slave_path_;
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
