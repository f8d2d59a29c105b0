/*
 * Performs one authenticated JSON exchange over libcurl and turns its outcome into a Json value or
 * a SyncError. perform_cloud_exchange checks the header values and the URL before it creates a
 * handle, then drive_transfer runs the transfer on the calling thread while the callbacks record
 * progress in one Exchange. That record later tells sort_curl_failure in which phase a failed
 * transfer stopped; a completed one goes to judge_reply, whatever its HTTP status. Each request
 * has its own handle, while connections, DNS answers and TLS sessions are shared between threads
 * through one process-wide object.
 */
#include "core/cloud/cloud_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/base/lossy_text.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/curl_headers.h"
#include "core/cloud/gzip_body.h"
#include "core/cloud/tls_provider.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Connections, DNS answers and TLS sessions kept between requests, one lock per kind of data.
class SharedCurlData {
 public:
  // The lock callbacks must be in place before a handle uses the share, because requests on
  // different threads reach the same pools and libcurl does no locking of its own there.
  SharedCurlData() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Without the shared data each request connects anew; requests still work.
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCurlData*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCurlData*>(self)->mutexes_[index(data)].unlock();
  }
  // lock and unlock both choose their mutex here, so they agree on it. A kind numbered at or above
  // kLocks, as a newer libcurl might pass, falls on the last mutex instead of outside the array.
  static size_t index(curl_lock_data data) { return std::min<size_t>(static_cast<size_t>(data), kLocks - 1); }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kLocks> mutexes_;
};

// The first call builds the object, and the language makes that safe for concurrent first callers.
// The result is null when curl_share_init failed, and the request then goes without a share.
CURLSH* shared_curl_data() {
  // Never destroyed: pooled connections may be in use until the process ends.
  static SharedCurlData* shared = new SharedCurlData();
  return shared->handle();
}

milliseconds limit_setting(const char* key, milliseconds fallback) {
  std::optional<uint64_t> value = lookup_positive_env_number(key, 9);
  return value ? milliseconds(*value) : fallback;
}

// What the callbacks of one exchange see and change.
struct Exchange {
  milliseconds read_limit{};
  std::string body;
  bool sending = false;  // the connection is up and the request is on its way
  bool head_seen = false;
  bool read_timed_out = false;
  curl_off_t uploaded = 0;
  // Compared with the read limit only once `sending` is set; on_request_ready stamps both, so the
  // initial zero time is not mistaken for a long silence.
  Clock::time_point last_activity;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->body.append(data, size * count);
  exchange->last_activity = Clock::now();
  // libcurl takes a count other than the one it offered as a refusal and aborts the transfer with
  // CURLE_WRITE_ERROR.
  return size * count;
}

// The content of the header line is not needed: its arrival shows that the server has begun to
// answer and restarts the silence clock.
size_t on_header(char*, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->head_seen = true;
  exchange->last_activity = Clock::now();
  return size * count;
}

// libcurl calls this when the connection is ready and just before it sends the request. Starting
// the read clock here leaves a slow connect to the connect and total limits.
int on_request_ready(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->sending = true;
  exchange->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The read rule: nothing may go quiet for longer than the read limit once the request is sent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(user);
  Clock::time_point now = Clock::now();
  // Uploaded bytes count as activity only when their total changes, since this callback also runs
  // while nothing moves. Received data is stamped by on_header and on_body.
  if (uploaded != exchange->uploaded) {
    exchange->uploaded = uploaded;
    exchange->last_activity = now;
  }
  // With a limit of 60000 ms and the last activity at 10 s, the first call after 70 s stops the
  // transfer. The non-zero return only makes libcurl report an abort by callback, so the flag
  // keeps the real reason.
  if (exchange->sending && now - exchange->last_activity > exchange->read_limit) {
    exchange->read_timed_out = true;
    return 1;
  }
  return 0;
}

SyncError offline(std::string message) { return {SyncErrorKind::Offline, std::move(message), 0}; }

TransportError sort_curl_failure(CURLcode code, const char* error_buffer, const Exchange& exchange) {
  TransportError error;
  error.message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  // Tested before the code, which in this case says no more than that a callback aborted the
  // transfer.
  if (exchange.read_timed_out) {
    error.message = "no reply data within " + std::to_string(exchange.read_limit.count()) + " ms";
    error.timed_out = true;
    return error;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: error.connect_failed = true; break;
    case CURLE_OPERATION_TIMEDOUT:
      // Before the request went out the time ran out while connecting.
      (exchange.sending ? error.timed_out : error.connect_failed) = true;
      break;
    // These mean a broken body only if a header line had arrived. A receive error before that sets
    // no flag.
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: error.body_failed = exchange.head_seen; break;
    default: break;
  }
  return error;
}

// Runs the transfer on the calling thread, waking often enough to hold the read rule.
CURLcode drive_transfer(CURL* handle, milliseconds read_limit) {
  // A multi handle lets this loop choose how often it wakes. It is destroyed after each transfer,
  // so a connection outlives the request only through the shared pool.
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
  // A quarter of the read limit, held between 5 and 250 ms: 60000 gives 250, 400 gives 100 and 10
  // gives 5. A stall is therefore noticed soon after the limit passes.
  const int wake_ms = static_cast<int>(std::clamp<int64_t>(read_limit.count() / 4, 5, 250));
  // Stands when the loop ends without a completion message. It differs from CURLE_FAILED_INIT,
  // which the caller reports as a client that could not be started.
  CURLcode code = CURLE_SEND_ERROR;
  for (int running = 1;;) {
    // The callbacks run inside this call, on this thread, so Exchange needs no lock.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Zero running transfers means finished, not successful; the result is in the completion
    // message.
    if (running == 0) {
      int queued = 0;
      CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
      if (message != nullptr && message->msg == CURLMSG_DONE) code = message->data.result;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, wake_ms, nullptr);
  }
  // The easy handle belongs to the caller and is detached before the multi handle is cleaned up.
  curl_multi_remove_handle(multi.get(), handle);
  return code;
}

// Status, then the body decoded and judged.
SyncResult<Json> judge_reply(long status, const std::string& raw_body) {
  std::string text = lossy_utf8(raw_body);
  // A 2xx reply must hold JSON, so one with an empty body, such as a 204, ends as
  // MalformedResponse.
  if (status >= 200 && status <= 299) {
    try {
      return Json::parse(text);
    } catch (const Json::exception& error) {
      return SyncError{SyncErrorKind::MalformedResponse,
                       std::string("response was not JSON: ") + error.what() + "; body=" + http_error_body_snippet(text), 0};
    }
  }
  std::string body_text;
  try {
    // A JSON error body is kept whole in compact form. Redirects arrive here too, because they are
    // not followed.
    body_text = Json::parse(text).dump();
  } catch (const Json::exception&) {
    body_text = http_error_body_snippet(text);
  }
  // The clamp comes before the narrowing: 70000 becomes 65535, where a bare cast would wrap to
  // 4464.
  return SyncError{SyncErrorKind::Rejected, std::move(body_text), static_cast<uint16_t>(std::clamp(status, 0L, 65535L))};
}

}  // namespace

milliseconds CloudRequestLimits::deadline_threshold() const {
  // The default of 300000 ms gives 298000; a request limit of 1500 gives 0 instead of a negative
  // time.
  return std::max(milliseconds(0), request - milliseconds(2000));
}

CloudRequestLimits cloud_request_limits() {
  CloudRequestLimits limits;
  limits.connect = limit_setting("POS_CLOUD_CONNECT_TIMEOUT_MS", limits.connect);
  limits.read = limit_setting("POS_CLOUD_READ_TIMEOUT_MS", limits.read);
  limits.request = limit_setting("POS_CLOUD_REQUEST_TIMEOUT_MS", limits.request);
  return limits;
}

SyncResult<Json> perform_cloud_exchange(const CloudRequest& request) {
  ensure_tls_provider();
  const CloudRequestLimits limits = cloud_request_limits();
  // Never in a message: the header values may hold the credential.
  if (has_control_byte(request.bearer_token) || has_control_byte(request.terminal_id)) {
    return offline("a request header holds a control character");
  }
  if (Status allowed = check_cloud_url(request.url); !allowed.ok()) return offline(allowed.error().message);

  const std::string method = request.method == "POST" || request.method == "PUT" ? request.method : "GET";

  CurlHeaderList headers;
  std::optional<std::string> compressed;
  // The uncompressed size decides. Both the content-encoding header and the choice of payload
  // below depend on `compressed`, so the header matches the bytes sent.
  if (request.body && request.body->size() >= kGzipBodyThreshold) compressed = gzip_request_body(*request.body);
  // "name;" sends a header with an empty value; "name:" would drop it.
  bool listed = headers.add("authorization: Bearer " + request.bearer_token) &&
                headers.add("x-app-runtime: desktop") &&
                headers.add(request.terminal_id.empty() ? "x-pos-terminal-id;" : "x-pos-terminal-id: " + request.terminal_id) &&
                headers.add("content-type: application/json") &&
                (!compressed || headers.add("content-encoding: gzip")) && headers.add("Expect:");
  if (!listed) return cloud_local_fault("the request headers could not be built");

  // Everything the handle points at is declared before it, so it outlives the handle's clean-up.
  Exchange exchange;
  exchange.read_limit = limits.read;
  // Zeroed so that an empty first byte tells sort_curl_failure that libcurl left no text of its
  // own.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return cloud_local_fault("the HTTP client could not be started");
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
  // No second URL is contacted without passing check_cloud_url; a 302 ends as Rejected with that
  // status.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.request.count()));
  // libcurl keeps the pointer, so the list must live until the transfer ends. Its bare "Expect:"
  // line stops libcurl from announcing a larger body and waiting for the server's go-ahead.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_request_ready);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  // Progress calls are off by default; without this line on_progress would not run and the read
  // limit would not be held.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (CURLSH* shared = shared_curl_data()) curl_easy_setopt(handle, CURLOPT_SHARE, shared);
  if (Status trusted = apply_cloud_trust(handle); !trusted.ok()) return cloud_local_fault(trusted.error().message);

  const std::string* payload = compressed ? &*compressed : request.body ? &*request.body : nullptr;
  // A POST or PUT without a body still sends one of length zero. A GET takes this branch only when
  // the caller gave it a body.
  if (method != "GET" || payload != nullptr) {
    static const std::string kEmpty;
    if (payload == nullptr) payload = &kEmpty;
    // The explicit size is needed because gzip data may contain zero bytes, at which libcurl would
    // otherwise stop measuring. The bytes are not copied, so the payload must outlive the
    // transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload->data());
    // Setting the post fields turns the request into a POST; this restores the PUT or GET method
    // name while keeping the body.
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const Clock::time_point started = Clock::now();
  const CURLcode code = drive_transfer(handle, limits.read);
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

  // drive_transfer returns this code itself when the multi handle cannot be set up, so it is
  // sorted out first as a local fault and not as a network failure.
  if (code == CURLE_FAILED_INIT) return cloud_local_fault("the HTTP client could not be started");
  if (code != CURLE_OK) {
    return error_chain_text(sort_curl_failure(code, error_buffer, exchange), elapsed, limits.deadline_threshold());
  }
  return judge_reply(status, exchange.body);
}

}  // namespace pos
