/*
 * Serves the LAN API to other tills over mutual TLS, on a thread of its own that runs a small pool
 * around one io_context. The accept loop hands each connection to a coroutine, which checks the
 * peer's certificate once and then routes its requests, or turns the connection into a log stream.
 * LanRuntime holds the state shared with the rest of the process: the bound port, the started
 * flag, and under listener_mutex the running and stop flags with the stop function. When the
 * accept loop ends, the context stops, the pool is joined and the thread resets that state, which
 * lets a waiting stop return and a later start succeed.
 */
#include "core/lan/transport/lan_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "core/api_runtime/port_binding.h"
#include "core/base/time_ids.h"
#include "core/lan/transport/lan_log.h"
#include "core/lan/transport/lan_log_stream.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/lan/transport/lan_tls.h"
#include "platform/random.h"

// GCC's inliner pairs Asio's coroutine frame allocation (aligned_new) with the frame's sized
// operator delete and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace pos {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Least time between two reads of the stored credentials, so a burst of connections does not read
// them each time.
constexpr uint64_t kCredentialCheckMs = 1000;
// A shortage can fail one accept after another; within this time only the first failure is logged.
constexpr uint64_t kAcceptFailureLogMs = 1000;

// What every connection of one listener shares.
struct ListenerShared {
  ApiState state;
  LanListenerLimits limits;
  LanRouter router;
  // Raised by the accept loop before it spawns a connection, lowered by ConnectionSlot when the
  // connection's task ends.
  std::atomic<size_t> open_connections{0};

  void log(std::string_view message) const { log_lan_info(state.data_dir, message); }
};

// Counts a connection as open for as long as its task lives.
class ConnectionSlot {
 public:
  // Does not count up itself: the accept loop has already added this connection, so its next limit
  // check sees it even if the task has not run yet.
  explicit ConnectionSlot(std::atomic<size_t>& open) : open_(open) {}
  ~ConnectionSlot() { open_.fetch_sub(1); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::atomic<size_t>& open_;
};

// Failures that last while the process is short of descriptors, buffers or memory, or that the
// one connection caused: the listener pauses and accepts again.
bool is_transient_accept_error(const beast::error_code& ec) {
  if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
      ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::interrupted) {
    return true;
  }
  // The same conditions again by raw errno, since an error in the system category need not compare
  // equal to Asio's own constants.
  return ec.category() == asio::error::get_system_category() &&
         (ec.value() == ECONNABORTED || ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS ||
          ec.value() == ENOMEM || ec.value() == EINTR);
}

// Between one and two back-off periods, spread so that several tills do not retry in step.
std::chrono::milliseconds accept_pause(std::chrono::milliseconds base) {
  std::array<uint8_t, 2> noise{};
  // The remainder lies between 0 and the base, both included. With a base of 100 ms, a draw of 250
  // gives 250 % 101 = 48 and a pause of 148 ms; without random bytes the pause is exactly the
  // base.
  const uint32_t draw = platform::try_fill_random_bytes(noise.data(), noise.size()) ? (uint32_t{noise[0]} << 8 | noise[1]) : 0;
  return base + std::chrono::milliseconds(draw % static_cast<uint64_t>(base.count() + 1));
}

// An end the peer caused by going away is no news.
bool quiet_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec.message().find("connection closed") != std::string::npos;
}

// Adds the certificate check's own reason where there is one, as the handshake error alone does
// not say what was wrong with the certificate.
std::string handshake_failure(const beast::error_code& ec, const SSL* ssl) {
  const std::string verdict = lan_tls_verify_failure(ssl);
  return verdict.empty() ? ec.message() : ec.message() + ": " + verdict;
}

std::string request_path(std::string_view target) {
  const size_t query = target.find('?');
  return std::string(query == std::string_view::npos ? target : target.substr(0, query));
}

// Reads and drops the rest of a refused body (`remaining` octets, as announced), so that closing
// does not reset the connection before the peer has read the answer; bounded in octets and time.
asio::awaitable<void> drain(LanTlsStream& stream, const LanListenerLimits& limits, uint64_t remaining) {
  beast::error_code ec;
  std::array<char, 16 * 1024> scratch{};
  // A peer that announces more than twice the body limit is read only up to that bound.
  remaining = std::min<uint64_t>(remaining, 2 * kLanBodyLimit);
  // Set once for the whole loop and not per read, so a peer that trickles octets cannot stretch
  // the time.
  stream.next_layer().expires_after(limits.server.body_timeout);
  while (remaining > 0) {
    // Asks for no more than is still owed, so the subtraction below cannot go under zero.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, scratch.size()));
    const size_t got = co_await stream.async_read_some(asio::buffer(scratch.data(), want),
                                                       asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    remaining -= got;
  }
}

asio::awaitable<void> serve_lan_connection(std::shared_ptr<ListenerShared> shared,
                                           std::shared_ptr<const LanTlsConfig> tls, tcp::socket socket,
                                           std::string address) {
  // Comes first so that every way out of the coroutine, a failed handshake included, gives the
  // slot back.
  ConnectionSlot slot(shared->open_connections);
  const LanListenerLimits& limits = shared->limits;
  // The stream uses the context inside `tls`, and this coroutine's own shared pointer keeps that
  // alive when the accept loop moves on to a renewed certificate.
  LanTlsStream stream(beast::tcp_stream(std::move(socket)), tls->context);
  beast::error_code ec;
  // Awaits with this token do not throw; each one overwrites ec with its own outcome, so ec has to
  // be looked at before the next await.
  auto token = asio::redirect_error(asio::use_awaitable, ec);

  // Bounds a peer that connects and then says nothing; without a deadline it would hold its slot
  // for good.
  stream.next_layer().expires_after(limits.handshake_timeout);
  co_await stream.async_handshake(asio::ssl::stream_base::server, token);
  if (ec) {
    shared->log("LAN TLS handshake from " + address + " refused: " + handshake_failure(ec, stream.native_handle()));
    co_return;
  }
  // The get0 call lends the certificate, which stays owned by the TLS session and must not be
  // freed here.
  X509* presented = SSL_get0_peer_certificate(stream.native_handle());
  if (presented == nullptr) {
    shared->log("LAN connection from " + address + " presented no certificate");
    co_return;
  }
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, so it is copied out and then
  // released with OPENSSL_free.
  const int length = i2d_X509(presented, &der);
  if (length <= 0) co_return;
  const Bytes certificate(der, der + length);
  OPENSSL_free(der);
  // Decided once per connection: the identity found here goes with every request routed below, and
  // a request brings none of its own.
  PeerVerdict verdict = accept_peer_certificate(*tls->acceptance, certificate, now_unix_ms());
  if (const auto* refused = std::get_if<PeerCertError>(&verdict)) {
    shared->log("LAN peer at " + address + " rejected: " + format_peer_cert_error(*refused));
    co_return;
  }
  const PeerIdentity peer = std::get<PeerIdentity>(std::move(verdict));

  // Lives across requests, because a read may already take in the start of the next one; a buffer
  // per request would lose those octets.
  beast::flat_buffer buffer;
  bool first = true;
  beast::error_code ended;
  for (;;) {
    // A parser handles a single message, so each turn of the loop makes a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kLanBodyLimit);
    // The first request must come within the header time. Later ones get the idle time, which
    // covers both the wait between requests and the reading of the next header.
    stream.next_layer().expires_after(first ? limits.server.header_timeout : limits.server.idle_timeout);
    co_await http::async_read_header(stream, buffer, parser, token);
    if (!ec) {
      // The body gets a fresh deadline, so time spent waiting for the header does not count
      // against it.
      stream.next_layer().expires_after(limits.server.body_timeout);
      co_await http::async_read(stream, buffer, parser, token);
    }
    // Answered here without reaching the router. The connection cannot be kept, since the rest of
    // the refused body would be read as the next request.
    if (ec == http::error::body_limit) {
      http::response<http::string_body> too_large{http::status::payload_too_large, 11};
      too_large.set(http::field::content_type, "text/plain; charset=utf-8");
      too_large.body() = "request body too large";
      too_large.keep_alive(false);
      too_large.prepare_payload();
      co_await http::async_write(stream, too_large, token);
      uint64_t announced = parser.content_length().value_or(0);
      // Without a length from the parser the raw header field is read instead. If that is absent
      // too, as with a chunked body, the value stays 0 and nothing is drained.
      if (announced == 0) {
        const beast::string_view field = parser.get()[http::field::content_length];
        std::from_chars(field.data(), field.data() + field.size(), announced);
      }
      // Octets already in the buffer are off the wire and need no draining: of 3000000 announced
      // with 8192 buffered, 2991808 remain, before drain applies its own bound.
      if (!ec && announced > buffer.size()) co_await drain(stream, limits, announced - buffer.size());
      // `ended` stays empty on this path, so a refusal goes on to the orderly TLS shutdown and is
      // not logged as a broken connection.
      ec = {};
      break;
    }
    if (ec) {
      ended = ec;
      break;
    }
    http::request<http::string_body> request = parser.release();
    const bool upgrade = websocket::is_upgrade(request);
    // The router gets the path without its query and is told whether the client asked for an
    // upgrade; its answer decides whether the connection becomes a stream.
    LanRouteAnswer answer = route_lan_request(shared->router, peer, tls->acceptance->own_terminal_id,
                                              std::string(request.method_string()),
                                              request_path(request.target()), request.body(), upgrade);
    if (answer.upgrade_to_stream) {
      // The WebSocket layer keeps its own timeouts. A deadline left on the TCP stream would cut a
      // healthy log stream off when it ran out.
      stream.next_layer().expires_never();
      LanWebSocket socket_stream(stream);
      socket_stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      // The upgrade request has already been read from the wire, so it is passed in; an accept
      // without it would wait for a second one.
      co_await socket_stream.async_accept(request, token);
      if (!ec) co_await run_log_stream(socket_stream, peer, shared->state, shared->router.hooks);
      co_return;
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    if (answer.body) {
      response.set(http::field::content_type, "application/json; charset=utf-8");
      // Invalid UTF-8 in a string is replaced; the default handling would throw and end the
      // connection without an answer.
      response.body() = answer.body->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Follows the client's wish, and the loop leaves through the check below when the client wants
    // the connection closed.
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    stream.next_layer().expires_after(limits.server.body_timeout);
    co_await http::async_write(stream, response, token);
    if (ec) {
      ended = ec;
      break;
    }
    if (!response.keep_alive()) break;
    first = false;
  }
  // A real failure is logged and skips the shutdown, as the stream is no longer usable. Quiet
  // ends, refusals and a client's wish to close go on to it.
  if (ended && !quiet_end(ended)) {
    shared->log("LAN connection from " + address + " ended: " + ended.message());
    co_return;
  }
  // The answer ends with the TLS close_notify, which the peer client takes as its end.
  stream.next_layer().expires_after(limits.handshake_timeout);
  co_await stream.async_shutdown(token);
}

// Compares contents, because a fresh read may bring a new acceptance object with the same values,
// and comparing pointers would then rebuild the configuration at each check. Two missing
// acceptances are equal; one missing is a change.
bool same_credentials(const LanServerCredentials& a, const LanServerCredentials& b) {
  if (a.certificate != b.certificate || a.private_key_pkcs8 != b.private_key_pkcs8) return false;
  if (a.acceptance == nullptr || b.acceptance == nullptr) return a.acceptance == b.acceptance;
  return a.acceptance->ca_public_key == b.acceptance->ca_public_key &&
         a.acceptance->tenant_id == b.acceptance->tenant_id && a.acceptance->branch_id == b.acceptance->branch_id;
}

// The accept loop with the server configuration it hands to new connections.
class Acceptor {
 public:
  Acceptor(std::shared_ptr<ListenerShared> shared, tcp::acceptor& acceptor, const LanListenerSetup& setup,
           LanServerCredentials credentials, std::shared_ptr<const LanTlsConfig> tls)
      : shared_(std::move(shared)), acceptor_(acceptor), setup_(setup), credentials_(std::move(credentials)),
        tls_(std::move(tls)) {}

  asio::awaitable<void> run() {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      beast::error_code ec;
      // An injected error stands in for the accept of this round and takes the same path as a real
      // one.
      if (setup_.accept_fault) ec = setup_.accept_fault();
      tcp::socket socket(asio::make_strand(executor));
      if (!ec) {
        // Several threads run the context, so each connection gets a strand of its own that keeps
        // its handlers from overlapping.
        socket = co_await acceptor_.async_accept(asio::make_strand(executor),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      }
      // Looked at before the error, since stopping closes the acceptor and makes the pending
      // accept fail; that must not be logged as a failure.
      if (!acceptor_.is_open()) co_return;  // stopped
      if (ec && is_transient_accept_error(ec)) {
        const uint64_t now = monotonic_now_ms();
        if (last_failure_log_ms_ == 0 || now - last_failure_log_ms_ >= kAcceptFailureLogMs) {
          // Zero means that nothing was logged yet, so a clock reading of 0 is stored as 1.
          last_failure_log_ms_ = std::max<uint64_t>(now, 1);
          shared_->log("LAN listener accept failed: " + ec.message());
        }
        asio::steady_timer pause(executor, accept_pause(shared_->limits.server.accept_backoff));
        beast::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // A stop may have come during the pause.
        if (!acceptor_.is_open()) co_return;
        continue;
      }
      // An error that is not transient ends the loop, and with it the listener, instead of failing
      // again at once in a tight circle.
      if (ec) {
        shared_->log("LAN listener accept failed: " + ec.message());
        beast::error_code ignored;
        acceptor_.close(ignored);
        co_return;
      }
      // Runs before tls_ is handed on, so this very connection already gets a renewed certificate.
      take_up_renewed_certificate();
      // A limit of 0 counts as 1. Only this loop raises the count and tasks only lower it, so it
      // cannot pass the limit between this check and the addition. A connection over the limit is
      // closed before any handshake work.
      if (shared_->open_connections.load() >= std::max<size_t>(shared_->limits.server.max_sessions, 1)) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      beast::error_code peer_error;
      // Fails when the peer has already gone; the connection is still served under a placeholder
      // name, and its handshake reports the end.
      const tcp::endpoint remote = socket.remote_endpoint(peer_error);
      const std::string address = peer_error ? std::string("unknown peer") : lan_address_text(remote);
      shared_->open_connections.fetch_add(1);
      auto connection_executor = socket.get_executor();
      // The task gets its own copy of the tls_ pointer, so a later swap leaves it alone. What it
      // throws arrives in the handler, which logs it and lets the listener go on.
      asio::co_spawn(connection_executor, serve_lan_connection(shared_, tls_, std::move(socket), address),
                     [shared = shared_, address](std::exception_ptr failure) {
                       if (!failure) return;
                       try {
                         std::rethrow_exception(failure);
                       } catch (const std::exception& error) {
                         shared->log("LAN connection from " + address + " ended: " + error.what());
                       } catch (...) {
                         shared->log("LAN connection from " + address + " ended: unknown failure");
                       }
                     });
    }
  }

 private:
  // At most once a second: a changed stored identity gets a new server configuration for this and
  // later connections; one that does not build leaves the previous in place.
  void take_up_renewed_certificate() {
    if (!setup_.credentials) return;
    const uint64_t now = monotonic_now_ms();
    if (last_check_ms_ != 0 && now - last_check_ms_ < kCredentialCheckMs) return;
    last_check_ms_ = std::max<uint64_t>(now, 1);
    Result<LanServerCredentials> stored = setup_.credentials();
    std::string failure;
    if (!stored.ok()) {
      failure = stored.error().message;
    } else if (!same_credentials(*stored, credentials_)) {
      Result<std::shared_ptr<const LanTlsConfig>> built =
          build_lan_server_tls(stored->certificate, stored->private_key_pkcs8, stored->acceptance);
      if (built.ok()) {
        tls_ = std::move(built).value();
        // Kept as the new baseline; otherwise the next check would see the same change and build
        // it again.
        credentials_ = std::move(stored).value();
        kept_failure_.clear();
        return;
      }
      failure = built.error().message;
    } else {
      kept_failure_.clear();
      return;
    }
    // The same failure at each check is logged once: failures A, A, B give two lines. A good check
    // clears the text, so a later A is logged again.
    if (failure != kept_failure_) shared_->log("LAN listener kept its previous certificate: " + failure);
    kept_failure_ = failure;
  }

  std::shared_ptr<ListenerShared> shared_;
  // Borrowed like setup_ below: run_lan_listener keeps both alive until its threads have joined.
  tcp::acceptor& acceptor_;
  const LanListenerSetup& setup_;
  LanServerCredentials credentials_;
  std::shared_ptr<const LanTlsConfig> tls_;
  uint64_t last_check_ms_ = 0;
  uint64_t last_failure_log_ms_ = 0;
  std::string kept_failure_;
};

// Publishes the listener's stop while it lives; takes it back before the runtime goes.
class StopHandle {
 public:
  StopHandle(const LanRuntime& runtime, std::function<void()> stop) : runtime_(runtime) {
    std::lock_guard lock(runtime_.listener_mutex);
    // A stop asked for before this point found no function to call and left only the flag. As
    // stop_lan_listener uses the same mutex, a stop either sees the function or is seen here.
    if (runtime_.listener_stop_requested) stop();
    runtime_.listener_stop = std::move(stop);
  }
  ~StopHandle() {
    // Waits for a stop call in progress; afterwards none can reach the acceptor, which is
    // destroyed after this handle.
    std::lock_guard lock(runtime_.listener_mutex);
    runtime_.listener_stop = nullptr;
  }
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

 private:
  const LanRuntime& runtime_;
};

// Takes both arguments by value, because the thread is detached and outlives the call that started
// it.
void lan_listener_thread_main(ApiState state, LanListenerSetup setup) {
  const LanRuntime& runtime = lan_runtime(state);
  Status ran = run_lan_listener(state, setup);
  if (!ran.ok()) log_lan_info(state.data_dir, "LAN listener failed to start: " + ran.error().message);
  // Whether it never started or its accept loop ended, the next background round starts one.
  std::lock_guard lock(runtime.listener_mutex);
  // The mutex is held to the end, so a waiting stop_lan_listener goes on only once the port and
  // both flags are reset.
  runtime.listener_running = false;
  runtime.lan_listener_port.exchange(0);
  runtime.lan_listener_started.exchange(false);
  runtime.listener_done.notify_all();
}

}  // namespace

void start_lan_listener_thread(const ApiState& state, LanListenerSetup setup) {
  const LanRuntime& runtime = lan_runtime(state);
  // Only the first caller gets past this; later calls do nothing until the listener has ended and
  // the flag is taken back.
  if (runtime.lan_listener_started.exchange(true)) return;
  {
    std::lock_guard lock(runtime.listener_mutex);
    // Set before the thread exists, so that a stop arriving before its first step still waits for
    // it. A stop request left from an earlier run is cleared here too.
    runtime.listener_running = true;
    runtime.listener_stop_requested = false;
  }
  try {
    std::thread(lan_listener_thread_main, state, std::move(setup)).detach();
  } catch (const std::system_error& error) {
    log_lan_info(state.data_dir, std::string("LAN listener failed to start: LAN listener runtime: ") + error.what());
    // No thread will run to reset the state, so it is undone here; otherwise a stop would wait
    // forever and no later start would get through.
    std::lock_guard lock(runtime.listener_mutex);
    runtime.listener_running = false;
    runtime.lan_listener_started.exchange(false);
    runtime.listener_done.notify_all();
  }
}

// Blocks until the accept loop has ended. A failure means that it never began to serve; an ended
// loop returns success, whatever ended it.
Status run_lan_listener(const ApiState& state, const LanListenerSetup& setup) {
  const LanRuntime& runtime = lan_runtime(state);
  if (!setup.credentials) return fail("LAN certificate is not enrolled yet");
  Result<LanServerCredentials> credentials = setup.credentials();
  if (!credentials.ok()) return std::move(credentials).error();
  Result<std::shared_ptr<const LanTlsConfig>> tls =
      build_lan_server_tls(credentials->certificate, credentials->private_key_pkcs8, credentials->acceptance);
  if (!tls.ok()) return std::move(tls).error();

  auto shared = std::make_shared<ListenerShared>();
  shared->state = state;
  shared->limits = runtime.limits;
  shared->router = build_lan_router(setup.hooks, state);

  // hardware_concurrency may return 0 when unknown, hence the floor of two. This thread is one of
  // them: a count of 4 starts 3 workers.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::unique_ptr<asio::io_context> io;
  try {
    io = std::make_unique<asio::io_context>(static_cast<int>(threads));
  } catch (const std::exception& error) {
    return fail(std::string("LAN listener runtime: ") + error.what());
  }

  boost::system::error_code address_error;
  const asio::ip::address address = asio::ip::make_address(runtime.listen_address, address_error);
  if (address_error) return fail("bind " + runtime.listen_address + ": " + address_error.message());
  tcp::acceptor acceptor(*io);
  if (std::optional<PortBindFailure> failed =
          bind_first_free_port(acceptor, address, runtime.first_port, kLanPortsTried)) {
    return fail("bind " + lan_address_text(failed->endpoint) + ": " + failed->error.message());
  }

  beast::error_code ec;
  // Read back from the socket, since the port bound may be a later one than first_port.
  const uint16_t port = acceptor.local_endpoint(ec).port();
  // A port other than 0 is the sign on which the discovery step starts to announce and report this
  // till.
  runtime.lan_listener_port.exchange(port);
  log_lan_info(state.data_dir, "LAN mTLS listener up on " + lan_address_text(tcp::endpoint(address, port)) + " (/lan/v1)");

  asio::io_context& context = *io;
  StopHandle stop(runtime, [&context, &acceptor] {
    // Posted instead of closed on the spot, so the stop also works before the context runs: the
    // close then waits in its queue.
    asio::post(context, [&acceptor] {
      beast::error_code ignored;
      acceptor.close(ignored);
    });
  });
  Acceptor accepting(shared, acceptor, setup, std::move(credentials).value(), std::move(tls).value());
  // The end of the accept loop, by stop or by error, makes run() return in all threads.
  // Connections still open are dropped, not finished.
  asio::co_spawn(context, accepting.run(), [&context](std::exception_ptr) { context.stop(); });

  std::vector<std::thread> workers;
  auto serve = [&context] {
    // run() passes on what a handler throws and can be called again after that; without the loop
    // one exception would cost the pool a thread.
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception&) {
        // A connection task's failure ends only that task; the runtime goes on.
      }
    }
  };
  for (unsigned i = 1; i < threads; ++i) {
    try {
      workers.emplace_back(serve);
    } catch (const std::system_error&) {
      break;  // serve with the threads that could be started
    }
  }
  serve();
  // The tasks use locals of this function, such as the acceptor, so no thread may still be running
  // when they go.
  for (std::thread& worker : workers) worker.join();
  runtime.lan_listener_port.exchange(0);
  return {};
}

// Returns at once when no listener is running. It must not be called from one of the listener's
// own threads, which would wait for its own end.
void stop_lan_listener(const LanRuntime& runtime) {
  std::unique_lock lock(runtime.listener_mutex);
  runtime.listener_stop_requested = true;
  if (runtime.listener_stop) runtime.listener_stop();
  // The wait releases the mutex while it sleeps; the ending thread needs it to take the stop
  // function back and to clear listener_running.
  runtime.listener_done.wait(lock, [&runtime] { return !runtime.listener_running; });
}

}  // namespace pos
