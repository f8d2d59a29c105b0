#pragma once
// The error of every cloud call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pos {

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
  std::string message;
  uint16_t status = 0;  // HTTP status, for Rejected
};

// What the HTTP client reports about a failed call, in its own classification.
struct TransportError {
  std::string message;
  std::vector<std::string> causes;  // underlying causes, outermost first
  bool connect_failed = false;      // the connection could not be established
  bool timed_out = false;
  bool body_failed = false;         // reading or decoding the response body failed
  std::optional<uint16_t> http_status;
};

// Classifies a failed cloud call; `elapsed_seconds` is 0 when unknown.
SyncError error_chain_text(const TransportError& error, uint64_t elapsed_seconds);

}  // namespace pos
