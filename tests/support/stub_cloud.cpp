/*
 * Runs an HTTP or HTTPS server on one worker thread and answers from scripts the test sets. The
 * constructor binds, makes the certificates and starts the thread; accept_loop then spawns a
 * session per connection, which goes through serve and, after an accepted upgrade, serve_socket.
 * Scripts, recorded requests and received frames are shared with the test's thread under one
 * mutex. Frames to send are posted to the io_context instead, so the queue they wait in is touched
 * by the worker alone.
 */
#include "tests/support/stub_cloud.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pos::testing_support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Makes an OpenSSL free function into a deleter type, so keys and certificates are also released
// when check throws halfway through the setup.
template <typename T, void (*Free)(T*)>
struct OsslDeleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;

// Turns a failed setup step into an exception that leaves the StubCloud constructor before the
// worker thread exists.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("stub cloud: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Takes `value` in OpenSSL's configuration syntax. The context names issuer and subject because
// values such as "hash" and "keyid" are computed from those certificates, so the subject's public
// key must already be set.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "certificate extension");
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer` (itself when none).
CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, long serial) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until 24 hours after now, so a small clock difference does not
  // make the certificate look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-issued certificate takes its own subject as issuer, which is why the common name has to
  // be added before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

// Has to come after the last extension, because the signature covers them. X509_sign returns the
// signature's size, or 0 on failure.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied into the string before the BIO
  // is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Unpacks a whole gzip body; a truncated or damaged one gives an empty string rather than the part
// that could be read.
std::string inflate_gzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // Only the filled part of the chunk is kept: 40,000 unpacked bytes arrive as 16,384, 16,384
    // and 7,232. Input that ends early makes inflate return an error instead of Z_OK, which ends
    // the loop.
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, hence the cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Compares exactly, which works because serve stores the names in lower case. The pointer refers
// into this request and is valid only as long as it is.
const std::string* StubRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// What the worker's coroutines and the test's calls share. `io` stands before the acceptor because
// the acceptor is built on it and must be destroyed first.
struct StubCloud::State {
  StubCloudOptions options;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::filesystem::path ca_file;
  uint16_t port = 0;
  std::thread worker;

  // Guards the scripts, requests, socket paths and received frames; the two counters are atomic
  // and are read without it.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, StubReplyFunction> replies;
  StubReplyFunction unmatched;
  std::map<std::pair<std::string, std::string>, std::deque<StubReply>> sequences;
  std::vector<StubRequest> requests;
  std::atomic<size_t> connections{0};
  std::map<std::string, bool> socket_paths;  // path -> accepting
  std::vector<StubSocketFrame> socket_frames;
  std::atomic<size_t> sockets{0};
  // Touched only on the stub's thread: frames waiting for a socket, and the open socket's wake-up.
  std::deque<StubSocketFrame> outgoing;
  asio::steady_timer* outgoing_wake = nullptr;

  void record_frame(std::string kind, std::string payload) {
    std::lock_guard lock(mutex);
    socket_frames.push_back({std::move(kind), std::move(payload)});
  }

  bool accepts_socket(const http::request<http::string_body>& request) {
    if (!websocket::is_upgrade(request)) return false;
    std::string target(request.target());
    std::lock_guard lock(mutex);
    // Looks up the path without its query: "/live?since=5" is found as "/live", and a target with
    // no '?' is used whole. A path set to false falls through to the scripted replies.
    auto found = socket_paths.find(target.substr(0, target.find('?')));
    return found != socket_paths.end() && found->second;
  }

  // Reads for as long as the connection lasts, since Beast handles pongs and closes only inside a
  // read. The shared pointers keep the stream, flag and timer alive until both this coroutine and
  // the writing one in serve_socket are done.
  template <typename Ws>
  asio::awaitable<void> read_socket(std::shared_ptr<Ws> ws, std::shared_ptr<bool> open,
                                    std::shared_ptr<asio::steady_timer> wake) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::beast::error_code error;
      co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        // Only a finished close handshake is recorded; a connection that just drops ends the loop
        // without a "close" frame.
        if (error == websocket::error::closed) {
          const auto& reason = ws->reason();
          record_frame("close", reason.code == websocket::close_code::none ? "" : std::to_string(reason.code));
        }
        break;
      }
      record_frame(ws->got_text() ? "text" : "binary", boost::beast::buffers_to_string(buffer.data()));
      // async_read appends to the buffer, so without this the next message would be recorded with
      // this one in front of it.
      buffer.consume(buffer.size());
    }
    *open = false;
    // The writer may be asleep on an empty queue and would not notice the cleared flag without
    // this wake-up.
    wake->cancel();
  }

  // Writes queued frames while read_socket reads the same stream. `Next` is the bare TCP socket or
  // the TLS stream, whichever the session used for HTTP.
  template <typename Next>
  asio::awaitable<void> serve_socket(Next next, http::request<http::string_body> upgrade) {
    auto ws = std::make_shared<websocket::stream<Next>>(std::move(next));
    ws->control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
      // Beast also calls this for pings and closes; closes are left to read_socket, which has the
      // status code.
      if (kind == websocket::frame_type::pong) record_frame("pong", std::string(payload));
    });
    // serve has already taken the handshake off the connection, so it is passed in rather than
    // read again.
    co_await ws->async_accept(upgrade, asio::use_awaitable);
    ++sockets;
    auto executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<asio::steady_timer>(executor);
    auto open = std::make_shared<bool>(true);
    outgoing_wake = wake.get();
    asio::co_spawn(executor, read_socket(ws, open, wake), asio::detached);
    while (*open) {
      if (outgoing.empty()) {
        // The timer serves as a signal: it does not expire by itself and only a cancel ends the
        // wait. A push by socket_send runs on this same thread, so it cannot slip in between the
        // test of the queue and the wait.
        wake->expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      StubSocketFrame frame = std::move(outgoing.front());
      outgoing.pop_front();
      boost::system::error_code error;
      // A failed write is stored here rather than thrown; the loop then ends when read_socket
      // meets the broken connection and clears the flag.
      auto token = asio::redirect_error(asio::use_awaitable, error);
      if (frame.kind == "text" || frame.kind == "binary") {
        ws->text(frame.kind == "text");
        co_await ws->async_write(asio::buffer(frame.payload), token);
      } else if (frame.kind == "ping") {
        co_await ws->async_ping(websocket::ping_data(frame.payload.c_str()), token);
      } else if (frame.kind == "close") {
        co_await ws->async_close(websocket::close_code::normal, token);
      } else if (frame.kind == "break") {
        static const unsigned char reserved_opcode[] = {0x83, 0x00};
        // Goes to the layer below the WebSocket stream, since Beast has no call that sends a
        // reserved opcode.
        co_await asio::async_write(ws->next_layer(), asio::buffer(reserved_opcode), token);
      }
    }
    // A socket opened later may have put its own timer here, and that one must stay.
    if (outgoing_wake == wake.get()) outgoing_wake = nullptr;
  }

  // Makes a self-signed CA and a leaf signed by it. The server gets only the leaf and its key, and
  // a client learns to accept them from the CA file. The port must be known by now because it is
  // part of that file's name.
  void make_certificates(const std::filesystem::path& folder) {
    KeyPtr ca_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), "Stub Cloud Test CA", nullptr, 1);
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), ca_key.get());

    KeyPtr leaf_key = make_key();
    const std::string host = options.leaf_host.empty() ? options.bind_address : options.leaf_host;
    CertPtr leaf = make_cert(leaf_key.get(), host.c_str(), ca.get(), 2);
    const std::string alt = options.leaf_host.empty() ? "IP:" + options.bind_address : "DNS:" + options.leaf_host;
    add_extension(leaf.get(), ca.get(), NID_subject_alt_name, alt.c_str());
    add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Copied from the CA's subject key identifier, so the CA must have that extension first.
    add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    sign(leaf.get(), ca_key.get());

    // The TLS context takes its own references, so the leaf and its key may be freed when this
    // method returns.
    check(SSL_CTX_use_certificate(tls.native_handle(), leaf.get()) == 1, "leaf certificate");
    check(SSL_CTX_use_PrivateKey(tls.native_handle(), leaf_key.get()) == 1, "leaf key");
    std::filesystem::create_directories(folder);
    ca_file = folder / ("stub-cloud-ca-" + std::to_string(port) + ".pem");
    FILE* out = std::fopen(ca_file.c_str(), "w");
    check(out != nullptr, "CA file");
    const std::string pem = pem_of(ca.get());
    std::fwrite(pem.data(), 1, pem.size(), out);
    std::fclose(out);
  }

  // Looks for a queued sequence first, then a script, then the unmatched function, and answers 404
  // when none is set.
  StubReply reply_for(const StubRequest& request) {
    std::string path = request.target.substr(0, request.target.find('?'));
    StubReplyFunction reply;
    {
      std::lock_guard lock(mutex);
      if (auto queued = sequences.find({request.method, path}); queued != sequences.end() && !queued->second.empty()) {
        StubReply next = queued->second.front();
        // The last reply stays in the queue: after A, B, C the requests get A, B, C, C and so on.
        // An empty sequence is passed over in favour of the script.
        if (queued->second.size() > 1) queued->second.pop_front();
        return next;
      }
      auto found = replies.find({request.method, path});
      reply = found != replies.end() ? found->second : unmatched;
    }
    // Called on a copy after the lock is released, so a reply function may itself call requests()
    // or script().
    if (reply) return reply(request);
    StubReply missing;
    missing.status = 404;
    missing.body = R"({"error":"not_found"})";
    return missing;
  }

  // Answers requests until the client goes or asks for an accepted WebSocket upgrade.
  template <typename Stream>
  asio::awaitable<std::optional<http::request<http::string_body>>> serve(Stream& stream) {
    // Kept across requests, because one read can take in the start of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit to 67,108,864 bytes; a larger body makes the read throw and
      // ends the session.
      parser.body_limit(64 * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      const auto& request = parser.get();
      StubRequest seen;
      seen.method = std::string(request.method_string());
      seen.target = std::string(request.target());
      for (const auto& field : request) seen.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
      seen.body = request.body();
      const std::string* encoding = seen.header("content-encoding");
      seen.inflated_body = encoding != nullptr && *encoding == "gzip" ? inflate_gzip(seen.body) : seen.body;
      {
        // Recorded before the reply is chosen, so a reply function that calls requests() finds its
        // own request there, and the test can see a request whose answer is still delayed.
        std::lock_guard lock(mutex);
        requests.push_back(seen);
      }
      if (accepts_socket(request)) co_return parser.release();
      StubReply reply = reply_for(seen);
      // Returning lets the session end, and destroying its socket closes the connection.
      if (reply.close_without_answer) co_return std::nullopt;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      if (reply.delay_before_head.count() > 0) {
        timer.expires_after(reply.delay_before_head);
        co_await timer.async_wait(asio::use_awaitable);
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      // Added to every reply from the real body size, so scripted headers should not bring their
      // own.
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      if (reply.silent_after_head) {
        co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
        // Holds the connection open so that the client's own timeout has to end the exchange; the
        // destructor stops the io_context without waiting for this.
        timer.expires_after(std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
        co_return std::nullopt;
      }
      if (reply.trickle_interval.count() == 0) {
        head += reply.body;
        co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
        // The connection stays open for the client's next request.
        continue;
      }
      co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
      for (char byte : reply.body) {
        // The wait comes before each byte, the first included: 5 bytes at 100 ms take at least 500
        // ms.
        timer.expires_after(reply.trickle_interval);
        co_await timer.async_wait(asio::use_awaitable);
        co_await asio::async_write(stream, asio::buffer(&byte, 1), asio::use_awaitable);
      }
    }
  }

  // Owns the connection from accept to end. The socket or TLS stream is moved into serve_socket
  // after an upgrade, so it must not be used here afterwards.
  asio::awaitable<void> session(tcp::socket socket) {
    try {
      if (!options.tls) {
        auto upgrade = co_await serve(socket);
        if (upgrade) co_await serve_socket(std::move(socket), std::move(*upgrade));
        co_return;
      }
      asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      auto upgrade = co_await serve(stream);
      if (upgrade) co_await serve_socket(std::move(stream), std::move(*upgrade));
    } catch (const std::exception&) {
      // The client went away or refused the certificate: the session ends.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Counted before the TLS handshake, so a client that refuses the certificate still counts as
      // a connection.
      ++connections;
      // Detached, so a delayed or silent reply does not keep other clients from being accepted.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

StubCloud::StubCloud(const std::filesystem::path& folder, StubCloudOptions options)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.options = std::move(options);
  tcp::endpoint endpoint(asio::ip::make_address(state.options.bind_address), state.options.port);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.bind(endpoint);
  state.acceptor.listen();
  // With port 0 the system picks one at bind, so the real number is read back before the
  // certificates need it for the file name.
  state.port = state.acceptor.local_endpoint().port();
  state.make_certificates(folder);
  asio::co_spawn(state.io, [&state]() -> asio::awaitable<void> {
    try {
      co_await state.accept_loop();
    } catch (const std::exception&) {
    }
  }, asio::detached);
  // Started last, so the setup above needs no lock. The socket already listens, and a client that
  // connects at once waits in the system's queue.
  state.worker = std::thread([&state] { state.io.run(); });
}

StubCloud::~StubCloud() {
  // Suspended sessions are not finished; they are destroyed with the io_context once the worker
  // has been joined.
  state_->io.stop();
  if (state_->worker.joinable()) state_->worker.join();
}

uint16_t StubCloud::port() const { return state_->port; }

std::string StubCloud::origin() const {
  return std::string(state_->options.tls ? "https" : "http") + "://" + state_->options.bind_address + ":" +
         std::to_string(state_->port);
}

const std::filesystem::path& StubCloud::ca_file() const { return state_->ca_file; }

void StubCloud::script(const std::string& method, const std::string& path, StubReply reply) {
  // The function owns the reply and hands out a copy per request, so fixed and computed replies
  // share one table.
  script(method, path, [reply = std::move(reply)](const StubRequest&) { return reply; });
}

void StubCloud::script(const std::string& method, const std::string& path, StubReplyFunction reply) {
  std::lock_guard lock(state_->mutex);
  // A later script for the same method and path replaces the earlier one.
  state_->replies[{method, path}] = std::move(reply);
}

void StubCloud::script_unmatched(StubReplyFunction reply) {
  std::lock_guard lock(state_->mutex);
  state_->unmatched = std::move(reply);
}

void StubCloud::script_sequence(const std::string& method, const std::string& path, std::vector<StubReply> replies) {
  std::lock_guard lock(state_->mutex);
  // Replaces what was left of an earlier sequence for this method and path.
  state_->sequences[{method, path}] = std::deque<StubReply>(replies.begin(), replies.end());
}

std::vector<StubRequest> StubCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

size_t StubCloud::connection_count() const { return state_->connections.load(); }

void StubCloud::serve_socket(const std::string& path, bool accept) {
  std::lock_guard lock(state_->mutex);
  // Setting false refuses new upgrades but leaves a socket that is already open alone.
  state_->socket_paths[path] = accept;
}

void StubCloud::socket_send(const std::string& kind, const std::string& payload) {
  State* state = state_.get();
  // Runs on the worker, where the queue may be touched without a lock. The raw pointer holds
  // because the destructor joins the worker before the state goes.
  asio::post(state->io, [state, frame = StubSocketFrame{kind, payload}]() mutable {
    state->outgoing.push_back(std::move(frame));
    // With no socket yet the frame simply stays queued, and serve_socket checks the queue before
    // it first sleeps.
    if (state->outgoing_wake != nullptr) state->outgoing_wake->cancel();
  });
}

std::vector<StubSocketFrame> StubCloud::socket_frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->socket_frames;
}

size_t StubCloud::socket_count() const { return state_->sockets.load(); }

}  // namespace pos::testing_support
