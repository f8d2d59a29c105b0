// The events list of the status views: pending changes uncapped, stored events without repeats,
// done events from the last pushed fingerprints.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/sync/sync_events.h"

namespace pos {
namespace {

// Builds one outbox entry. The key is given apart from the change, so a case can leave the
// entity's type and id out of the change.
SyncPendingChange pending(int64_t sequence, const std::string& key, Json change) {
  SyncPendingChange entry;
  entry.sequence = sequence;
  entry.entity_key = key;
  entry.change = std::move(change);
  return entry;
}

// The hashes map an entity key to the fingerprint last pushed for it, which is where done events
// come from.
SyncOutboxState outbox_of(std::vector<SyncPendingChange> entries,
                          std::map<std::string, std::string> hashes = {}) {
  SyncOutboxState outbox;
  outbox.pending = std::move(entries);
  outbox.entity_hashes = std::move(hashes);
  return outbox;
}

// Builds a status document whose events are named prefix0, prefix1 and so on, so a test can tell
// from an id which entries were kept.
Json stored_events(int count, const std::string& prefix) {
  Json events = Json::array();
  for (int i = 0; i < count; ++i) events.push_back(Json{{"eventId", prefix + std::to_string(i)}});
  return Json{{"events", events}};
}

// Each case compares the complete list, so order, missing fields and extra fields all count.
// Pending changes come first, and the tests below show where the other two kinds follow.
TEST(SyncEvents, ListsAsTabled) {
  // The underscore and the hyphen both become spaces in the label, "gift card item", while
  // entityType, entityKey and eventId keep the raw spelling.
  const Json typed{{"entityType", "gift_card-item"}, {"entityId", "g1"}, {"operation", "delete"}};
  const struct {
    const char* name;
    // Shows the defaults: a change with no type, id or operation is listed as an "item" upsert
    // with its key as the id. Pending ids are made of sequence and key, as in "pending:7:k1". A
    // blank name is passed over, so " " gives way to the fullName "Sara Khan", and with no usable
    // name recordName is left out.
    SyncOutboxState outbox;
    // A stored event is dropped when its eventId is already listed, so the new "product p1 waiting
    // to sync" wins over "old". Entries without an eventId can't be compared and are copied
    // unchanged, even twice and even when they are plain text. A null document adds nothing.
    Json status;
    // A done event's id holds the key and the fingerprint, as in "done:plain:f2", and it has no
    // sequence. "order:o1" has a fingerprint as well as a pending change, so it is listed once, as
    // pending.
    Json expected;
  } cases[] = {
      {"empty outbox, null document", {}, nullptr, Json::array()},
      {"a change without entityType",
       outbox_of({pending(7, "k1", Json{{"payload", 1}})}),
       nullptr,
       Json::array({Json{{"direction", "upload"},
                         {"entityId", "k1"},
                         {"entityKey", "k1"},
                         {"entityType", "item"},
                         {"eventId", "pending:7:k1"},
                         {"label", "item k1 waiting to sync"},
                         {"operation", "upsert"},
                         {"sequence", 7},
                         {"status", "pending"}}})},
      {"a record's own name",
       outbox_of({pending(3, "user:u1",
                          Json{{"entityType", "user"},
                               {"entityId", "u1"},
                               {"payload", Json{{"name", " "}, {"fullName", "Sara Khan"}}}})}),
       nullptr,
       Json::array({Json{{"direction", "upload"},
                         {"entityId", "u1"},
                         {"entityKey", "user:u1"},
                         {"entityType", "user"},
                         {"eventId", "pending:3:user:u1"},
                         {"label", "user u1 waiting to sync"},
                         {"operation", "upsert"},
                         {"recordName", "Sara Khan"},
                         {"sequence", 3},
                         {"status", "pending"}}})},
      {"type words",
       outbox_of({pending(1, "gift_card-item:g1", typed)}),
       nullptr,
       Json::array({Json{{"direction", "upload"},
                         {"entityId", "g1"},
                         {"entityKey", "gift_card-item:g1"},
                         {"entityType", "gift_card-item"},
                         {"eventId", "pending:1:gift_card-item:g1"},
                         {"label", "gift card item g1 waiting to sync"},
                         {"operation", "delete"},
                         {"sequence", 1},
                         {"status", "pending"}}})},
      {"stored events: a repeat of a pending one dropped, one without eventId copied",
       outbox_of({pending(2, "product:p1", Json{{"entityType", "product"}, {"entityId", "p1"}})}),
       Json{{"events", Json::array({Json{{"eventId", "pending:2:product:p1"}, {"label", "old"}},
                                    Json{{"label", "no id"}}, "text", Json{{"label", "no id"}}})}},
       Json::array({Json{{"direction", "upload"},
                         {"entityId", "p1"},
                         {"entityKey", "product:p1"},
                         {"entityType", "product"},
                         {"eventId", "pending:2:product:p1"},
                         {"label", "product p1 waiting to sync"},
                         {"operation", "upsert"},
                         {"sequence", 2},
                         {"status", "pending"}},
                    Json{{"label", "no id"}}, "text", Json{{"label", "no id"}}})},
      {"done events, the pending entity's skipped",
       outbox_of({pending(3, "order:o1", Json{{"entityType", "order"}, {"entityId", "o1"}})},
                 {{"order:o1", "f1"}, {"plain", "f2"}}),
       nullptr,
       Json::array({Json{{"direction", "upload"},
                         {"entityId", "o1"},
                         {"entityKey", "order:o1"},
                         {"entityType", "order"},
                         {"eventId", "pending:3:order:o1"},
                         {"label", "order o1 waiting to sync"},
                         {"operation", "upsert"},
                         {"sequence", 3},
                         {"status", "pending"}},
                    Json{{"direction", "upload"},
                         {"entityId", "plain"},
                         {"entityKey", "plain"},
                         {"entityType", "item"},
                         {"eventId", "done:plain:f2"},
                         {"label", "item plain synced"},
                         {"operation", "upsert"},
                         {"status", "done"}}})},
  };
  // The trace puts the case name into a failure message, since the compared lists alone don't tell
  // which row failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list_sync_events(c.outbox, c.status), c.expected);
  }
}

TEST(SyncEvents, StoredAndDoneEventsAreCappedWhilePendingOnesAreNot) {
  SyncOutboxState outbox;
  // Thirty pending changes are more than the cap of 25, so a cap applied to them by mistake would
  // show in the size.
  for (int i = 0; i < 30; ++i) outbox.pending.push_back(pending(i, "k" + std::to_string(i), Json::object()));
  const Json listed = list_sync_events(outbox, stored_events(40, "s"));
  // 30 pending and the first 25 of 40 stored events make 55. Stored events therefore fill
  // positions 30 to 54, from s0 to s24.
  ASSERT_EQ(listed.size(), 55u);
  EXPECT_EQ(listed[30]["eventId"], "s0");
  EXPECT_EQ(listed[54]["eventId"], "s24");

  // Thirty hashes, the first of which is pending: it counts against the 25, so 24 done events.
  SyncOutboxState hashed;
  // Starting at 10 keeps the numbers at two digits, so the text order of the keys is also their
  // numeric order.
  for (int i = 10; i < 40; ++i) hashed.entity_hashes["item:" + std::to_string(i)] = "f";
  // The empty change still blocks the done event, because the match is made on the entity key and
  // not on the change's content.
  hashed.pending.push_back(pending(1, "item:10", Json::object()));
  const Json done = list_sync_events(hashed, nullptr);
  // The first 25 hashes are item:10 to item:34. The pending item:10 is skipped, which leaves 24
  // done events, and its pending entry brings the list to 25. If the skipped one didn't count, the
  // last would be item:35.
  EXPECT_EQ(done.size(), 25u);
  EXPECT_EQ(done.back()["entityKey"], "item:34");
}

}  // namespace
}  // namespace pos
