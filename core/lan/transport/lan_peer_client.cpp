/*
 * Carries one request to another till over a fresh TLS connection and turns the bytes that come
 * back into a reply. The blocking call runs a coroutine on a private io_context and races it
 * against the time limit. That coroutine connects, shakes hands, checks the presented certificate
 * and the terminal it names, writes the request and collects the answer until the peer closes,
 * then hands the bytes to the reader. This order matters: the identity check stands between
 * handshake and write, so a wrong till receives no request. Failures come back as Results whose
 * text names the stage and the address.
 */
#include "core/lan/transport/lan_peer_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <charconv>
#include <exception>

#include "core/api_runtime/blocking_bridges.h"
#include "core/base/lossy_text.h"
#include "core/base/time_ids.h"

// GCC's inliner pairs Asio's coroutine frame allocation (aligned_new) with the frame's sized
// operator delete and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace pos {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A fixed set of six characters, independent of the locale and well defined for negative char
// values, which std::isspace is not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned 16-bit decimal number with an optional leading "+".
std::optional<uint16_t> read_status_code(std::string_view piece) {
  // std::from_chars takes no leading plus, so one is dropped here; "+200" reads as 200, while
  // "++200" and "-1" are refused.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be digits, so "200x" fails on the end pointer. 70000 fits the 32-bit
  // value and is caught by the range test, which keeps the cast below from wrapping it to 4464.
  if (error != std::errc() || end != piece.data() + piece.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string build_request(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  std::string request = method + " " + path + " HTTP/1.0\r\nhost: pos-lan\r\n";
  std::string text;
  if (body) {
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character instead
    // of an exception. The length is then taken from this dumped text, so it matches the bytes
    // sent.
    text = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    request += "content-type: application/json\r\ncontent-length: " + std::to_string(text.size()) + "\r\n";
  }
  request += "\r\n";
  request += text;
  return request;
}

// The end of a TLS stream: the peer's close_notify, or its closing the connection without one.
bool is_end_of_answer(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

std::string lan_address_text(const tcp::endpoint& address) {
  const asio::ip::address ip = address.address();
  // The brackets keep the port's colon apart from the colons inside an IPv6 address.
  const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  return host + ":" + std::to_string(address.port());
}

Result<LanPeerReply> read_lan_peer_answer(const std::string& address_text, std::string_view octets) {
  // The views below point into this string, so it has to stay alive and unchanged until the reply
  // holds its own copies.
  const std::string text = lossy_utf8(octets);
  const size_t separator = text.find("\r\n\r\n");
  const std::string_view head = std::string_view(text).substr(0, separator);
  // Without a blank line the whole text is the head and the body is empty, so a bare status line
  // still makes a reply. The 4 skips the separator itself.
  const std::string_view body_text =
      separator == std::string::npos ? std::string_view() : std::string_view(text).substr(separator + 4);
  std::string_view status_line = head.substr(0, head.find('\n'));
  if (!status_line.empty() && status_line.back() == '\r') status_line.remove_suffix(1);
  // The second piece of the line, split at runs of white space.
  std::string_view rest = status_line;
  std::optional<uint16_t> status;
  // For "HTTP/1.0 200 OK" the first pass skips "HTTP/1.0" unread and the second reads "200"; a
  // line with a single piece leaves the status unset.
  for (int piece = 0; piece < 2; ++piece) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    size_t length = 0;
    while (length < rest.size() && !is_space(rest[length])) ++length;
    if (length == 0) break;
    if (piece == 1) status = read_status_code(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  if (!status) return fail("peer " + address_text + " sent no status line");
  LanPeerReply reply;
  reply.reply_status = *status;
  const std::string_view trimmed = trim(body_text);
  Json parsed = Json::parse(trimmed, nullptr, false);
  // A body that is not JSON is kept as a JSON string: "busy\n" becomes "busy", and an empty body
  // becomes an empty string. Parsing with exceptions off reports failure as a discarded value.
  reply.reply_body = parsed.is_discarded() ? Json(std::string(trimmed)) : std::move(parsed);
  return reply;
}

std::string other_terminal_text(const std::string& address_text, const std::string& answered,
                                const std::string& addressed) {
  return "peer " + address_text + " answered as '" + answered + "', not '" + addressed + "'";
}

asio::awaitable<Result<LanPeerReply>> send_lan_peer_request(tcp::endpoint address, std::string terminal_id,
                                                            std::shared_ptr<const LanTlsConfig> config,
                                                            std::string method, std::string path,
                                                            std::optional<Json> body) {
  const uint64_t started = monotonic_now_ms();
  const std::string where = lan_address_text(address);
  boost::system::error_code ec;
  // With this token a failed operation sets `ec` instead of throwing. Every await below shares
  // that one variable and overwrites it, so it must be tested before the next await.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto executor = co_await asio::this_coro::executor;

  tcp::socket socket(executor);
  co_await socket.async_connect(address, token);
  if (ec) co_return fail("connect " + where + ": " + ec.message());

  asio::ssl::stream<tcp::socket> stream(std::move(socket), config->context);
  co_await stream.async_handshake(asio::ssl::stream_base::client, token);
  if (ec) {
    // The error code's message is general; the verdict, when there is one, adds why the
    // certificate was turned down. It is read from the TLS handle, so the stream must still exist.
    const std::string verdict = lan_tls_verify_failure(stream.native_handle());
    co_return fail("TLS handshake with " + where + ": " + ec.message() + (verdict.empty() ? "" : ": " + verdict));
  }
  std::optional<PeerIdentity> peer;
  // The get0 call lends the certificate, so it is not freed here. i2d_X509 allocates the DER
  // buffer because `der` starts null, and that buffer is released once its bytes are copied.
  if (X509* presented = SSL_get0_peer_certificate(stream.native_handle())) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(presented, &der);
    if (length > 0) {
      const Bytes certificate(der, der + length);
      OPENSSL_free(der);
      PeerVerdict verdict = accept_peer_certificate(*config->acceptance, certificate, now_unix_ms());
      if (const auto* refused = std::get_if<PeerCertError>(&verdict)) {
        co_return fail("TLS handshake with " + where + ": " + format_peer_cert_error(*refused));
      }
      peer = std::get<PeerIdentity>(std::move(verdict));
    }
  }
  // Before a word is written: a request meant for another till must not reach this one.
  if (!peer) co_return fail("TLS handshake with " + where + ": the peer presented no certificate");
  if (peer->terminal_id() != terminal_id) {
    co_return fail(0, kPeerOtherTerminalCode, other_terminal_text(where, peer->terminal_id(), terminal_id));
  }

  const std::string request = build_request(method, path, body);
  const size_t written = co_await asio::async_write(stream, asio::buffer(request), token);
  if (!ec && written == 0) ec = asio::error::broken_pipe;
  if (ec) co_return fail("request to " + where + ": " + ec.message());

  std::string answer;
  std::array<char, 16 * 1024> chunk{};
  for (;;) {
    // Bytes can arrive together with an error, so they are appended before `ec` is looked at;
    // otherwise the tail of an answer could be lost.
    const size_t got = co_await stream.async_read_some(asio::buffer(chunk), token);
    answer.append(chunk.data(), got);
    // An answer of exactly the limit passes and one byte more fails. Testing after every read
    // keeps the overshoot within one chunk of 16384 bytes.
    if (answer.size() > kLanAnswerLimit) {
      co_return fail("response from " + where + ": answer larger than " + std::to_string(kLanAnswerLimit) + " bytes");
    }
    if (is_end_of_answer(ec)) break;
    if (ec) co_return fail("response from " + where + ": " + ec.message());
  }
  const uint64_t elapsed = monotonic_now_ms() - started;
  Result<LanPeerReply> reply = read_lan_peer_answer(where, answer);
  if (!reply.ok()) co_return reply;
  // The time is clamped to the largest 32-bit value before the cast, so a longer wait cannot wrap
  // round to a small number. It covers connect and handshake too, since the clock started before
  // them.
  reply->rtt_ms = static_cast<uint32_t>(std::min<uint64_t>(elapsed, 4'294'967'295u));
  reply->peer = std::move(peer);
  co_return reply;
}

Result<LanPeerReply> call_lan_peer(const tcp::endpoint& address, const std::string& terminal_id,
                                   std::shared_ptr<const LanTlsConfig> config, const std::string& method,
                                   const std::string& path, std::optional<Json> body, std::chrono::milliseconds limit) {
  // The coroutine dereferences the configuration without a test, so null has to stop here.
  if (config == nullptr) return fail("TLS handshake with " + lan_address_text(address) + ": no client configuration");
  asio::io_context context;
  auto send = [config, terminal_id](const tcp::endpoint& peer, const std::string& sent_method,
                                    const std::string& sent_path, std::optional<Json> sent_body) {
    return send_lan_peer_request(peer, terminal_id, config, sent_method, sent_path, std::move(sent_body));
  };
  std::optional<Result<LanPeerReply>> outcome;
  std::exception_ptr failure;
  // The lambda outlives its coroutine: both end before this function returns.
  auto race = [&]() -> asio::awaitable<void> {
    auto done = co_await post_to_peer_with_timeout(address, method, path, std::move(body), send, limit);
    outcome = std::move(done.outcome);
  };
  asio::co_spawn(context, race(), [&failure](std::exception_ptr error) { failure = error; });
  try {
    // Blocks the calling thread until the context has no work left, which is what lets the
    // coroutine borrow this function's locals by reference.
    context.run();
  } catch (const std::exception& error) {
    return fail("request to " + lan_address_text(address) + ": " + error.what());
  }
  // An exception that ended the coroutine arrives through the completion handler, not through
  // run(), so both it and a missing outcome are turned into a failure here.
  if (failure || !outcome) return fail("request to " + lan_address_text(address) + ": the call ended without an answer");
  return std::move(*outcome);
}

}  // namespace pos
