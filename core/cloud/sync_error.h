#pragma once
// The error of every cloud call: one of seven kinds, its technical text for logs and error
// messages, and the sentence the sync status shows the user.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

// The order is the kind's index.
enum class SyncErrorKind {
  Offline,
  Stalled,
  DeadlineExceeded,
  Rejected,
  MalformedResponse,
  NotApplicable,
  LocalFault,
};

struct SyncError {
  SyncErrorKind kind = SyncErrorKind::Offline;
  std::string message;  // for Rejected, the reply's body text
  uint16_t status = 0;  // HTTP status, for Rejected
};

// "offline", "stalled", "deadline_exceeded", "rejected", "malformed_response", "not_applicable",
// "local_fault": the kind's name in log lines.
std::string sync_error_kind_name(const SyncError& error);
// The technical text for logs and passed-on error messages ("cloud unreachable: ...").
std::string format_sync_error(const SyncError& error);
// The sentence shown in the sync status; a rejected body never reaches it.
std::string sync_error_user_message(const SyncError& error);
// The first 240 characters of an HTTP reply body, CR and LF each turned into a space.
std::string http_error_body_snippet(std::string_view body);

// What the HTTP client reports about a failed call, in its own classification.
struct TransportError {
  std::string message;
  std::vector<std::string> causes;  // underlying causes, outermost first
  bool connect_failed = false;      // the connection could not be established
  bool timed_out = false;
  bool body_failed = false;         // reading or decoding the response body failed
  std::optional<uint16_t> http_status;
};

// A time-out this long or longer after sending began means the request's budget ran out;
// a shorter one means the reply stalled.
inline constexpr std::chrono::milliseconds kDefaultDeadlineThreshold{298'000};

// Classifies a failed cloud call; `elapsed` runs from the start of sending (0 when unknown).
SyncError error_chain_text(const TransportError& error, std::chrono::milliseconds elapsed,
                           std::chrono::milliseconds deadline_threshold = kDefaultDeadlineThreshold);

}  // namespace pos
