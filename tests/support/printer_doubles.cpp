#include "tests/support/printer_doubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace pos::testing_support {

Result<std::vector<SpoolerQueue>> FakeSpooler::enumerate() {
  ++enumerate_calls;
  if (enumerate_error) return fail(*enumerate_error);
  return queues;
}

Result<size_t> FakeSpooler::print_raw(const std::string& printer_name,
                                      const std::string& document_name,
                                      std::span<const uint8_t> bytes) {
  // With accept_at_most at 4, a job of 10 bytes is recorded as its first 4 and 4 is returned;
  // unset, the whole job is taken.
  size_t taken = std::min(bytes.size(), accept_at_most.value_or(bytes.size()));
  jobs.push_back({printer_name, document_name, {bytes.begin(), bytes.begin() + taken}});
  return taken;
}

namespace {

int loopback_listener(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  // The port was left at 0 for the kernel to choose, so the real number has to be read back.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackPrinter::LoopbackPrinter() {
  listen_fd_ = loopback_listener(port_);
  int fd = listen_fd_;
  bytes_ = std::async(std::launch::async, [fd] {
    std::vector<uint8_t> got;
    int connection = ::accept(fd, nullptr, nullptr);
    if (connection < 0) return got;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::read(connection, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
    ::close(connection);
    return got;
  });
}

LoopbackPrinter::~LoopbackPrinter() {
  // Wakes an accept that never got its connection.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (bytes_.valid()) bytes_.wait();
  ::close(listen_fd_);
}

std::vector<uint8_t> LoopbackPrinter::received() {
  if (bytes_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the loopback printer got no finished connection";
    return {};
  }
  // get() empties the future, so received() can deliver once; the destructor's valid() check
  // allows for that.
  return bytes_.get();
}

uint16_t closed_loopback_port() {
  uint16_t port = 0;
  int fd = loopback_listener(port);
  ::close(fd);
  return port;
}

SilentListener::SilentListener() { listen_fd_ = loopback_listener(port_); }

SilentListener::~SilentListener() { ::close(listen_fd_); }

bool SilentListener::has_pending_connection() const {
  pollfd waiting{listen_fd_, POLLIN, 0};
  // A listening socket polls readable when a connection is queued; the zero timeout makes this a
  // look, not a wait.
  return ::poll(&waiting, 1, 0) > 0;
}

PtyPair::PtyPair() {
  char name[256] = {};
  // The pair keeps its own slave descriptor open, because on Linux the master reads an error once
  // the last slave is closed.
  EXPECT_EQ(::openpty(&master_fd_, &slave_fd_, name, nullptr, nullptr), 0);
  slave_path_ = name;
}

PtyPair::~PtyPair() {
  close_master();
  if (slave_fd_ >= 0) ::close(slave_fd_);
}

void PtyPair::close_master() {
  if (master_fd_ >= 0) ::close(master_fd_);
  master_fd_ = -1;
}

std::vector<uint8_t> PtyPair::read_master(size_t count) {
  std::vector<uint8_t> got;
  while (got.size() < count) {
    pollfd waiting{master_fd_, POLLIN, 0};
    // The 10 seconds apply to each wait, not to the whole read.
    if (::poll(&waiting, 1, 10000) <= 0) break;
    uint8_t buffer[4096];
    // Capped at what is still missing, so extra bytes stay in the pty for the next call.
    ssize_t n = ::read(master_fd_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ(got.size(), count) << "bytes missing on the pty master";
  return got;
}

}  // namespace pos::testing_support
