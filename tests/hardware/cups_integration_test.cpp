// The CUPS layer against a private cupsd that the test starts in a temporary folder, listening on
// a Unix socket there, with its queues written into printers.conf before the start. The raw queue
// sends to a loopback listener of the test, so nothing reaches a real printer.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/hardware/hardware_commands.h"
#include "core/hardware/printer_detection.h"
#include "tests/hardware/hardware_fixture.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::HardwareTest;
using testing_support::LoopbackPrinter;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// cupsd starts every backend through this helper of its ServerBin.
constexpr const char* kCupsExec = "/usr/lib/cups/daemon/cups-exec";
constexpr const char* kReceiptQueue = "ReceiptPrinter";

std::optional<fs::path> socket_backend() {
  for (const char* path :
       {"/usr/lib/cups/backend-available/socket", "/usr/lib/cups/backend/socket"}) {
    if (::access(path, X_OK) == 0) return fs::path(path);
  }
  return std::nullopt;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// cupsd in the foreground, its error log on a pipe that a thread drains; ready once it logs that
// it listens on the socket.
class PrivateCupsd {
 public:
  PrivateCupsd(const fs::path& dir, uint16_t printer_port) : dir_(dir) {
    socket_ = dir_ / "cups.sock";
    for (const char* sub :
         {"conf", "serverbin/backend", "serverbin/daemon", "log", "cache", "state", "spool/tmp"}) {
      fs::create_directories(dir_ / sub);
    }
    // The socket backend runs as user lp: it must reach its ServerBin through this folder.
    fs::permissions(dir_, fs::perms(0711));
    fs::create_symlink(*socket_backend(), dir_ / "serverbin/backend/socket");
    fs::create_symlink(kCupsExec, dir_ / "serverbin/daemon/cups-exec");
    write_file(dir_ / "cups-files.conf",
               "ServerRoot " + (dir_ / "conf").string() + "\nServerBin " +
                   (dir_ / "serverbin").string() + "\nDataDir /usr/share/cups\nCacheDir " +
                   (dir_ / "cache").string() + "\nStateDir " + (dir_ / "state").string() +
                   "\nRequestRoot " + (dir_ / "spool").string() + "\nTempDir " +
                   (dir_ / "spool/tmp").string() + "\nAccessLog " +
                   (dir_ / "log/access_log").string() + "\nPageLog " +
                   (dir_ / "log/page_log").string() + "\nErrorLog stderr\nPrintcap " +
                   (dir_ / "printcap").string() + "\nFileDevice No\n");
    write_file(dir_ / "cupsd.conf",
               "Listen " + socket_.string() +
                   "\nBrowsing Off\nLogLevel info\nWebInterface No\nDefaultPolicy default\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    std::string device = "socket://127.0.0.1:" + std::to_string(printer_port);
    write_file(dir_ / "conf/printers.conf",
               std::string("<DefaultPrinter ") + kReceiptQueue + ">\nDeviceURI " + device +
                   "\nState Idle\nAccepting Yes\n</DefaultPrinter>\n"
                   "<Printer Closed>\nDeviceURI " + device +
                   "\nState Idle\nAccepting No\n</Printer>\n"
                   "<Printer PDF>\nDeviceURI cups-pdf:/\nState Idle\nAccepting Yes\n</Printer>\n");
    start();
  }

  ~PrivateCupsd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  const fs::path& socket() const { return socket_; }

  // True once cupsd listens; false when it ended or stayed silent for 30 s.
  bool wait_until_listening() {
    std::string wanted = "Listening to " + socket_.string();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return log_.find(wanted) != std::string::npos || ended_;
    });
    return log_.find(wanted) != std::string::npos;
  }

  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void start() {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string conf = (dir_ / "cupsd.conf").string();
    std::string files = (dir_ / "cups-files.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl(kCupsd, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
    reader_ = std::thread([this] { drain(); });
  }

  void drain() {
    char buffer[4096];
    while (!stop_reading_) {
      pollfd waiting{read_fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      log_.append(buffer, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }

  fs::path dir_;
  fs::path socket_;
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_reading_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool ended_ = false;
};

class CupsIntegration : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    if (::access(kCupsd, X_OK) != 0 || ::access(kCupsExec, X_OK) != 0 || !socket_backend()) {
      GTEST_SKIP() << "cupsd or the CUPS socket backend is not installed (scripts/setup.sh "
                      "installs cups-daemon and cups)";
    }
    cupsd_.emplace(env_.root() / "cups", printer_.port());
    ASSERT_TRUE(cupsd_->wait_until_listening()) << cupsd_->log();
    ::setenv("CUPS_SERVER", cupsd_->socket().c_str(), 1);
    cupsSetServer(nullptr);  // forget a server an earlier test of this process used
    handle_.spooler = &system_spooler();
    handle_.printer_query = &system_printer_query();
  }

  void TearDown() override {
    cupsd_.reset();
    ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
    HardwareTest::TearDown();
  }

  std::string device_uri() const { return "socket://127.0.0.1:" + std::to_string(printer_.port()); }

  LoopbackPrinter printer_;
  std::optional<PrivateCupsd> cupsd_;
};

TEST_F(CupsIntegration, AJobWithoutItsSerialPortReachesTheRawQueueByteForByte) {
  Json config = {{"printerConnectionType", "USB"}, {"printerPort", kReceiptQueue}};
  save_config(config.dump());
  std::vector<uint8_t> job = {0x1B, 0x40, 'T', 'o', 't', 'a', 'l', '\n', 0x00, 0xFF, 0x0D, 0x1D, 0x56, 0x00};
  Status sent = print_receipt_command(handle_, job);
  ASSERT_TRUE(sent.ok()) << sent.error().message << "\n" << cupsd_->log();
  EXPECT_EQ(printer_.received(), job) << cupsd_->log();
}

TEST_F(CupsIntegration, DetectionListsTheRawDefaultQueueOnly) {
  auto detected = detect_printers_command(handle_);
  ASSERT_TRUE(detected.ok());
  OrderedJson expected = OrderedJson::array();
  expected.push_back({{"port", device_uri()},
                      {"description", "Windows network printer - " + std::string(kReceiptQueue) +
                                          " (" + device_uri() + ", default)"}});
  EXPECT_EQ(*detected, expected) << cupsd_->log();
}

TEST_F(CupsIntegration, TheServerListsEveryQueueInItsOrder) {
  auto queues = system_spooler().enumerate();
  ASSERT_TRUE(queues.ok()) << queues.error().message;
  std::vector<std::string> names;
  for (const auto& queue : *queues) names.push_back(queue.printer_name);
  if (std::find(names.begin(), names.end(), "PDF") == names.end()) {
    GTEST_SKIP() << "this cupsd does not list a queue whose backend is missing, so the PDF queue "
                    "cannot be shown left out";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Closed", "PDF", kReceiptQueue}));
  EXPECT_EQ(queues->back().port_name, device_uri());
}

}  // namespace
}  // namespace pos
