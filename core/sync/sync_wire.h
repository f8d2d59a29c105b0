#pragma once
// The records the till reads from the cloud sync service: the answer to a push and a page of
// the branch's change feed. Each reader gives the record or the conversion error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

struct SyncPushAccepted {
  std::string entity_type;
  std::string entity_id;
  std::optional<int64_t> branch_sequence;
};

struct SyncPushResult {
  std::string change_id;
  bool accepted = false;
  std::optional<int64_t> branch_sequence;
  std::optional<std::string> reason;
  std::optional<std::string> detail;
};

struct SyncPushResponse {
  std::vector<SyncPushAccepted> accepted;
  std::vector<SyncPushResult> results;
  std::optional<std::string> branch_id;
  std::optional<std::string> branch_redirected_from;
};

struct SyncPulledChange {
  std::optional<std::string> change_id;
  std::optional<std::string> terminal_id;
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  Json payload;  // any value, null included
  std::optional<int64_t> branch_sequence;
  std::optional<std::string> created_at;
};

struct SyncPullResponse {
  std::vector<SyncPulledChange> changes;
  std::optional<std::string> server_time;
  int64_t last_branch_sequence = 0;
};

Result<SyncPushAccepted> read_sync_push_accepted(const Json& value);
Result<SyncPushResult> read_sync_push_result(const Json& value);
Result<SyncPushResponse> read_sync_push_response(const Json& value);
Result<SyncPulledChange> read_sync_pulled_change(const Json& value);
Result<SyncPullResponse> read_sync_pull_response(const Json& value);

}  // namespace pos
