#pragma once
// A private cupsd that a test starts in a temporary folder, listening on a Unix socket there, with
// its queues written into printers.conf before the start: "ReceiptPrinter" (the default, raw, to
// the test's loopback printer), "Closed" (not accepting jobs) and "PDF" (a cups-pdf queue).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace pos::testing_support {

inline constexpr const char* kReceiptQueue = "ReceiptPrinter";

// cupsd, its exec helper and the socket backend are installed.
bool private_cupsd_available();

// cupsd in the foreground, its error log on a pipe that a thread drains; ready once it logs that
// it listens on the socket. Stopped (SIGTERM) when destroyed.
class PrivateCupsd {
 public:
  PrivateCupsd(const std::filesystem::path& dir, uint16_t printer_port);
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  // True once cupsd listens; false when it ended or stayed silent for 30 s.
  bool wait_until_listening();
  std::string log();

 private:
  void start();
  void drain();

  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_reading_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool ended_ = false;
};

}  // namespace pos::testing_support
