#pragma once
// How a till calls another till's LAN listener: one TCP connection, one TLS 1.3 handshake with
// this till's client configuration, one hand-built HTTP/1.0 request, and the answer read until the
// peer closes. Failures are texts; every status code is a reply the caller checks.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/transport/lan_tls.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

// An answer larger than this fails rather than filling the caller's memory.
inline constexpr size_t kLanAnswerLimit = 4'194'304;

struct LanPeerReply {
  Json reply_body;  // the trimmed body as JSON, else as a JSON string
  uint16_t reply_status = 0;
  uint32_t rtt_ms = 0;  // from the start of the call to the end of the answer, capped
  // Who answered, from the certificate the server presented: the terminal the call addressed.
  std::optional<PeerIdentity> peer;
};

// ip:port, an IPv6 address in square brackets.
std::string lan_address_text(const boost::asio::ip::tcp::endpoint& address);

// The code of a call refused because the till at the address is not the one addressed.
inline constexpr const char* kPeerOtherTerminalCode = "peer_other_terminal";

// The text of that refusal: "peer <ip:port> answered as '<answered>', not '<addressed>'".
std::string other_terminal_text(const std::string& address_text, const std::string& answered,
                                const std::string& addressed);

// A call to the till `terminal_id` at `address`. Nothing is written until the certificate the
// server presented names that terminal: an address that has passed to another till (or to this
// one) fails with the code kPeerOtherTerminalCode. `body` is sent as compact JSON with its content
// type and length; none sends no body. Carries no time limit of its own: abandoning the call drops
// its connection.
boost::asio::awaitable<Result<LanPeerReply>> send_lan_peer_request(boost::asio::ip::tcp::endpoint address,
                                                                   std::string terminal_id,
                                                                   std::shared_ptr<const LanTlsConfig> config,
                                                                   std::string method, std::string path,
                                                                   std::optional<Json> body);

// The blocking form: the call on an I/O runtime of its own, raced against `limit`; a call that
// loses fails "timed out" with the code "peer_timeout".
Result<LanPeerReply> call_lan_peer(const boost::asio::ip::tcp::endpoint& address, const std::string& terminal_id,
                                   std::shared_ptr<const LanTlsConfig> config, const std::string& method,
                                   const std::string& path, std::optional<Json> body, std::chrono::milliseconds limit);

// The answer's octets as the reply (its status line and body); for the tests of the reading rules.
Result<LanPeerReply> read_lan_peer_answer(const std::string& address_text, std::string_view octets);

}  // namespace pos
