/*
 * Pins the ranks that decide in which order changes are pushed, lowest first. An upsert takes the
 * positive rank of its type and a delete the same number negated, so deletes lead and run through
 * the types backwards. The same ranks are checked on change JSON, on pending outbox entries and on
 * the sort keys of due rows.
 */
#include "core/sync/sync_ordering.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core/sync/sync_entities.h"

namespace pos {
namespace {

// The input is the exact reverse of the expected order, so leaving the list untouched would fail.
TEST(SyncOrdering, UpsertsGoParentsFirst) {
  std::vector<Json> changes;
  for (const char* type : {"auditLog", "order", "inventory", "variant", "product", "category"}) {
    changes.push_back(Json{{"entityType", type}, {"operation", "upsert"}});
  }
  order_push_changes(changes);
  std::vector<std::string> got;
  for (const Json& change : changes) got.push_back(change["entityType"]);
  EXPECT_EQ(got, (std::vector<std::string>{"category", "product", "variant", "inventory", "order",
                                           "auditLog"}));
}

// Only the exact lower-case "delete" counts as one: entry 3 says "Delete" and ranks as an order
// upsert at 400, last of all. Entry 4 leads at -400, then 5, which has no type, at -250. The
// category pair 2 and 1 follows, and entry 6 with neither field ranks 250.
TEST(SyncOrdering, DeletesGoFirstDependantsBeforeParents) {
  std::vector<Json> changes = {
      Json{{"entityType", "category"}, {"operation", "upsert"}, {"n", 1}},
      Json{{"entityType", "category"}, {"operation", "delete"}, {"n", 2}},
      Json{{"entityType", "order"}, {"operation", "Delete"}, {"n", 3}},
      Json{{"entityType", "order"}, {"operation", "delete"}, {"n", 4}},
      Json{{"operation", "delete"}, {"n", 5}},
      Json{{"n", 6}},
  };
  order_push_changes(changes);
  std::vector<int> got;
  for (const Json& change : changes) got.push_back(change["n"]);
  EXPECT_EQ(got, (std::vector<int>{4, 5, 2, 1, 6, 3}));
  EXPECT_EQ(push_change_rank(Json{{"operation", "delete"}}), -250);
  EXPECT_EQ(push_change_rank(Json::object()), 250);
  EXPECT_EQ(sync_rank("flaggedOversell", "delete"), -550);
  EXPECT_EQ(sync_rank("customerNote", "upsert"), 250);
}

// The type comes from the change's entityType, or else from the key's text before the colon. An
// empty change under "order:o1" gives 400, as does entityType "order" under key "x", while "ord_1"
// without either falls to 250. The sequence plays no part in the rank.
TEST(SyncOrdering, PendingChangesRankByTheirTypeAndOperation) {
  const auto make = [](int64_t sequence, const char* key, Json change) {
    SyncPendingChange pending;
    pending.sequence = sequence;
    pending.entity_key = key;
    pending.change = std::move(change);
    return pending;
  };
  const SyncPendingChange keyed_order = make(9, "order:o1", Json::object());
  const SyncPendingChange later_order = make(5, "x", Json{{"entityType", "order"}});
  const SyncPendingChange category = make(7, "category:c1", nullptr);
  const SyncPendingChange no_colon = make(1, "ord_1", nullptr);
  const SyncPendingChange deleted = make(8, "order:o2", Json{{"operation", "delete"}});
  EXPECT_EQ(pending_change_rank(keyed_order), 400);
  EXPECT_EQ(pending_change_rank(no_colon), 250);
  EXPECT_EQ(pending_change_rank(deleted), -400);
  EXPECT_EQ(pending_change_rank(later_order), 400);
  EXPECT_LT(pending_change_rank(category), pending_change_rank(no_colon));
}

// Keys compare by rank, then sequence, then change id. "d" is a delete and leads in spite of
// sequence 99; "m" has no entity key and ranks below the orders. "ab" and "abc" share sequence 3,
// and the shorter prefix sorts first.
TEST(SyncOrdering, DueRowsTieOnChangeIdBytes) {
  const std::vector<Json> rows = {
      Json{{"changeId", "abc"}, {"sequence", 3}, {"entityKey", "order:o1"}, {"operation", "upsert"}},
      Json{{"changeId", "ab"}, {"sequence", 3}, {"entityKey", "order:o2"}, {"operation", "upsert"}},
      Json{{"changeId", "z"}, {"sequence", 1}, {"entityKey", "order:o3"}, {"operation", "upsert"}},
      Json{{"changeId", "d"}, {"sequence", 99}, {"entityKey", "order:o4"}, {"operation", "delete"}},
      Json{{"sequence", 0}, {"entityKey", "category:c"}},
      Json{{"changeId", "m"}, {"sequence", 0}},
  };
  std::vector<DueRowKey> keys;
  for (const Json& row : rows) {
    // A row without a changeId gives no key, which is why six rows leave five ids.
    if (std::optional<DueRowKey> key = due_row_key(row)) keys.push_back(std::move(*key));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> got;
  for (const DueRowKey& key : keys) got.push_back(key.change_id);
  EXPECT_EQ(got, (std::vector<std::string>{"d", "m", "z", "ab", "abc"}));
}

}  // namespace
}  // namespace pos
