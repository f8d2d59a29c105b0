#pragma once
// The HTTP client of the tests that talk to a real local API on loopback, with the port helpers
// they need. Compiled once into the test support library.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos::testing_support {

// Every socket of these tests gives up after this long instead of hanging the test.
inline constexpr int kSocketTimeoutSeconds = 20;

bool port_is_free(uint16_t port);

// The first of `count` consecutive free loopback ports, picked at random below the ephemeral range
// so that tests running side by side rarely collide; 0 when none was found.
uint16_t free_port_run(int count);

// A listening socket that keeps a port busy for the life of the object.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TestResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One keep-alive connection to 127.0.0.1:port. Failures to connect, send or read throw, which
// fails the test that made the call.
class TestConnection {
 public:
  explicit TestConnection(uint16_t port);
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  // Sends the request exactly as given (no Host header unless listed) and reads the answer.
  TestResponse send(const std::string& method, const std::string& target,
                    const HeaderList& headers = {}, const std::string& body = {});
  TestResponse read(bool head = false);
  void write_raw(const std::string& bytes);
  // The address the connection reached, as text.
  std::string remote_address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// All lines of the log files under <dir>/logs.
std::vector<std::string> read_log_lines(const std::filesystem::path& dir);

}  // namespace pos::testing_support
