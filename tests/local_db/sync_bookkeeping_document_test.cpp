/*
 * Checks the sync outbox, last status and last health documents, which callers see as JSON but
 * which are stored as table rows. A writer spreads a document over the tables and a reader builds
 * it again, so the tests write one side and inspect the other, through the reader or by plain SQL.
 * Outbox writes merge: entries and hashes that a document doesn't mention stay stored. A last
 * status write replaces its events instead. Tests that depend on age set updated_at directly,
 * since waiting for real time isn't practical.
 */
#include "core/local_db/sync_bookkeeping.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

class SyncBookkeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    // The tables must exist before the first writer or reader runs, as the tests never create
    // them.
    testing_support::make_schema_store(scope_);
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the test goes on with its
  // later expectations after the failure is recorded.
  void persist(const std::function<Status(sqlite3*, const Json&)>& writer, const Json& document) {
    Status written = with_connection(scope_, [&](sqlite3* db) { return writer(db, document); });
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
  void persist_outbox(const Json& document) { persist(persist_sync_outbox_document, document); }
  // A document that isn't stored becomes the string "none", which can't be confused with a stored
  // object or with JSON null. A failed read gives the same value but has already failed the test.
  Json read(const std::function<Result<std::optional<Json>>(sqlite3*)>& reader) {
    auto read = with_connection(scope_, [&](sqlite3* db) { return reader(db); });
    EXPECT_TRUE(read.ok());
    return read.ok() && *read ? **read : Json("none");
  }
  Json outbox() { return read(read_sync_outbox_document); }
  // Column names come back in camel case, so change_id is compared as changeId. Add ORDER BY when
  // several rows are expected, because arrays compare by position.
  Json rows(const std::string& sql) {
    auto result = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }
  void run(const std::string& sql) {
    auto ran = execute_sql(scope_, sql, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  TempStoreEnv env_;
  fs::path scope_;
};

// An empty store yields a complete outbox with empty parts, so callers needn't treat the first run
// as a special case.
TEST_F(SyncBookkeepingTest, EmptyStoreOutboxStartsAtSequenceOne) {
  EXPECT_EQ(outbox(), Json::parse(R"({"entityBases":{},"entityHashes":{},"nextSequence":1,
                                      "pending":[],"resolved":[]})"));
}

// The entity key is built from the change as type, colon, id: "orders" and "o1" give "orders:o1".
// The entry read back carries the generated id, so persisting it again finds the same row and the
// count stays 1; without the id in the document a second row would appear.
TEST_F(SyncBookkeepingTest, PendingEntryWithoutIdGetsHexIdAndIsUpdatedInPlaceWhenReadBack) {
  persist_outbox(Json::parse(R"({"pending":[{"sequence":3,"change":{"entityType":"orders",
                                 "entityId":"o1","op":"upsert"}}]})"));
  Json first = outbox();
  ASSERT_EQ(first["pending"].size(), 1u);
  Json entry = first["pending"][0];
  EXPECT_TRUE(std::regex_match(entry["changeId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(entry["entityKey"], "orders:o1");
  EXPECT_EQ(entry["lastError"], Json());
  EXPECT_EQ(entry["change"]["op"], "upsert");
  persist_outbox(first);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sync_outbox"), Json::parse(R"([{"n":1}])"));
}

// For c1 the empty change supplies neither type nor id, so the type defaults to "item" and the key
// is "item:". c2 has no change at all, so the entry itself serves as the payload and its own
// entityType gives "x:".
TEST_F(SyncBookkeepingTest, EntityKeyDefaultsAndPayloadOfEntriesWithoutChange) {
  persist_outbox(Json::parse(R"({"pending":[{"changeId":"c1","change":{}},
                                            {"changeId":"c2","entityType":"x","note":1}]})"));
  EXPECT_EQ(rows("SELECT change_id, entity_key, payload FROM sync_outbox ORDER BY change_id"),
            Json::parse(R"([{"changeId":"c1","entityKey":"item:","payload":"{}"},
                            {"changeId":"c2","entityKey":"x:",
                             "payload":"{\"changeId\":\"c2\",\"entityType\":\"x\",\"note\":1}"}])"));
}

TEST_F(SyncBookkeepingTest, UnchangedHashesKeepTheirTimeAndChangedBasesRewrite) {
  persist_outbox(Json::parse(R"({"entityHashes":{"p:1":"f1"},"entityBases":{"p:1":{"a":1}}})"));
  // 5 is far from any current time, so finding it later proves the row wasn't rewritten.
  run("UPDATE sync_entity_hashes SET updated_at = 5");
  persist_outbox(Json::parse(R"({"entityHashes":{"p:1":"f1"},"entityBases":{"p:1":{"a":1}}})"));
  EXPECT_EQ(rows("SELECT updated_at FROM sync_entity_hashes"), Json::parse(R"([{"updatedAt":5}])"));
  // The hash is still f1 and only the base differs, which is enough for the row to be written
  // again with a new time.
  persist_outbox(Json::parse(R"({"entityHashes":{"p:1":"f1"},"entityBases":{"p:1":{"a":2}}})"));
  EXPECT_NE(rows("SELECT updated_at FROM sync_entity_hashes"), Json::parse(R"([{"updatedAt":5}])"));
  EXPECT_EQ(outbox()["entityBases"], Json::parse(R"({"p:1":{"a":2}})"));
}

// The document returned is a working set, not the full table. Of the 30 hashes the newest 25 are
// e:5 to e:29; e:0 is the oldest and gets in only through its pending entry, which makes 26. e:1
// has neither claim and is left out, yet all 30 rows remain stored.
TEST_F(SyncBookkeepingTest, WorkingSetHoldsPendingEntitiesAndTheNewest25Hashes) {
  Json hashes = Json::object();
  for (int i = 0; i < 30; ++i) hashes["e:" + std::to_string(i)] = "f";
  persist_outbox(Json{{"entityHashes", hashes}});
  // Gives each row its own number as its time, so "e:7" gets 7; substr counts from 1, so position
  // 3 is the first digit. Rows written together could otherwise share one time and leave the
  // newest 25 undecided.
  run("UPDATE sync_entity_hashes SET updated_at = CAST(substr(entity_key, 3) AS INTEGER)");
  persist_outbox(Json::parse(R"({"pending":[{"changeId":"c","entityKey":"e:0"}]})"));
  Json read = outbox()["entityHashes"];
  EXPECT_EQ(read.size(), 26u);
  EXPECT_TRUE(read.contains("e:0"));
  EXPECT_FALSE(read.contains("e:1"));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sync_entity_hashes"), Json::parse(R"([{"n":30}])"));
}

// Asking for e:1 and e:3 returns entries a and c in sequence order, while b belongs to e:2 and
// stays out. The unknown e:3 is simply absent and no error. nextSequence is returned as well,
// since it belongs to the whole book.
TEST_F(SyncBookkeepingTest, ASliceHoldsOnlyTheNamedEntitiesAndTheBookIsNeverKeptInMemory) {
  persist_outbox(Json::parse(R"({"nextSequence":9,
      "entityHashes":{"e:1":"f1","e:2":"f2"},"entityBases":{"e:1":{"id":"1"}},
      "pending":[{"changeId":"a","sequence":4,"entityKey":"e:1","pushRank":3},
                 {"changeId":"b","sequence":5,"entityKey":"e:2"},
                 {"changeId":"c","sequence":6,"entityKey":"e:1"}]})"));
  auto slice = with_connection(scope_, [&](sqlite3* db) {
    return read_sync_outbox_slice(db, {"e:1", "e:3"});
  });
  ASSERT_TRUE(slice.ok()) << slice.error().message;
  EXPECT_EQ((*slice)["nextSequence"], 9);
  EXPECT_EQ((*slice)["entityHashes"], Json::parse(R"({"e:1":"f1"})"));
  EXPECT_EQ((*slice)["entityBases"], Json::parse(R"({"e:1":{"id":"1"}})"));
  ASSERT_EQ((*slice)["pending"].size(), 2u);
  EXPECT_EQ((*slice)["pending"][0]["changeId"], "a");
  EXPECT_EQ((*slice)["pending"][1]["changeId"], "c");
  EXPECT_EQ(rows("SELECT change_id, push_rank FROM sync_outbox ORDER BY change_id"),
            Json::parse(R"([{"changeId":"a","pushRank":3},{"changeId":"b","pushRank":null},
                            {"changeId":"c","pushRank":null}])"));

  // The whole book is read from the tables each time, never from the document cache.
  ASSERT_TRUE(read_document(scope_, "sync.outbox").ok());
  // Changes the table behind the document layer's back. A copy kept by the read above would still
  // list three pending entries; a fresh read finds b and c.
  run("UPDATE sync_outbox SET state = 'acked' WHERE change_id = 'a'");
  auto again = read_document(scope_, "sync.outbox");
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ((**again)["pending"].size(), 2u);
}

// A resolution without a state changes nothing, so c1 stays pending after the first attempt. With
// "acked" or "superseded" the entry leaves the pending list, but its row stays until it is old
// enough to purge.
TEST_F(SyncBookkeepingTest, ResolutionsNeedAStateAndSettledRowsArePurgedAfterSevenDays) {
  persist_outbox(Json::parse(R"({"pending":[{"changeId":"c1"},{"changeId":"c2"}]})"));
  persist_outbox(Json::parse(R"({"resolved":[{"changeId":"c1"}]})"));
  EXPECT_EQ(outbox()["pending"].size(), 2u);
  persist_outbox(Json::parse(R"({"resolved":[{"changeId":"c1","state":"acked"},
                                             {"changeId":"c2","state":"superseded"}]})"));
  EXPECT_EQ(outbox()["pending"], Json::array());
  int64_t day = 86400000;
  // The two ages lie on either side of the seven-day limit: c1 at eight days must go and c2 at six
  // must stay.
  run("UPDATE sync_outbox SET updated_at = " + std::to_string(now_unix_ms() - 8 * day) +
      " WHERE change_id = 'c1'");
  run("UPDATE sync_outbox SET updated_at = " + std::to_string(now_unix_ms() - 6 * day) +
      " WHERE change_id = 'c2'");
  // The purge runs as part of persisting, even when the document is empty.
  persist_outbox(Json::object());
  EXPECT_EQ(rows("SELECT change_id FROM sync_outbox"), Json::parse(R"([{"changeId":"c2"}])"));
}

// Missing ids are made from the position in the list, counted from 0: the first conflict becomes
// "conflict-0", while the second keeps its own "k". A conflict without a message takes its detail
// as the message.
TEST_F(SyncBookkeepingTest, LastStatusReplacesEventsAndConflictsWithDefaultIds) {
  EXPECT_EQ(read(read_sync_last_status_document),
            Json::parse(R"({"events":[],"recentConflicts":[]})"));
  persist(persist_sync_last_status_document,
          Json::parse(R"({"ok":true,"events":[{"status":"a"},{"status":"b"}],
                          "recentConflicts":[{"detail":"why"},{"id":"k","message":"m"}]})"));
  EXPECT_EQ(rows("SELECT event_id FROM sync_status_events ORDER BY event_id"),
            Json::parse(R"([{"eventId":"event-0"},{"eventId":"event-1"}])"));
  EXPECT_EQ(rows("SELECT id, message FROM sync_status_conflicts ORDER BY id"),
            Json::parse(R"([{"id":"conflict-0","message":"why"},{"id":"k","message":"m"}])"));
  Json status = read(read_sync_last_status_document);
  EXPECT_EQ(status["ok"], true);
  ASSERT_EQ(status["recentConflicts"].size(), 2u);
  // The id column of the table is called conflictId in the document.
  EXPECT_TRUE(status["recentConflicts"][0].contains("conflictId"));
  // A document without events clears the stored ones, unlike an outbox write, which leaves unnamed
  // entries alone.
  persist(persist_sync_last_status_document, Json::object());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sync_status_events"), Json::parse(R"([{"n":0}])"));
}

// Before the first write there is no health document at all, whereas last status starts with a
// default one. Afterwards an unknown cloudReachable is omitted, while the absent serverTime and
// cloudError come back as null, so readers must test for the key and not for null.
TEST_F(SyncBookkeepingTest, HealthLeavesOutAnUnknownReachability) {
  EXPECT_EQ(read(read_sync_last_health_document), Json("none"));
  persist(persist_sync_last_health_document, Json::parse(R"({"ok":false,"cloudReachable":null})"));
  EXPECT_EQ(read(read_sync_last_health_document),
            Json::parse(R"({"ok":false,"serverTime":null,"cloudError":null})"));
  persist(persist_sync_last_health_document, Json::parse(R"({"cloudReachable":true})"));
  EXPECT_EQ(read(read_sync_last_health_document)["cloudReachable"], true);
}

}  // namespace
}  // namespace pos
