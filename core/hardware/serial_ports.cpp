/*
 * Lists the machine's serial ports through libserialport and writes bytes to a port through a
 * POSIX descriptor. The two halves share no state: a caller takes a name from the list and opens
 * it as a SerialLine, which owns the descriptor from then on. Writing goes through a free function
 * that takes a bare descriptor, so other non-blocking devices can use the same loop.
 */
#include "core/hardware/serial_ports.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace pos {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

class LibSerialPortEnumerator final : public SerialPortEnumerator {
 public:
  Result<std::vector<SerialPortInfo>> list_ports() override {
    sp_port** ports = nullptr;
    // The library allocates the message, so it is copied into a string before being freed.
    if (sp_list_ports(&ports) != SP_OK) {
      char* message = sp_last_error_message();
      std::string text = message != nullptr ? message : "serial port enumeration failed";
      sp_free_error_message(message);
      return fail(std::move(text));
    }
    std::vector<SerialPortInfo> found;
    // The array ends with a null pointer. describe copies the texts it needs, which lets the list
    // be freed right after the loop.
    for (sp_port** at = ports; *at != nullptr; ++at) found.push_back(describe(*at));
    sp_free_port_list(ports);
    return found;
  }

 private:
  static SerialPortInfo describe(const sp_port* port) {
    SerialPortInfo info;
    const char* name = sp_get_port_name(port);
    info.name = name != nullptr ? name : "";
    switch (sp_get_port_transport(port)) {
      case SP_TRANSPORT_USB: {
        int vid = 0, pid = 0;
        // The kind becomes Usb only once both ids are read; otherwise the port keeps the default
        // kind and zero ids.
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
          info.kind = SerialPortKind::Usb;
          info.vendor_id = static_cast<uint16_t>(vid);
          info.product_id = static_cast<uint16_t>(pid);
          if (const char* product = sp_get_port_usb_product(port)) info.product = product;
        }
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.kind = SerialPortKind::Bluetooth;
        break;
      default:
        break;
    }
    return info;
  }
};

}  // namespace

SerialPortEnumerator& system_serial_ports() {
  // One instance for the whole process, built on the first call; callers get a reference and must
  // not delete it.
  static LibSerialPortEnumerator ports;
  return ports;
}

// Opened non-blocking so that a port waiting for carrier cannot hang the open; every write then
// waits with poll against one deadline.
Result<SerialLine> SerialLine::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // Handing the descriptor to the line at once means the error returns below close it through the
  // destructor.
  SerialLine line(fd);
  termios settings{};
  // This call fails on anything that is not a terminal, which is what turns a regular file away
  // before a byte is written.
  if (::tcgetattr(fd, &settings) != 0) return fail(errno_text(errno));
  ::cfmakeraw(&settings);
  // CSIZE is a mask of several bits, so it has to be cleared before CS8 is set. Clearing CSTOPB
  // and PARENB gives one stop bit and no parity; CLOCAL then ignores the modem lines.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  ::cfsetispeed(&settings, B9600);
  ::cfsetospeed(&settings, B9600);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(errno_text(errno));
  return line;
}

// The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
SerialLine::SerialLine(SerialLine&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SerialLine& SerialLine::operator=(SerialLine&& other) noexcept {
  // Without this test, assigning a line to itself would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SerialLine::~SerialLine() {
  if (fd_ >= 0) ::close(fd_);
}

Status SerialLine::write_all(std::span<const uint8_t> bytes, int timeout_ms) {
  return write_all_within(fd_, bytes, timeout_ms);
}

// Writes as much as the device takes, then sleeps in poll until there is room again. An empty span
// succeeds without a system call. `fd` must be non-blocking, or write itself could wait past the
// deadline.
Status write_all_within(int fd, std::span<const uint8_t> bytes, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_text(errno));
    // Reached when the device took nothing. The remaining time is worked out anew on each pass, so
    // several waits share one budget: with 3000 ms and 1200 ms gone, poll may wait 1800 ms. Less
    // than a whole millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("Operation timed out");
    pollfd waiting{fd, POLLOUT, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    // A wait cut short by a signal is no error; the loop goes round and waits for the time that is
    // left.
    if (ready < 0 && errno != EINTR) return fail(errno_text(errno));
    if (ready == 0) return fail("Operation timed out");
    // When POLLOUT is reported beside an error flag, the loop writes once more and lets write name
    // the actual error.
    if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
        (waiting.revents & POLLOUT) == 0) {
      return fail("serial port closed");
    }
  }
  return {};
}

}  // namespace pos
