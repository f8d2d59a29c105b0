#pragma once
// The one road by which the till sends an authenticated JSON request to the cloud: the
// identifying headers, gzip for large bodies, the limits, the status test, the reply decoded into
// the caller's type, and every failure sorted into a SyncError. Blocking: the calling thread
// drives the exchange, so run it through block_on_cloud_io. It writes no log lines.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/sync_error.h"

namespace pos {

struct CloudRequest {
  std::string method;  // exactly "POST" or "PUT" selects that method; any other text GET
  std::string url;
  std::string bearer_token;
  std::string terminal_id;          // sent also when empty
  std::optional<std::string> body;  // serialised JSON
};

// A reply of type T or the SyncError the call ended in.
template <typename T>
class [[nodiscard]] SyncResult {
 public:
  SyncResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  SyncResult(SyncError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const SyncError& error() const& { return std::get<1>(state_); }
  SyncError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, SyncError> state_;
};

// The limits of one request, read anew each time from POS_CLOUD_CONNECT_TIMEOUT_MS (10000),
// POS_CLOUD_READ_TIMEOUT_MS (60000: the reply head within it of the start of sending, each later
// piece within it of the one before) and POS_CLOUD_REQUEST_TIMEOUT_MS (300000, the whole exchange).
struct CloudRequestLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds read{60'000};
  std::chrono::milliseconds request{300'000};
  // A time-out this long after sending began means the budget ran out rather than a stall.
  std::chrono::milliseconds deadline_threshold() const;
};
CloudRequestLimits cloud_request_limits();

// The caller's error from a block_on_cloud_io failure text.
inline SyncError cloud_local_fault(std::string text) { return {SyncErrorKind::LocalFault, std::move(text), 0}; }

// One exchange, up to the JSON value of a 2xx reply; every other outcome is its SyncError.
SyncResult<Json> perform_cloud_exchange(const CloudRequest& request);

// The reader of the plain JSON reply type: every value, null included.
inline Result<Json> read_json_reply(const Json& value) { return value; }

// One exchange whose 2xx reply `read` (const Json&) -> Result<Reply> turns into the caller's
// record; a reader's failure is "response shape mismatch: <its text>".
template <typename Reply, typename Reader>
SyncResult<Reply> perform_cloud_request(const CloudRequest& request, Reader read) {
  SyncResult<Json> json = perform_cloud_exchange(request);
  if (!json.ok()) return std::move(json).error();
  Result<Reply> reply = read(json.value());
  if (!reply.ok()) {
    return SyncError{SyncErrorKind::MalformedResponse, "response shape mismatch: " + reply.error().message, 0};
  }
  return std::move(reply).value();
}

}  // namespace pos
