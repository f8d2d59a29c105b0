#include "core/sync/realtime_socket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "core/api_runtime/background_threads.h"
#include "core/app/file_log.h"
#include "core/base/json.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/tls_provider.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/cloud_sync_key.h"
#include "core/sync/sync_endpoints.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

constexpr std::string_view kPingText = R"({"type":"ping"})";
constexpr size_t kMinBearerBytes = 32;

bool shutdown_asked(const RealtimeSocketOptions& options) {
  return options.shutdown ? options.shutdown() : shutdown_requested();
}

// A bearer shorter than a sync key, or shaped like a login token, is never sent.
bool usable_bearer(const std::string& bearer) {
  return bearer.size() >= kMinBearerBytes && std::count(bearer.begin(), bearer.end(), '.') != 2;
}

// What a header value may not hold: a control byte other than tab, or DEL.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Runs `work` on the runtime's blocking pool and waits for it without holding the worker. An
// exception of `work` comes back to the caller.
template <typename Work>
asio::awaitable<void> run_blocking(CloudIoRuntime& runtime, Work work) {
  co_await asio::co_spawn(
      runtime.blocking_pool(),
      [work = std::move(work)]() mutable -> asio::awaitable<void> {
        work();
        co_return;
      },
      asio::use_awaitable);
}

// Where one connection goes and what it says, checked before anything is opened.
struct SocketRequest {
  bool tls = false;
  std::string host;  // as in the URL, brackets of an IPv6 address included
  std::string port;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
};

Result<SocketRequest> socket_request(const CloudContext& context) {
  const std::string url = realtime_socket_url(context.pos_api_base_url, context.branch_id);
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return fail("invalid socket url: " + parsed.error().message());
  SocketRequest request;
  const std::string scheme(parsed->scheme());
  if (scheme != "ws" && scheme != "wss") return fail("invalid socket url: URL scheme not supported: " + scheme);
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return fail("invalid socket url: no host in " + url);
  request.tls = scheme == "wss";
  // The bearer never travels in the clear: a plain socket is for a cloud on this machine only.
  if (!request.tls && !check_cloud_url("http" + url.substr(2)).ok()) {
    return fail("invalid socket url: a plain socket is only allowed to a loopback host: " + url);
  }
  request.host = std::string(parsed->encoded_host());
  request.port = parsed->has_port() ? std::string(parsed->port()) : (request.tls ? "443" : "80");
  request.target = std::string(parsed->encoded_path());
  if (request.target.empty()) request.target = "/";
  if (parsed->has_query()) request.target += "?" + std::string(parsed->encoded_query());

  const std::string authorization = "Bearer " + context.sync_bearer;
  if (!valid_header_value(authorization)) {
    return fail("invalid sync token header: the value holds a control character");
  }
  request.headers.emplace_back("Authorization", authorization);
  if (valid_header_value(context.register_id)) request.headers.emplace_back("x-pos-terminal-id", context.register_id);
  request.headers.emplace_back("x-app-runtime", "desktop");
  request.headers.emplace_back("x-pos-platform", "windows");
  request.headers.emplace_back("x-pos-app-version", "0.1.0");
  return request;
}

// How an open connection ended: nothing, or the error text the pass logs.
struct ConnectionEnd {
  bool decided = false;
  std::optional<std::string> error;

  void decide(std::optional<std::string> text) {
    if (decided) return;
    decided = true;
    error = std::move(text);
  }
};

void start_notice_handler(CloudIoRuntime& runtime, const ApiState& state, bool refresh_settings) {
  // Each notice has its own blocking task; reading goes on at once.
  asio::co_spawn(
      runtime.blocking_pool(),
      [state, refresh_settings]() -> asio::awaitable<void> {
        handle_realtime_sync_message(state, refresh_settings);
        co_return;
      },
      [](std::exception_ptr) {});
}

// Reads frames until the connection ends; the first end decides the outcome.
template <typename Ws>
asio::awaitable<void> read_frames(Ws& ws, ConnectionEnd& end, const ApiState& state, CloudIoRuntime& runtime) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code error;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
    if (error == websocket::error::closed || error == asio::error::eof || error == beast::http::error::end_of_stream) {
      end.decide(std::nullopt);
      co_return;
    }
    if (error) {
      end.decide("socket read error: " + error.message());
      co_return;
    }
    if (ws.got_text()) {
      std::string text = beast::buffers_to_string(buffer.data());
      if (std::optional<bool> refresh = realtime_notice_refreshes_settings(text)) {
        start_notice_handler(runtime, state, *refresh);
      }
    }
    buffer.consume(buffer.size());
  }
}

// Holds an open connection: pings, looks for the exit, and reads, until one of them ends it.
template <typename Ws>
asio::awaitable<std::optional<std::string>> hold_connection(Ws& ws, const ApiState& state, CloudIoRuntime& runtime) {
  const RealtimeSocketOptions& options = state.sync->realtime;
  auto executor = co_await asio::this_coro::executor;
  ConnectionEnd end;
  asio::steady_timer wake(executor);
  asio::steady_timer reader_done(executor, asio::steady_timer::time_point::max());
  bool reading = true;
  asio::co_spawn(
      executor,
      [&]() -> asio::awaitable<void> {
        co_await read_frames(ws, end, state, runtime);
        reading = false;
        wake.cancel();
        reader_done.cancel();
      },
      asio::detached);

  using Clock = asio::steady_timer::clock_type;
  Clock::time_point next_ping = Clock::now();
  Clock::time_point next_tick = Clock::now() + options.settings.shutdown_tick;
  while (!end.decided) {
    beast::error_code error;
    if (Clock::now() >= next_ping) {
      ws.text(true);
      co_await ws.async_write(asio::buffer(kPingText), asio::redirect_error(asio::use_awaitable, error));
      if (error) end.decide(std::nullopt);
      next_ping = Clock::now() + options.settings.ping_period;
      continue;
    }
    if (Clock::now() >= next_tick) {
      if (shutdown_asked(options)) {
        end.decide(std::nullopt);
        co_await ws.async_close(websocket::close_reason(), asio::redirect_error(asio::use_awaitable, error));
        // The cloud's answering close ends the read; one more tick is all it gets.
        if (!error && reading) {
          wake.expires_after(options.settings.shutdown_tick);
          co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
        }
        break;
      }
      next_tick = Clock::now() + options.settings.shutdown_tick;
      continue;
    }
    wake.expires_at(std::min(next_ping, next_tick));
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
  // The reader holds references into this frame: end its read and wait for it.
  beast::error_code ignored;
  beast::get_lowest_layer(ws).close(ignored);
  while (reading) co_await reader_done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return end.error;
}

template <typename Ws>
void decorate_handshake(Ws& ws, const SocketRequest& request) {
  ws.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& message) {
    for (const auto& [name, value] : headers) message.insert(name, value);
  }));
}

// On a connected stream (plain or TLS): the WebSocket upgrade, then the connection held.
template <typename Ws>
asio::awaitable<std::optional<std::string>> upgrade_and_hold(Ws& ws, const SocketRequest& request,
                                                             const std::string& host_header,
                                                             const ApiState& state, CloudIoRuntime& runtime) {
  beast::error_code error;
  decorate_handshake(ws, request);
  co_await ws.async_handshake(host_header, request.target, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return "connect failed: " + error.message();
  state.sync->realtime_socket_connected.store(true);
  append_log_line(state.data_dir, "INFO", "sync", "realtime socket connected");
  co_return co_await hold_connection(ws, state, runtime);
}

// One connection: open it, hold it, and say how it ended.
asio::awaitable<std::optional<std::string>> run_connection(const ApiState& state, const CloudContext& context,
                                                           CloudIoRuntime& runtime) {
  Result<SocketRequest> built = socket_request(context);
  if (!built.ok()) co_return built.error().message;
  const SocketRequest& request = *built;
  auto executor = co_await asio::this_coro::executor;
  const std::string host_header = request.host + ":" + request.port;
  std::string name = request.host;
  if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);

  beast::error_code error;
  tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(name, request.port, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return "connect failed: " + error.message();

  if (!request.tls) {
    websocket::stream<tcp::socket> ws(executor);
    co_await asio::async_connect(ws.next_layer(), endpoints, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return "connect failed: " + error.message();
    co_return co_await upgrade_and_hold(ws, request, host_header, state, runtime);
  }

  ensure_tls_provider();
  asio::ssl::context tls(asio::ssl::context::tls_client);
  if (Status trusted = apply_cloud_trust(tls.native_handle()); !trusted.ok()) {
    co_return "connect failed: " + trusted.error().message;
  }
  websocket::stream<asio::ssl::stream<tcp::socket>> ws(executor, tls);
  // Names the host for SNI and checks the certificate against it.
  if (Status named = verify_cloud_host(ws.next_layer().native_handle(), request.host); !named.ok()) {
    co_return "connect failed: " + named.error().message;
  }
  co_await asio::async_connect(beast::get_lowest_layer(ws), endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return "connect failed: " + error.message();
  co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return "connect failed: " + error.message();
  co_return co_await upgrade_and_hold(ws, request, host_header, state, runtime);
}

// The context of a pass, or nothing when there is none or its blocking task failed.
asio::awaitable<std::optional<CloudContext>> pass_context(const ApiState& state, CloudIoRuntime& runtime) {
  try {
    co_await run_blocking(runtime, [&state] { (void)activate_cloud_sync_key(state); });
  } catch (...) {
    // The key may be missing or stale; the context below decides whether the pass connects.
  }
  std::optional<CloudContext> context;
  const auto& build = state.sync->steps.build_cloud_context;
  if (!build) co_return context;
  try {
    co_await run_blocking(runtime, [&state, &build, &context] {
      Result<CloudContext> built = build(state);
      if (built.ok()) context = std::move(built).value();
    });
  } catch (...) {
    context.reset();
  }
  co_return context;
}

}  // namespace

std::string realtime_socket_url(std::string_view base, std::string_view branch_id) {
  std::string url = sync_endpoint_url(base, "socket");
  if (url.starts_with("https://")) {
    url = "wss://" + url.substr(8);
  } else if (url.starts_with("http://")) {
    url = "ws://" + url.substr(7);
  }
  return url + "?branchId=" + percent_encode(branch_id);
}

asio::awaitable<void> sleep_unless_shutdown(milliseconds duration, const RealtimeSocketOptions& options) {
  milliseconds elapsed{0};
  while (elapsed < duration) {
    if (shutdown_asked(options)) co_return;
    milliseconds slice = std::min(options.settings.wait_slice, duration - elapsed);
    if (slice <= milliseconds{0}) slice = duration - elapsed;
    if (options.sleeper) {
      co_await options.sleeper(slice);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, slice);
      beast::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    elapsed += slice;
  }
}

std::optional<bool> realtime_notice_refreshes_settings(std::string_view text) {
  Json notice = Json::parse(text, nullptr, false);
  if (notice.is_discarded() || !notice.is_object()) return std::nullopt;
  auto type = notice.find("type");
  if (type == notice.end() || !type->is_string() || type->get_ref<const std::string&>() != "sync") return std::nullopt;
  auto kinds = notice.find("entityTypes");
  if (kinds == notice.end() || !kinds->is_array()) return false;
  return std::any_of(kinds->begin(), kinds->end(),
                     [](const Json& kind) { return kind.is_string() && kind.get_ref<const std::string&>() == "tenantSetting"; });
}

void handle_realtime_sync_message(const ApiState& state, bool refresh_settings) {
  if (!state.sync) return;
  const SyncRuntime& sync = *state.sync;
  if (refresh_settings) {
    if (sync.steps.refresh_governed_settings) sync.steps.refresh_governed_settings(state);
    return;
  }
  const RealtimeSocketOptions& options = sync.realtime;
  int64_t now = options.now_unix_ms ? std::max<int64_t>(options.now_unix_ms(), 0) : now_unix_ms();
  sync.fast_poll_deadline.store(now + options.settings.fast_poll_window.count());
  SyncBusyClaim claim(sync);
  if (!claim.held()) return;  // another pull is under way
  (void)run_pull_step(state);
}

asio::awaitable<void> run_realtime_socket(ApiState state, CloudIoRuntime& runtime) {
  if (!state.sync) co_return;
  const SyncRuntime& sync = *state.sync;
  const RealtimeSocketOptions& options = sync.realtime;
  milliseconds delay = options.settings.first_backoff;
  for (;;) {
    if (shutdown_asked(options)) co_return;
    std::optional<CloudContext> context = co_await pass_context(state, runtime);
    if (!context || !usable_bearer(context->sync_bearer)) {
      co_await sleep_unless_shutdown(options.settings.credential_wait, options);
      continue;
    }
    std::optional<std::string> error = co_await run_connection(state, *context, runtime);
    if (error) {
      append_log_line(state.data_dir, "INFO", "sync", "realtime socket disconnected: " + *error);
    } else {
      delay = options.settings.first_backoff;
    }
    sync.realtime_socket_connected.store(false);
    if (shutdown_asked(options)) co_return;
    co_await sleep_unless_shutdown(delay, options);
    delay = std::min(delay * 2, options.settings.max_backoff);
  }
}

void start_realtime_socket_once(const ApiState& state, const CloudIoRuntimeSource& runtime_source) {
  if (!state.sync) return;
  const SyncRuntime& sync = *state.sync;
  if (sync.realtime_socket_started.exchange(true)) return;
  Result<CloudIoRuntime*> runtime = runtime_source();
  if (!runtime.ok()) {
    sync.realtime_socket_started.store(false);  // a later status request tries again
    return;
  }
  std::shared_ptr<std::atomic<bool>> finished = register_background_task();
  asio::co_spawn((*runtime)->executor(), run_realtime_socket(state, **runtime),
                 [finished](std::exception_ptr) { finished->store(true); });
}

}  // namespace pos
