#pragma once
// A cloud on loopback for tests: HTTPS on 127.0.0.1 with a certificate authority made at start
// (its PEM written into the test's folder for POS_CLOUD_CA_FILE), or plain HTTP when asked.
// Replies are scripted by method and path; every request is recorded and connections counted. A
// path may accept WebSocket upgrades: the test sends frames and reads what the client sent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pos::testing_support {

struct StubReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay_before_head{0};
  bool silent_after_head = false;  // the head (with the body's length) and then nothing
  // When set, the body goes out one byte per interval.
  std::chrono::milliseconds trickle_interval{0};
  // The connection closes with no answer at all.
  bool close_without_answer = false;
};

// A reply of `status` with `body`.
inline StubReply stub_reply(unsigned status, std::string body) {
  StubReply scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

struct StubRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in arrival order
  std::string body;                                          // as received
  std::string inflated_body;                                 // gunzipped when content-encoding is gzip

  // The first value of `name` (lower case), or nothing.
  const std::string* header(const std::string& name) const;
};

// A reply made for each request, where a fixed one does not do (numbered answers, a reply that
// depends on the body).
using StubReplyFunction = std::function<StubReply(const StubRequest&)>;

// A frame the stub's WebSocket end received: "text", "binary", "pong" or "close" (the payload of a
// close is its status code as text, empty when the frame carried none).
struct StubSocketFrame {
  std::string kind;
  std::string payload;
};

struct StubCloudOptions {
  bool tls = true;
  // The leaf certificate names this DNS host instead of the address 127.0.0.1.
  std::string leaf_host;
  // 0: a free port.
  uint16_t port = 0;
  // The address it listens on; the leaf names it unless leaf_host is set. Any address but loopback
  // belongs only inside a network namespace the test made (the stub is then built on a thread
  // that joined it).
  std::string bind_address = "127.0.0.1";
};

class StubCloud {
 public:
  // Listens on the bind address (a free port unless the options name one); the CA's PEM goes to `folder`/stub-cloud-ca-<port>.pem.
  explicit StubCloud(const std::filesystem::path& folder, StubCloudOptions options = {});
  ~StubCloud();
  StubCloud(const StubCloud&) = delete;
  StubCloud& operator=(const StubCloud&) = delete;

  uint16_t port() const;
  // "https://<bind address>:<port>" (http for a plain stub).
  std::string origin() const;
  const std::filesystem::path& ca_file() const;

  // The reply to `method` `path` (the target without its query); unscripted requests get 404.
  void script(const std::string& method, const std::string& path, StubReply reply);
  void script(const std::string& method, const std::string& path, StubReplyFunction reply);
  // The reply to every request no script names (404 until set).
  void script_unmatched(StubReplyFunction reply);

  // Replies given in turn to `method` `path`, the last one for every later request; ahead of script.
  void script_sequence(const std::string& method, const std::string& path, std::vector<StubReply> replies);

  std::vector<StubRequest> requests() const;
  size_t connection_count() const;

  // WebSocket upgrades of GET `path` are accepted (their handshake is recorded as a request) while
  // `accept` holds; otherwise they get the scripted reply or 404.
  void serve_socket(const std::string& path, bool accept = true);
  // Frames for the open socket, sent in order; queued until a socket opens. A close is sent with
  // the status "normal"; "break" sends a frame no client may accept (a reserved opcode).
  void socket_send(const std::string& kind, const std::string& payload = {});
  std::vector<StubSocketFrame> socket_frames() const;
  size_t socket_count() const;  // upgrades accepted so far

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pos::testing_support
