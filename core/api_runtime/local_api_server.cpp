#include "core/api_runtime/local_api_server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/api_runtime/blocking_pool.h"
#include "core/api_runtime/port_binding.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/app/file_log.h"
#include "core/cloud/cloud_io.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/tenant_scope.h"
#include "platform/app_paths.h"
#include "platform/random.h"

namespace pos {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr int kBindAttempts = 6;
constexpr std::chrono::milliseconds kBlockingKeepAlive{10'000};
// I/O threads: one runs a handler itself while the other keeps every connection's reads and
// writes going; more handlers at once go to the blocking pool. Each readiness the loop sees wakes
// another of its waiting threads, often on another CPU, and a request handled on a cold CPU costs
// more: a loop of one thread per CPU answered a bare request about 20 microseconds slower on an
// idle eight-CPU till than a loop of two.
constexpr unsigned kIoThreads = 2;
// Headers beyond this are refused; a till request carries a handful of short headers.
constexpr uint32_t kHeaderLimitBytes = 64 * 1024;
// After refusing a body, what the client still sends is read and dropped (up to this much and
// this long) so that it receives the answer instead of a connection reset.
constexpr size_t kDrainLimitBytes = 16 * 1024 * 1024;
constexpr std::chrono::seconds kDrainTimeout{5};

std::atomic<uint16_t> api_bound_port{0};

// Bytes asked for by the first read of a kept-alive connection's next request.
constexpr size_t kFirstReadBytes = 4 * 1024;
// Descriptors kept free of sessions for the store's files and connections, the logs, the
// listening socket and the I/O machinery.
constexpr rlim_t kReservedDescriptors = 32;

class Session;

struct ServerRuntime {
  // Declared before the I/O context: sessions still queued there when it goes count down on
  // destruction.
  ServerLimits limits;
  std::atomic<size_t> open_sessions{0};
  // Sessions that wait for a request to begin or for its header, oldest first; the first to go
  // when a new connection finds the server full.
  std::mutex waiting_mutex;
  std::list<std::weak_ptr<Session>> waiting;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  BlockingPool pool{kMaxBlockingThreads, kBlockingKeepAlive};
  // Handlers running on I/O threads, and how many may: one fewer than the I/O threads, so that one
  // always stays free for the reads and writes of every other connection.
  std::atomic<unsigned> inline_handlers{0};
  std::atomic<unsigned> inline_limit{0};
  ApiState state;
  std::thread server_thread;
  std::atomic<bool> stopping{false};
};

// True when the calling I/O thread may run a handler itself; release_inline_handler follows.
bool claim_inline_handler(ServerRuntime& runtime) {
  unsigned running = runtime.inline_handlers.load();
  while (running < runtime.inline_limit.load()) {
    if (runtime.inline_handlers.compare_exchange_weak(running, running + 1)) return true;
  }
  return false;
}

void release_inline_handler(ServerRuntime& runtime) { runtime.inline_handlers.fetch_sub(1); }

// The sessions the process's descriptor limit leaves room for, within the configured cap.
size_t session_cap(const ServerLimits& limits) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return limits.max_sessions;
  }
  rlim_t room = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors
                                                          : limit.rlim_cur / 2;
  return std::min<size_t>(limits.max_sessions, std::max<rlim_t>(room, 1));
}

std::mutex runtime_mutex;
ServerRuntime* running_runtime = nullptr;  // deliberately leaked unless stopped; see start

std::optional<std::string> header_value(const http::request_header<>& header, http::field field) {
  auto found = header.find(field);
  if (found == header.end()) return std::nullopt;
  return std::string(found->value());
}

// True when the client has closed or reset the connection: a read would give end of stream or
// an error. Data waiting (a pipelined request) means it is still there. Consumes nothing.
bool peer_has_closed(int fd) {
  char byte = 0;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n == 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

class Session : public std::enable_shared_from_this<Session> {
  using Clock = asio::steady_timer::clock_type;

 public:
  Session(tcp::socket socket, ServerRuntime& runtime)
      : stream_(std::move(socket)), runtime_(runtime), deadline_(stream_.get_executor()) {
    runtime_.open_sessions.fetch_add(1);
  }
  ~Session() {
    {
      std::lock_guard lock(runtime_.waiting_mutex);
      if (listed_) runtime_.waiting.erase(place_);
    }
    runtime_.open_sessions.fetch_sub(1);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    // Every read and write of the session is asynchronous except the answer's first attempt
    // (write), which must not wait for the socket: set once here, as each change costs a call.
    beast::error_code ignored;
    stream_.socket().non_blocking(true, ignored);
    mark_waiting();
    arm_deadline(runtime_.limits.header_timeout);
    read_header();
  }

  // Closes the session that has waited longest for a request (or its header) to arrive; false
  // when none waits. Its pending read ends and the session goes with it.
  static bool close_longest_waiting(ServerRuntime& runtime) {
    std::shared_ptr<Session> oldest;
    {
      std::lock_guard lock(runtime.waiting_mutex);
      while (!runtime.waiting.empty() && !oldest) {
        oldest = runtime.waiting.front().lock();
        runtime.waiting.pop_front();
        if (oldest) oldest->listed_ = false;
      }
    }
    if (!oldest) return false;
    asio::post(oldest->stream_.get_executor(), [oldest] {
      if (oldest->waiting_.exchange(false)) oldest->close();
    });
    return true;
  }

 private:
  void mark_waiting() {
    std::lock_guard lock(runtime_.waiting_mutex);
    if (listed_) runtime_.waiting.erase(place_);
    place_ = runtime_.waiting.insert(runtime_.waiting.end(), weak_from_this());
    listed_ = true;
    waiting_.store(true);
  }

  void mark_busy() {
    waiting_.store(false);
    std::lock_guard lock(runtime_.waiting_mutex);
    if (listed_) runtime_.waiting.erase(place_);
    listed_ = false;
  }

  // Every read runs under a deadline; when it passes, the pending read is cancelled and its
  // completion sees timed_out_. Arming and disarming only move deadline_at_: the timer is set
  // again only when the new deadline comes before its wait ends, and a wait that ends before the
  // deadline waits on. So a kept-alive connection's requests reset no timer (each one would
  // wake the I/O loop and hand a cancelled wait to another thread).
  void arm_deadline(std::chrono::milliseconds after) {
    timed_out_ = false;
    deadline_at_ = Clock::now() + after;
    if (deadline_waiting_ && deadline_wait_end_ <= deadline_at_) return;
    wait_for_deadline();
  }

  void disarm_deadline() { deadline_at_ = Clock::time_point::max(); }

  // The generation keeps a wait that was replaced (or that ended just as it was replaced) from
  // acting for the newer one.
  void wait_for_deadline() {
    ++deadline_generation_;
    deadline_waiting_ = true;
    deadline_wait_end_ = deadline_at_;
    deadline_.expires_at(deadline_at_);
    deadline_.async_wait([self = shared_from_this(), generation = deadline_generation_](beast::error_code ec) {
      if (generation != self->deadline_generation_) return;
      self->deadline_waiting_ = false;
      if (ec || self->deadline_at_ == Clock::time_point::max()) return;
      if (Clock::now() < self->deadline_at_) return self->wait_for_deadline();
      self->timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }

  // A kept-alive connection waits up to the idle deadline for the next request to begin, then
  // the header deadline runs from its first byte.
  void await_next_request() {
    if (buffer_.size() > 0) {  // a pipelined request is already here
      arm_deadline(runtime_.limits.header_timeout);
      return read_header();
    }
    mark_waiting();
    arm_deadline(runtime_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->disarm_deadline();
                              // Idle past the deadline, closed or broken: nothing was asked, so
                              // nothing is answered.
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              if (self->parse_whole_buffered_request()) {
                                self->mark_busy();
                                return self->on_body({});
                              }
                              self->arm_deadline(self->runtime_.limits.header_timeout);
                              self->read_header();
                            });
  }

  // A request that arrived whole in one read (the usual case on a kept-alive connection) is
  // parsed straight from the buffer: Beast's reads would hand their completion to another turn
  // of the I/O loop, often on another thread, though nothing is left to read. Anything else (part
  // of a request, "Expect: 100-continue", a request the parser refuses) is left in the buffer and
  // goes the ordinary way, parsed again from its start. True when parser_ holds the request.
  bool parse_whole_buffered_request() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimitBytes);
    parser_->body_limit(kMaxRequestBodyBytes);
    parser_->eager(true);
    beast::error_code ec;
    asio::const_buffer rest = buffer_.data();
    size_t used = 0;
    while (!parser_->is_done()) {
      size_t n = parser_->put(rest, ec);
      if (ec || n == 0) break;
      rest += n;
      used += n;
    }
    if (ec || !parser_->is_done() ||
        parser_->get().find(http::field::expect) != parser_->get().end()) {
      parser_.reset();
      return false;
    }
    buffer_.consume(used);
    return true;
  }

  // A request that began and did not arrive in time gets 408 when it can still be written; a
  // connection that never sent a byte is only closed.
  void on_timeout() {
    bool began = buffer_.size() > 0 || (parser_ && parser_->got_some());
    if (!began) return close();
    // The client has stopped sending, so there is nothing to drain: close once it is written.
    close_after_write_ = true;
    refuse(request_timeout_response());
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimitBytes);
    parser_->body_limit(kMaxRequestBodyBytes);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    mark_busy();
    disarm_deadline();
    if (ec && timed_out_) return on_timeout();
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return close();
    if (ec == http::error::body_limit) return refuse(body_too_large_response());
    if (ec) {
      // A request line or header the parser cannot take; the connection cannot be trusted further.
      if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        return refuse(plain_status(ec == http::error::header_limit ? 431 : 400));
      }
      return close();
    }
    arm_deadline(runtime_.limits.body_timeout);
    auto expect = parser_->get().find(http::field::expect);
    if (expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code write_ec, size_t) {
                          if (write_ec && self->timed_out_) return self->on_timeout();
                          if (write_ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    disarm_deadline();
    if (ec && timed_out_) return on_timeout();
    if (ec == http::error::body_limit) return refuse(body_too_large_response());
    if (ec) return refuse(body_unreadable_response(ec.message()));

    http::request<http::string_body> message = parser_->release();
    keep_alive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    IncomingRequest incoming;
    incoming.method = std::string(message.method_string());
    incoming.target = std::string(message.target());
    incoming.host = header_value(message.base(), http::field::host);
    incoming.origin = header_value(message.base(), http::field::origin);
    incoming.authorization = header_value(message.base(), http::field::authorization);
    incoming.body = std::move(message.body());

    // Nothing closes the socket while the handler runs (no operation is pending on it), so the
    // descriptor stays this connection's.
    int fd = stream_.socket().native_handle();
    // A spare I/O thread runs the handler itself: handing it to the pool and the answer back
    // costs two thread wake-ups, more than most handlers take. While every spare I/O thread is in
    // a handler, the handler runs on the pool and its answer comes back to this connection's
    // strand, so the I/O threads keep serving other connections meanwhile.
    if (claim_inline_handler(runtime_)) {
      OutgoingResponse answer =
          serve_local_api_request(std::move(incoming), runtime_.state, [fd] { return peer_has_closed(fd); });
      release_inline_handler(runtime_);
      return write(std::move(answer), keep_alive_);
    }
    runtime_.pool.submit([self = shared_from_this(), incoming = std::move(incoming), fd]() mutable {
      OutgoingResponse answer =
          serve_local_api_request(std::move(incoming), self->runtime_.state, [fd] { return peer_has_closed(fd); });
      asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->write(std::move(answer), self->keep_alive_);
      });
    });
  }

  static OutgoingResponse plain_status(uint16_t status) {
    OutgoingResponse response;
    response.status = status;
    return response;
  }

  // Answers and closes: the rest of the request was never read, so the connection cannot carry
  // another one.
  void refuse(OutgoingResponse answer) {
    head_ = false;
    write(std::move(answer), false);
  }

  void write(OutgoingResponse answer, bool keep_alive) {
    auto response = std::make_shared<http::response<http::string_body>>();
    response->result(answer.status);
    response->version(11);
    for (auto& [name, value] : answer.headers) response->insert(name, value);
    // 1xx, 204 and 304 answers carry neither a body nor a length.
    bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodiless) {
      response->content_length(answer.body.size());
      if (!head_) response->body() = std::move(answer.body);
    }
    response->keep_alive(keep_alive);
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
    // Written at once while the socket takes it (an answer fits its send buffer as a rule): an
    // asynchronous write that completes at once still hands its completion to another turn of
    // the I/O loop. What the socket does not take goes on asynchronously from where it stopped.
    beast::error_code ec;
    while (!ec && !serializer->is_done()) http::write_some(stream_.socket(), *serializer, ec);
    if (!ec) return after_write(keep_alive);
    if (ec != asio::error::would_block && ec != asio::error::try_again) return close();
    // A client that stops reading its answer is dropped like one that stops sending.
    stream_.expires_after(runtime_.limits.body_timeout);
    http::async_write(stream_, *serializer,
                      [self = shared_from_this(), response, serializer, keep_alive](beast::error_code write_ec,
                                                                                    size_t) {
                        self->stream_.expires_never();
                        if (write_ec) return self->close();
                        self->after_write(keep_alive);
                      });
  }

  void after_write(bool keep_alive) {
    if (keep_alive && !runtime_.stopping.load()) return await_next_request();
    if (close_after_write_) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return close();
    }
    finish();
  }

  // Half-closes and drops whatever the client still sends, so that it reads the answer rather
  // than a reset; bounded in bytes and time.
  void finish() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTimeout);
    drain();
  }

  void drain() {
    if (drained_ >= kDrainLimitBytes) return close();
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->drained_ += n;
                              self->drain();
                            });
  }

  void close() {
    // The deadline's wait goes too, so the session ends now rather than when it would have fired.
    disarm_deadline();
    ++deadline_generation_;
    deadline_waiting_ = false;
    deadline_.cancel();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  ServerRuntime& runtime_;
  asio::steady_timer deadline_;
  uint64_t deadline_generation_ = 0;
  // When the current read times out (max while nothing is timed), whether the timer has a wait
  // pending, and when that wait ends.
  Clock::time_point deadline_at_ = Clock::time_point::max();
  bool deadline_waiting_ = false;
  Clock::time_point deadline_wait_end_;
  bool timed_out_ = false;
  bool close_after_write_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
  bool head_ = false;
  size_t drained_ = 0;
  std::array<char, 16 * 1024> drain_buffer_{};
  // Whether the session waits for a request to begin; its place in runtime_.waiting is guarded by
  // runtime_.waiting_mutex.
  std::atomic<bool> waiting_{false};
  bool listed_ = false;
  std::list<std::weak_ptr<Session>>::iterator place_;
};

// Failures that repeat at once while they last: re-arming straight away would spin.
bool is_resource_exhaustion(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory ||
         (ec.category() == asio::error::get_system_category() && ec.value() == ENFILE);
}

void accept_next(ServerRuntime& runtime);

// Waits between one and two backoff periods (spread, so that several tills do not retry in step).
void pause_accepting(ServerRuntime& runtime) {
  auto base = runtime.limits.accept_backoff;
  std::vector<uint8_t> noise = platform::random_bytes(4);
  uint32_t draw = (uint32_t{noise[0]} << 24) | (uint32_t{noise[1]} << 16) | (uint32_t{noise[2]} << 8) | noise[3];
  auto spread = std::chrono::milliseconds(draw % static_cast<uint64_t>(base.count() + 1));
  runtime.accept_pause.expires_after(base + spread);
  runtime.accept_pause.async_wait([&runtime](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !runtime.acceptor.is_open()) return;
    accept_next(runtime);
  });
}

void accept_next(ServerRuntime& runtime) {
  runtime.acceptor.async_accept(asio::make_strand(runtime.io), [&runtime](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !runtime.acceptor.is_open()) return;
    if (ec && is_resource_exhaustion(ec)) {
      // A waiting session gives its descriptor back for the connection still in the backlog.
      Session::close_longest_waiting(runtime);
      return pause_accepting(runtime);
    }
    if (!ec) {
      // Full: the session that has waited longest for a request makes room; when every session
      // is busy, the new connection is closed at once, so it costs no descriptor and the client
      // learns at once.
      if (runtime.open_sessions.load() < session_cap(runtime.limits) ||
          Session::close_longest_waiting(runtime)) {
        std::make_shared<Session>(std::move(socket), runtime)->start();
      } else {
        beast::error_code ignored;
        socket.close(ignored);
      }
    }
    // Any other failed accept drops that one connection only.
    accept_next(runtime);
  });
}

void run_api_server(ServerRuntime& runtime) {
  accept_next(runtime);
  const unsigned worker_count = kIoThreads;
  std::vector<std::thread> workers;
  std::string failure;
  std::mutex failure_mutex;
  auto serve = [&] {
    // Handlers run here too; a cloud call from one gets a thread of its own, as on the pool.
    mark_thread_as_runtime_thread();
    try {
      runtime.io.run();
    } catch (const std::exception& error) {
      std::lock_guard lock(failure_mutex);
      if (failure.empty()) failure = error.what();
      runtime.io.stop();
    }
  };
  for (unsigned i = 1; i < worker_count; ++i) {
    try {
      workers.emplace_back(serve);
    } catch (const std::system_error&) {
      break;  // serve with the threads that could be started
    }
  }
  runtime.inline_limit.store(static_cast<unsigned>(workers.size()));
  serve();
  for (std::thread& worker : workers) worker.join();
  if (!failure.empty() && !runtime.stopping.load() && runtime.state.log) {
    runtime.state.log("[native-api] HTTP server stopped with an error: " + failure);
  }
}

std::filesystem::path resolve_resource_dir() {
  std::filesystem::path dir = platform::resource_dir();
  if (!dir.empty()) return dir;
  std::error_code ec;
  dir = std::filesystem::current_path(ec);
  if (!ec && !dir.empty()) return dir;
  return platform::temp_dir();
}

void apply_ms_setting(const char* name, std::chrono::milliseconds& target) {
  if (auto value = lookup_positive_env_number(name)) target = std::chrono::milliseconds(static_cast<int64_t>(*value));
}

}  // namespace

ServerLimits server_limits_from_settings() {
  ServerLimits limits;
  apply_ms_setting("POS_API_HEADER_TIMEOUT_MS", limits.header_timeout);
  apply_ms_setting("POS_API_BODY_TIMEOUT_MS", limits.body_timeout);
  apply_ms_setting("POS_API_IDLE_TIMEOUT_MS", limits.idle_timeout);
  apply_ms_setting("POS_API_ACCEPT_BACKOFF_MS", limits.accept_backoff);
  if (auto value = lookup_positive_env_number("POS_API_MAX_SESSIONS")) limits.max_sessions = static_cast<size_t>(*value);
  return limits;
}

Status start_local_api(uint16_t port, int64_t industry_code, std::vector<std::string> route_prefixes,
                       ApiLogCallback log, ApiDispatch dispatch, ServerLimits limits, SaleServices sale,
                       std::shared_ptr<const SyncRuntime> sync) {
  std::lock_guard lock(runtime_mutex);
  if (running_runtime != nullptr || api_bound_port.load() != 0) {
    return fail("The embedded Native API is already running.");
  }
  std::filesystem::path resource_dir = resolve_resource_dir();
  std::optional<std::filesystem::path> app_data_dir = platform::application_data_dir();
  if (!app_data_dir) return fail("no app data dir");
  std::filesystem::path data_dir = resolve_tenant_scope_dir(*app_data_dir, industry_code);
  init_log_base_dir(*app_data_dir);

  std::unique_ptr<ServerRuntime> runtime;
  try {
    runtime = std::make_unique<ServerRuntime>();
  } catch (const std::exception& error) {
    return fail(std::string("Failed to start embedded Native API runtime: ") + error.what());
  }
  runtime->state.data_dir = std::move(data_dir);
  runtime->state.resource_dir = std::move(resource_dir);
  runtime->state.industry_code = static_cast<uint8_t>(industry_code < 0 || industry_code > 255 ? 1 : industry_code);
  runtime->state.route_prefixes = std::move(route_prefixes);
  runtime->state.log = std::move(log);
  runtime->state.dispatch = std::move(dispatch);
  runtime->state.sale = std::move(sale);
  runtime->state.sync = std::move(sync);
  runtime->limits = limits;

  if (std::optional<PortBindFailure> failed = bind_first_free_port(
          runtime->acceptor, asio::ip::make_address_v4("127.0.0.1"), port, kBindAttempts)) {
    return fail("Failed to bind embedded Native API on 127.0.0.1:" + std::to_string(failed->endpoint.port()) + ": " +
                failed->error.message());
  }

  beast::error_code ec;
  uint16_t actual_port = runtime->acceptor.local_endpoint(ec).port();
  api_bound_port.store(actual_port);
  if (runtime->state.log) {
    runtime->state.log("[native-api] starting embedded Native-only API at http://127.0.0.1:" +
                       std::to_string(actual_port));
  }
  ServerRuntime* started = runtime.release();
  try {
    started->server_thread = std::thread([started] { run_api_server(*started); });
  } catch (const std::system_error& error) {
    // The socket is bound and announced; a till without its API thread cannot work at all.
    log_error("app", std::string("[native-api] cannot start the server thread: ") + error.what());
    std::abort();
  }
  // The runtime lives until stop_local_api or the end of the process: requests may arrive at any
  // moment before exit, so it is never torn down behind them.
  running_runtime = started;
  return {};
}

uint16_t bound_api_port() { return api_bound_port.load(); }

Result<std::filesystem::path> industry_scope_dir(int64_t industry_code) {
  std::optional<std::filesystem::path> app_data_dir = platform::application_data_dir();
  if (!app_data_dir) return fail("no app data dir");
  return resolve_tenant_scope_dir(*app_data_dir, industry_code);
}

void stop_local_api() {
  std::lock_guard lock(runtime_mutex);
  ServerRuntime* runtime = running_runtime;
  if (runtime == nullptr) return;
  runtime->stopping.store(true);
  runtime->io.stop();
  if (runtime->server_thread.joinable()) runtime->server_thread.join();
  beast::error_code ignored;
  runtime->acceptor.close(ignored);
  // Handlers already started run to their end; their answers are then dropped with the
  // connections.
  runtime->pool.shutdown();
  delete runtime;
  running_runtime = nullptr;
  // The port is free again, and a later start in this process binds afresh.
  api_bound_port.store(0);
}

}  // namespace pos
