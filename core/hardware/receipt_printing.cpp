/*
 * Carries a finished receipt to paper by one of two roads. send_receipt_to_printer reads the
 * current settings and picks either print_over_network, which repeats network_attempt until one
 * succeeds or the attempts run out, or print_over_serial, which turns to the print server when the
 * port does not open. The print server road first chooses a queue and then checks that the whole
 * job was taken. Failures travel back as a Status with text, and no connection is kept between
 * calls.
 */
#include "core/hardware/receipt_printing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/base/text_helpers.h"
#include "core/hardware/hardware_config.h"

namespace pos {
namespace {

// Matched case-sensitively anywhere in the queue's name, so `Microsoft XPS` also rules out
// `Microsoft XPS Document Writer`.
constexpr std::array<std::string_view, 4> kExcludedPrinterNames = {
    "Microsoft Print to PDF", "Microsoft XPS", "OneNote", "Fax"};

std::string errno_text(int error) { return std::strerror(error); }

// Closes the descriptor on every return path below; copying is barred because two owners would
// close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Connects to the first address the resolver gives, within the connect limit, and writes every
// byte. Nothing is read back from the printer.
Status network_attempt(const std::string& host, uint16_t port, const std::string& address_text,
                       std::span<const uint8_t> bytes) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    return fail(resolved == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(resolved)));
  }
  if (found == nullptr) return fail("Could not resolve printer address " + address_text);
  // Opened non-blocking so that connect returns at once and the poll below can enforce the time
  // limit.
  Socket socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         found->ai_protocol));
  if (socket.get() < 0) {
    ::freeaddrinfo(found);
    return fail(errno_text(errno));
  }
  int connected = ::connect(socket.get(), found->ai_addr, found->ai_addrlen);
  // Saved at once, since freeaddrinfo may change errno.
  int connect_error = errno;
  ::freeaddrinfo(found);
  if (connected != 0) {
    if (connect_error != EINPROGRESS) return fail(errno_text(connect_error));
    pollfd waiting{socket.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(kNetworkConnectLimit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(errno_text(errno));
    if (ready == 0) return fail("connection timed out");
    // A refused connection also wakes poll, so the socket's own error has to tell whether the
    // connect succeeded.
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) {
      return fail(errno_text(errno));
    }
    if (so_error != 0) return fail(errno_text(so_error));
  }
  // The connect limit covers only the connect; the write blocks like a plain stream.
  int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(errno_text(errno));
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a connection
    // closed by the printer into an EPIPE error instead of a signal that would by default end the
    // process.
    ssize_t n = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return fail("failed to write whole buffer");
    sent += static_cast<size_t>(n);
  }
  return {};
}

// Stands in for a handle without a print server, so the serial port is still tried.
class NoSpooler final : public Spooler {
 public:
  Result<std::vector<SpoolerQueue>> enumerate() override { return fail("no print spooler"); }
  Result<size_t> print_raw(const std::string&, const std::string&, std::span<const uint8_t>) override {
    return fail("no print spooler");
  }
};

}  // namespace

bool is_receipt_queue(const SpoolerQueue& queue) {
  if (queue.printer_name.empty() || is_pdf_queue_uri(queue.port_name)) return false;
  for (std::string_view excluded : kExcludedPrinterNames) {
    if (queue.printer_name.find(excluded) != std::string::npos) return false;
  }
  return true;
}

Status print_over_network(const std::string& host, uint16_t port, std::span<const uint8_t> bytes,
                          const std::function<void(std::chrono::milliseconds)>& sleep,
                          const std::function<void(const std::string&)>& error_line) {
  std::string address_text = host + ":" + std::to_string(port);
  std::optional<std::string> last_error;
  auto pause = kFirstNetworkRetryPause;
  for (int attempt = 1; attempt <= kNetworkPrintAttempts; ++attempt) {
    // Every attempt resolves the host again, opens a new connection and starts from the first
    // byte.
    Status sent = network_attempt(host, port, address_text, bytes);
    if (sent) return {};
    last_error = sent.error().message;
    if (error_line) {
      error_line(fmt::format("[pos-desktop] print_receipt: Network printer at {} failed on attempt {}/{}: {}",
                             address_text, attempt, kNetworkPrintAttempts, *last_error));
    }
    // After the last attempt there is nothing to wait for, so the caller gets the error at once.
    if (attempt < kNetworkPrintAttempts) {
      if (sleep) sleep(pause);
      pause *= 2;
    }
  }
  return fail(fmt::format("Could not reach network printer at {} after {} attempts: {}",
                          address_text, kNetworkPrintAttempts, last_error.value_or("unknown error")));
}

Status reach_network_printer(const std::string& host, uint16_t port) {
  // With no bytes the send loop does not run, so success means just that the connection was made;
  // there is no retry.
  return network_attempt(host, port, host + ":" + std::to_string(port), {});
}

Status print_through_spooler(Spooler& spooler, const std::string& wanted,
                             std::span<const uint8_t> bytes) {
  auto queues = spooler.enumerate();
  if (!queues) return std::move(queues).error();
  // The queue asked for by name or port, else the server's default, else the first eligible one.
  const SpoolerQueue* named = nullptr;
  // `named` and `fallback` point into `queues`, which must stay alive and unchanged until the job
  // is sent.
  const SpoolerQueue* fallback = nullptr;
  for (const auto& queue : *queues) {
    // Filtering comes before the name test, so a PDF or fax queue is passed over even when asked
    // for by name.
    if (!is_receipt_queue(queue)) continue;
    if (queue.printer_name == wanted || queue.port_name == wanted) {
      named = &queue;
      break;
    }
    // Keeps the first eligible queue until a default one turns up. For A, B (default), C and an
    // unknown `wanted`, A is taken first, B replaces it and C changes nothing, so B prints.
    if (fallback == nullptr || (queue.is_default && !fallback->is_default)) fallback = &queue;
  }
  const SpoolerQueue* chosen = named != nullptr ? named : fallback;
  if (chosen == nullptr) return fail("No ready physical printer detected.");
  return print_to_queue(spooler, chosen->printer_name, bytes);
}

Status print_to_queue(Spooler& spooler, const std::string& printer_name,
                      std::span<const uint8_t> bytes) {
  auto written = spooler.print_raw(printer_name, kReceiptDocumentName, bytes);
  if (!written) return std::move(written).error();
  // A short count is a failure: 900 of 1200 bytes would be a cut-off receipt.
  if (*written != bytes.size()) {
    return fail(fmt::format("Only wrote {} of {} receipt bytes.", *written, bytes.size()));
  }
  return {};
}

Status print_over_serial(const std::string& port, std::span<const uint8_t> bytes,
                         Spooler& spooler, std::chrono::milliseconds write_limit) {
  auto line = SerialLine::open(port);
  // The result of this write is final: sending the job on to the print server as well could print
  // the start of the receipt twice.
  if (line) return line->write_all(bytes, static_cast<int>(write_limit.count()));
  Status fallback = print_through_spooler(spooler, std::string(trim_unicode(port)), bytes);
  if (fallback) return {};
  return fail(fmt::format("Could not open {} ({}). Windows printer fallback failed: {}", port,
                          line.error().message, fallback.error().message));
}

Status send_receipt_to_printer(const HardwareHandle& handle, std::span<const uint8_t> bytes) {
  log_hardware_command(handle, fmt::format("print_receipt bytes={}", bytes.size()));
  HardwareConfig config = current_hardware_config(handle);
  if (config.printer_connection_type == "Network") {
    // The built-in address applies only when the record holds no address at all.
    return print_over_network(config.printer_ip_address.value_or(kDefaultPrinterAddress),
                              config.printer_tcp_port, bytes, handle.sleep, handle.error_line);
  }
  // Lives in this frame because print_over_serial takes a reference, which must stay valid for the
  // whole call.
  NoSpooler none;
  return print_over_serial(config.printer_port, bytes,
                           handle.spooler != nullptr ? *handle.spooler : none,
                           handle.serial_write_limit);
}

}  // namespace pos
