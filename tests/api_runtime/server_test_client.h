#pragma once
// A small HTTP client and port finder for the tests that talk to a real local API on loopback.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pos::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Every socket of these tests gives up after this long instead of hanging the test.
inline constexpr int kSocketTimeoutSeconds = 20;

inline void set_socket_timeouts(int fd) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

inline bool port_is_free(uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  return !ec;
}

// The first of `count` consecutive free loopback ports, picked at random below the ephemeral range
// so that tests running side by side rarely collide.
inline uint16_t free_port_run(int count) {
  std::mt19937 random(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(count));
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto base = static_cast<uint16_t>(pick(random));
    bool all_free = true;
    for (int i = 0; i < count && all_free; ++i) all_free = port_is_free(static_cast<uint16_t>(base + i));
    if (all_free) return base;
  }
  return 0;
}

// A listening socket that keeps a port busy for the life of the object.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : acceptor_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), port});
    acceptor_.listen();
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

struct TestResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (beast::iequals(key, name)) return value;
    }
    return std::nullopt;
  }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One keep-alive connection to 127.0.0.1:port.
class TestConnection {
 public:
  explicit TestConnection(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    set_socket_timeouts(socket_.native_handle());
  }

  // Sends the request exactly as given (no Host header unless listed) and reads the answer.
  TestResponse send(const std::string& method, const std::string& target, const HeaderList& headers = {},
                    const std::string& body = {}) {
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    for (const auto& [name, value] : headers) request.insert(name, value);
    request.body() = body;
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") request.prepare_payload();
    http::write(socket_, request);
    return read(method == "HEAD");
  }

  TestResponse read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    TestResponse out;
    const auto& message = parser.get();
    out.status = message.result_int();
    for (const auto& field : message) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = message.body();
    out.keep_alive = message.keep_alive();
    return out;
  }

  void write_raw(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// All lines of the log files under <dir>/logs.
inline std::vector<std::string> read_log_lines(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(dir / "logs", ec)) return lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

}  // namespace pos::test
