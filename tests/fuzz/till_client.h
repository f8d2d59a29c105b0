#pragma once
// The fuzz tests' HTTP client: requests as the till's window sends them (loopback Host, the
// window's Origin, JSON content type, the bearer token when there is one), over one keep-alive
// connection that is opened again when the till closed it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/http_client.h"

namespace pos::fuzz {

class TillClient {
 public:
  explicit TillClient(uint16_t port) : port_(port) {}

  // The answer, or nothing when no answer came even on a fresh connection.
  std::optional<testing_support::TestResponse> send(const std::string& method, const std::string& target,
                                                    const std::string& body, const std::string& token) {
    testing_support::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                           {"Origin", "https://webshell.localhost"},
                                           {"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool reused = connection_ != nullptr;
      try {
        if (!connection_) connection_ = std::make_unique<testing_support::TestConnection>(port_);
        testing_support::TestResponse response = connection_->send(method, target, headers, body);
        if (!response.keep_alive) connection_.reset();
        return response;
      } catch (const std::exception&) {
        connection_.reset();
        // A connection the till had closed while idle is no lost answer; a fresh one failing is.
        if (!reused) return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  uint16_t port_;
  std::unique_ptr<testing_support::TestConnection> connection_;
};

}  // namespace pos::fuzz
