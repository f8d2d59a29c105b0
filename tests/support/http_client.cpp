#include "tests/support/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <random>

namespace pos::testing_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

void set_socket_timeouts(int fd) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

tcp::endpoint loopback(uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

}  // namespace

// Probes by binding, and any error counts as not free. The acceptor closes on return, so the
// answer is a snapshot and reserves nothing.
bool port_is_free(uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(loopback(port), ec);
  return !ec;
}

// Seeded from the process id and `count`, so repeating a call in one process tries the same bases
// in the same order. Base 32000 with a count of 3 probes 32000 to 32002. Returns 0 when 200 bases
// fail.
uint16_t free_port_run(int count) {
  std::mt19937 random(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(count));
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto base = static_cast<uint16_t>(pick(random));
    bool all_free = true;
    for (int i = 0; i < count && all_free; ++i) {
      all_free = port_is_free(static_cast<uint16_t>(base + i));
    }
    if (all_free) return base;
  }
  return 0;
}

struct PortHolder::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

PortHolder::PortHolder(uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(loopback(port));
  // On Linux, two sockets with reuse_address can bind the same port unless one is listening, so
  // without this port_is_free() could still answer true.
  impl_->acceptor.listen();
}

PortHolder::~PortHolder() = default;

// Names match in any case; of repeated headers, the first is returned.
std::optional<std::string> TestResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

// `io` must stay ahead of `socket`, which is built from it and must be destroyed first.
struct TestConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
};

TestConnection::TestConnection(uint16_t port) : impl_(std::make_unique<Impl>()) {
  // Room for a whole page of answer per read, as a browser reads: Beast reads what the buffer has
  // room for, and an empty buffer gets 512 bytes, so a 50 KB answer took a hundred reads.
  impl_->buffer.reserve(64 * 1024);
  impl_->socket.connect(loopback(port));
  set_socket_timeouts(impl_->socket.native_handle());
}

TestConnection::~TestConnection() = default;

TestResponse TestConnection::send(const std::string& method, const std::string& target,
                                  const HeaderList& headers, const std::string& body) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  // insert() keeps repeated names, where set() would replace the earlier one.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = body;
  // An empty POST or PUT thus still carries "Content-Length: 0".
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.prepare_payload();
  }
  http::write(impl_->socket, request);
  return read(method == "HEAD");
}

TestResponse TestConnection::read(bool head) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD answer may announce a length but has no body; without this the parser would wait for
  // one.
  parser.skip(head);
  // Bytes received past this response stay in the buffer for the next read().
  http::read(impl_->socket, impl_->buffer, parser);
  TestResponse out;
  const auto& message = parser.get();
  out.status = message.result_int();
  for (const auto& field : message) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = message.body();
  out.keep_alive = message.keep_alive();
  return out;
}

void TestConnection::write_raw(const std::string& bytes) {
  asio::write(impl_->socket, asio::buffer(bytes));
}

std::string TestConnection::remote_address() const {
  return impl_->socket.remote_endpoint().address().to_string();
}

// A missing "logs" folder gives an empty list. Lines keep their order within a file, but the order
// of files is unspecified.
std::vector<std::string> read_log_lines(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(dir / "logs", ec)) return lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

}  // namespace pos::testing_support
