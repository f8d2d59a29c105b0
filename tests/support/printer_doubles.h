#pragma once
// Stand-ins for the machine's printers: a print server and serial ports that only record, a
// loopback network printer, a port nothing listens on, a listener that only notes connections,
// and a pseudo-terminal pair for the serial road. No test reaches a real printer through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/hardware/printing.h"
#include "core/hardware/serial_ports.h"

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

class FakeSerialPorts final : public SerialPortEnumerator {
 public:
  Result<std::vector<SerialPortInfo>> list_ports() override { return ports; }
  Result<std::vector<SerialPortInfo>> ports = std::vector<SerialPortInfo>{};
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

// A loopback listener that never accepts: a connection made to it waits in its queue, where
// has_pending_connection() sees it.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  uint16_t port() const { return port_; }
  bool has_pending_connection() const;

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
};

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

}  // namespace pos::testing_support
