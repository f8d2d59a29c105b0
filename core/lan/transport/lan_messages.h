#pragma once
// The consensus messages the tills of a branch exchange, with their writers and strict readers.
// Writers build a Json (members in byte order); readers refuse a malformed message whole, with a
// precise reason, and text readers add where in the body it went wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/transport/strict_json.h"

namespace pos {

// The header every message carries beside its own members.
struct Envelope {
  int64_t v = 1;
  int64_t term = 0;
  int64_t roster_epoch = 0;
  std::string from;
  bool operator==(const Envelope&) const = default;
};

struct VoteRequest {
  Envelope envelope;
  int64_t last_log_seq = 0;
  int64_t last_log_term = 0;
  bool operator==(const VoteRequest&) const = default;
};

// A roster a voter holds or was handed: its epoch and its voters in roster order.
struct KnownRoster {
  int64_t epoch = 0;
  std::vector<std::string> voters;
  bool operator==(const KnownRoster&) const = default;
};

// The newest entry a till knows committed: its sequence and term.
struct CommittedEntry {
  int64_t seq = 0;
  int64_t term = 0;
  bool operator==(const CommittedEntry&) const = default;
};

struct VoteResponse {
  Envelope envelope;
  bool granted = false;
  std::optional<std::string> error;
  // Every roster the voter holds or was handed. A till of an earlier release sends none, and reads
  // past the member.
  std::optional<std::vector<KnownRoster>> known_rosters{};
  // Where the voter's commit point stands, as its log holds it; optional like `known_rosters`.
  std::optional<CommittedEntry> committed{};
  bool operator==(const VoteResponse&) const = default;
};

struct LogEntry {
  int64_t seq = 0;
  int64_t term = 0;
  int64_t entry_version = 1;
  std::string kind;
  Json payload;
  bool operator==(const LogEntry&) const = default;
};

// The leader's compacted state; `state` travels unread.
struct Snapshot {
  int64_t last_included_seq = 0;
  int64_t last_included_term = 0;
  Json state;
  bool operator==(const Snapshot&) const = default;
};

struct AppendRequest {
  Envelope envelope;
  int64_t prev_seq = 0;
  int64_t prev_term = 0;
  std::vector<LogEntry> entries;
  int64_t commit_seq = 0;
  std::optional<Snapshot> snapshot;
  bool operator==(const AppendRequest&) const = default;
};

struct AppendResponse {
  Envelope envelope;
  bool ok = false;
  int64_t match_seq = 0;
  std::optional<std::string> error;
  bool operator==(const AppendResponse&) const = default;
};

using LanMessage = std::variant<VoteRequest, VoteResponse, AppendRequest, AppendResponse>;

Json serialize_vote_request(const VoteRequest& message);
Json serialize_vote_response(const VoteResponse& message);
Json serialize_append_request(const AppendRequest& message);
Json serialize_append_response(const AppendResponse& message);
// The message with its `type` tag.
Json serialize_lan_message(const LanMessage& message);
Json serialize_log_entry(const LogEntry& entry);
Json serialize_snapshot(const Snapshot& snapshot);

// Request bodies: the whole text; a failure's message ends " at line L column C".
Result<VoteRequest> deserialize_vote_request(std::string_view body);
Result<AppendRequest> deserialize_append_request(std::string_view body);

// Answers and records, from an already parsed value; failures carry no position.
Result<VoteResponse> deserialize_vote_response(const Json& value);
Result<AppendResponse> deserialize_append_response(const Json& value);
Result<LogEntry> deserialize_log_entry(const Json& value);
Result<std::vector<LogEntry>> deserialize_log_entry_list(const Json& value);
Result<Snapshot> deserialize_snapshot(const Json& value);

// Takes `v`, `term`, `rosterEpoch` and `from` from the members a message reader set aside and
// leaves the others alone; a failure carries no position (the message reader adds its own).
Result<Envelope> read_lan_envelope(const std::vector<StrictMember>& set_aside);

}  // namespace pos
