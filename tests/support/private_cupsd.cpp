/*
 * Writes a complete cupsd configuration into a test's folder, runs the installed cupsd on it and
 * follows its log. The constructor lays out folders, backend links and config files before it
 * forks, since cupsd reads them at its start. A reader thread moves the child's output from a pipe
 * into `log_` under the mutex and signals the condition variable, on which wait_until_listening()
 * waits for the line that names the socket. Tests should wait for that before they connect.
 */
#include "tests/support/private_cupsd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace pos::testing_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// cupsd starts every backend through this helper of its ServerBin.
constexpr const char* kCupsExec = "/usr/lib/cups/daemon/cups-exec";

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

}  // namespace

bool private_cupsd_available() {
  return ::access(kCupsd, X_OK) == 0 && ::access(kCupsExec, X_OK) == 0 && socket_backend().has_value();
}

PrivateCupsd::PrivateCupsd(const fs::path& dir, uint16_t printer_port) : dir_(dir) {
  socket_ = dir_ / "cups.sock";
  for (const char* sub :
       {"conf", "serverbin/backend", "serverbin/daemon", "log", "cache", "state", "spool/tmp"}) {
    fs::create_directories(dir_ / sub);
  }
  // The socket backend runs as user lp: it must reach its ServerBin through this folder.
  fs::permissions(dir_, fs::perms(0711));
  // Dereferenced without a check, so private_cupsd_available() must have returned true first.
  // create_symlink() throws when the link exists, so each instance needs a folder of its own.
  fs::create_symlink(*socket_backend(), dir_ / "serverbin/backend/socket");
  fs::create_symlink(kCupsExec, dir_ / "serverbin/daemon/cups-exec");
  // ErrorLog stderr sends the log into the pipe that drain() reads; with a log file
  // wait_until_listening() would never find its line.
  write_file(dir_ / "cups-files.conf",
             "ServerRoot " + (dir_ / "conf").string() + "\nServerBin " +
                 (dir_ / "serverbin").string() + "\nDataDir /usr/share/cups\nCacheDir " +
                 (dir_ / "cache").string() + "\nStateDir " + (dir_ / "state").string() +
                 "\nRequestRoot " + (dir_ / "spool").string() + "\nTempDir " +
                 (dir_ / "spool/tmp").string() + "\nAccessLog " +
                 (dir_ / "log/access_log").string() + "\nPageLog " +
                 (dir_ / "log/page_log").string() + "\nErrorLog stderr\nPrintcap " +
                 (dir_ / "printcap").string() + "\nFileDevice No\n");
  // The Unix socket is the one Listen entry, so no TCP port is opened and a cupsd of the machine
  // is not in the way.
  write_file(dir_ / "cupsd.conf",
             "Listen " + socket_.string() +
                 "\nBrowsing Off\nLogLevel info\nWebInterface No\nDefaultPolicy default\n"
                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  std::string device = "socket://127.0.0.1:" + std::to_string(printer_port);
  // "Closed" has the same device as the receipt queue and differs in Accepting No, so a refusal
  // comes from the queue's state and not from its address.
  write_file(dir_ / "conf/printers.conf",
             std::string("<DefaultPrinter ") + kReceiptQueue + ">\nDeviceURI " + device +
                 "\nState Idle\nAccepting Yes\n</DefaultPrinter>\n"
                 "<Printer Closed>\nDeviceURI " + device +
                 "\nState Idle\nAccepting No\n</Printer>\n"
                 "<Printer PDF>\nDeviceURI cups-pdf:/\nState Idle\nAccepting Yes\n</Printer>\n");
  start();
}

PrivateCupsd::~PrivateCupsd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The child's end normally brings the reader to end of file; the flag also stops it should
  // another process still hold the pipe. The descriptor is closed after the join because the
  // reader uses it until then.
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  if (read_fd_ >= 0) ::close(read_fd_);
}

bool PrivateCupsd::wait_until_listening() {
  std::string wanted = "Listening to " + socket_.string();
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so a line logged earlier is not missed, and `ended_`
  // cuts the wait short when cupsd fails at once.
  changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    return log_.find(wanted) != std::string::npos || ended_;
  });
  return log_.find(wanted) != std::string::npos;
}

std::string PrivateCupsd::log() {
  std::lock_guard lock(mutex_);
  return log_;
}

void PrivateCupsd::start() {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Built before the fork: in a process with several threads the child should do no more than
  // async-signal-safe calls such as dup2, execl and _exit. If the exec fails, the child exits with
  // 127, the pipe closes and drain() sets `ended_`.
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

void PrivateCupsd::drain() {
  char buffer[4096];
  while (!stop_reading_) {
    pollfd waiting{read_fd_, POLLIN, 0};
    // The 100 ms timeout is how soon `stop_reading_` is noticed on a silent pipe.
    if (::poll(&waiting, 1, 100) <= 0) continue;
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    // Taken after the read, so log() is not held up while the thread waits for output.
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

}  // namespace pos::testing_support
