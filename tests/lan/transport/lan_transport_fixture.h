#pragma once
// Two tills of branch b1 on 127.0.0.1: T1's store holds its LAN identity and the roster {T1, T2}
// (seed_lan_till) and T1 listens on a free loopback port with its own LAN runtime; T2 is a client
// identity issued by the same CA. Every helper talks to 127.0.0.1 alone.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/pki/peer_certificate.h"
#include "core/lan/transport/lan_listener.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/lan/transport/lan_tls.h"
#include "tests/support/lan_test_ca.h"
#include "tests/support/lan_till_seed.h"
#include "tests/support/schema_store.h"

namespace pos::testing_support {

using tcp = boost::asio::ip::tcp;

inline constexpr std::chrono::milliseconds kCallLimit{10'000};

// A loopback port with the five after it free when asked (nothing holds them afterwards).
uint16_t free_loopback_port_run();

// Waits for `done` to hold, looking every few milliseconds, for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The store's "lan" log lines.
std::vector<std::string> lan_lines_of(const std::filesystem::path& scope);
// Whether a "lan" line contains `part`, waiting for it to be written.
bool lan_line_appears(const std::filesystem::path& scope, const std::string& part);

// An acceptance of tenant t1, branch b1 with a fixed roster, checked by verify_peer_certificate.
std::shared_ptr<const PeerAcceptance> fixed_acceptance(const Bytes& ca_public_key, std::vector<std::string> roster,
                                                       std::string branch_id = "b1");

// One connection on 127.0.0.1, served by a raw OpenSSL stub with the certificate of `server_tls`:
// it reads the request (head and content-length octets), answers `answer` octets and closes.
class RawTlsStub {
 public:
  enum class Mode { tls, plain, silent };

  RawTlsStub(std::shared_ptr<const LanTlsConfig> server_tls, std::string answer, Mode mode = Mode::tls)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)),
        tls_(std::move(server_tls)), answer_(std::move(answer)), mode_(mode) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawTlsStub() {
    released_.set_value();
    thread_.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::string address_text() const { return "127.0.0.1:" + std::to_string(endpoint().port()); }
  // The request as the stub read it; waits for it.
  std::string request() { return request_.get_future().get(); }

 private:
  template <typename Stream>
  void exchange(Stream& stream) {
    boost::system::error_code ec;
    std::string received;
    const size_t head = boost::asio::read_until(stream, boost::asio::dynamic_buffer(received), "\r\n\r\n", ec);
    size_t length = 0;
    if (!ec) {
      const size_t at = received.find("content-length: ");
      if (at != std::string::npos) length = std::stoul(received.substr(at + 16));
      if (received.size() < head + length) {
        boost::asio::read(stream, boost::asio::dynamic_buffer(received), boost::asio::transfer_exactly(head + length - received.size()), ec);
      }
    }
    request_.set_value(received);
    if (mode_ == Mode::silent) {
      released_future_.wait();
      return;
    }
    boost::asio::write(stream, boost::asio::buffer(answer_), ec);
  }

  void serve() {
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    if (mode_ == Mode::plain) {
      boost::system::error_code ec;
      boost::asio::write(socket, boost::asio::buffer(std::string("HTTP/1.0 200 OK\r\n\r\n{}")), ec);
      request_.set_value({});
      return;
    }
    boost::asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_->context);
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) {
      request_.set_value({});
      return;
    }
    exchange(stream);
    stream.shutdown(ec);
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<const LanTlsConfig> tls_;
  std::string answer_;
  Mode mode_;
  std::promise<std::string> request_;
  std::promise<void> released_;
  std::shared_future<void> released_future_ = released_.get_future().share();
  std::thread thread_;
};

class LanTransportTest : public TenantStoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // T1's listener with `hooks` (setup's other fields as given), waiting until it listens.
  void start_listener(LanRouteHooks hooks = {}, LanListenerSetup setup = {});
  uint16_t port() const { return static_cast<uint16_t>(runtime_->lan_listener_port.load()); }
  tcp::endpoint endpoint() const { return tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port()); }
  std::string address_text() const { return "127.0.0.1:" + std::to_string(port()); }

  // A client identity of this CA for `terminal_id` (branch b1 unless given), accepting servers of
  // the roster {T1, T2}.
  std::shared_ptr<const LanTlsConfig> client_tls(const std::string& terminal_id = "T2", std::string branch_id = "b1");
  Result<LanPeerReply> call(const std::string& method, const std::string& path, std::optional<Json> body = {},
                            std::shared_ptr<const LanTlsConfig> tls = nullptr);

  ApiState state_;
  std::shared_ptr<LanRuntime> runtime_;
  LanTillIds ids_;
  test::LanTestCa ca_;
  LanTerminalCredentials t1_;
};

}  // namespace pos::testing_support
