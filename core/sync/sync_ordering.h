#pragma once
// The push order over the three lists a push is cut from: the due outbox rows, the pending
// changes of the outbox book and the change objects of one batch. Ranks compare as signed numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/sync/sync_outbox.h"

namespace pos {

int64_t pending_change_rank(const SyncPendingChange& change);
// Rank of a push change object: its `entityType` ("" when missing) and `operation` ("upsert").
int64_t push_change_rank(const Json& change);

// The sort key of a due outbox row; none for a row without a text `changeId`.
struct DueRowKey {
  int64_t rank = 0;
  int64_t sequence = 0;
  std::string change_id;
  auto operator<=>(const DueRowKey&) const = default;
};
std::optional<DueRowKey> due_row_key(const Json& row);

// Stable: by rank only, so equal ranks keep the built order.
void order_push_changes(std::vector<Json>& changes);

}  // namespace pos
