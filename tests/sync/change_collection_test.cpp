/*
 * Tests the pass that turns journaled edits into numbered outbox entries and hands back the
 * changes that are due for pushing. Most tests seed records, journal rows or outbox rows in the
 * fixture's store, run pass(), and compare the returned changes with what the outbox and journal
 * tables then hold. A few call the parts beneath it directly: the guarded journal delete, the row
 * readers, the fingerprint and the change ids. Tests that seed outbox rows by hand often clear the
 * journal first, so that the pass has just those rows to work from.
 */
#include "core/sync/change_collection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "core/sync/change_identity.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_events.h"
#include "tests/sync/sync_journal_fixture.h"

namespace pos {
namespace {

// The lowercase text form of a version 4 UUID: the third group opens with 4, the fourth with 8, 9,
// a or b.
const std::regex kChangeIdForm(
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Adds to the journal fixture the fingerprint of a product as it is stored now, and a whole-table
// dump for comparing a table before and after a pass.
class SyncChangeCollection : public SyncJournalStore {
 protected:
  // The change object the pass builds for the product's present row.
  std::string product_fingerprint(const std::string& id) {
    std::optional<Json> row = load_entity_row(scope_, "product:" + id);
    EXPECT_TRUE(row.has_value());
    // These four fields must be the ones the pass hashes; otherwise the cases that seed this
    // fingerprint would see the content as changed. A missing row is reported above and then
    // hashed with a null payload, so the optional is not read while empty.
    return change_fingerprint(Json{{"entityType", "product"},
                                   {"entityId", id},
                                   {"operation", "upsert"},
                                   {"payload", row.value_or(Json())}});
  }
  Json table_dump(const std::string& table) {
    // A fixed row order lets two dumps be compared as they are. The table name is pasted into the
    // SQL, so it must be a plain identifier.
    return rows("SELECT * FROM " + table + " ORDER BY rowid");
  }
};

// A product refers to its category and a variant to its product, so the returned order puts each
// parent ahead of its child. The product is written twice, once to add it and once to link the
// category, yet yields a single entry.
TEST_F(SyncChangeCollection, ThreeNewRecordsQueueParentsFirst) {
  add_category("c1");
  add_product("p1");
  run("UPDATE products SET category_id = 'c1' WHERE id = 'p1'");
  run("INSERT INTO product_variants (id, tenant_id, product_id, name, created_at) VALUES ('v1', "
      "'t1', 'p1', 'Large', 1)");

  const std::vector<Json> changes = pass();
  ASSERT_EQ(changes.size(), 3u);
  const char* types[] = {"category", "product", "variant"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changes[i]["entityType"], types[i]);
    EXPECT_EQ(changes[i]["operation"], "upsert");
    EXPECT_TRUE(std::regex_match(changes[i]["changeId"].get<std::string>(), kChangeIdForm))
        << changes[i]["changeId"];
    EXPECT_FALSE(changes[i].contains("base"));
    EXPECT_FALSE(changes[i].contains("branchSequence"));
  }
  EXPECT_EQ(changes[1]["payload"]["categoryId"], "c1");

  const Json rows = outbox();
  ASSERT_EQ(rows.size(), 3u);
  const char* keys[] = {"category:c1", "product:p1", "variant:v1"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]["sequence"], static_cast<int64_t>(i + 1));
    EXPECT_EQ(rows[i]["entityKey"], keys[i]);
    EXPECT_EQ(rows[i]["state"], "pending");
    EXPECT_EQ(rows[i]["changeId"], changes[i]["changeId"]);
  }
  // Queueing consumes the journal: the three records now count as pending and none as dirty.
  EXPECT_EQ(journal(), Json::array());
  EXPECT_EQ(count_pending_outbox(scope_), 3);
  EXPECT_EQ(count_dirty_entities(scope_), 0);
}

// Each case arranges the tables, runs one pass and checks the returned changes, the outbox and
// finally the journal. The cases share one store, so the loop resets it before each of them.
TEST_F(SyncChangeCollection, CollectionCases) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void(const std::vector<Json>& changes, const Json& outbox)> check;
    // True where the pass must leave the journal row behind; the journal is then expected to be
    // exactly what it was before the pass. Otherwise it must end up empty.
    bool journal_row_stays = false;
  };
  const Case cases[] = {
      {"one product edited three times",
       [&] {
         add_product("p1");
         rename_product("p1", "Green tea");
         rename_product("p1", "Black tea");
         // The add and two renames share one journal row whose revision counts the writes, 1 + 2 =
         // 3, so a single entry with the last name comes out.
         EXPECT_EQ(journal()[0]["revision"], 3);
       },
       [&](const std::vector<Json>& changes, const Json& rows) {
         ASSERT_EQ(rows.size(), 1u);
         ASSERT_EQ(changes.size(), 1u);
         EXPECT_EQ(changes[0]["payload"]["name"], "Black tea");
       }},
      {"edited again while its entry is pending",
       [&] {
         add_product("p1");
         // The counter sits just past the seeded entry's 3, so the replacement must take 4. The
         // text "stale" cannot equal a SHA-256 in hex, which makes the content count as changed.
         set_next_sequence(4);
         queue_row("old-change", 3, "product:p1", "stale",
                   R"({"entityType":"product","entityId":"p1","operation":"upsert","payload":{}})");
       },
       [&](const std::vector<Json>&, const Json& rows) {
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows[0]["changeId"], "old-change");
         EXPECT_EQ(rows[0]["state"], "superseded");
         EXPECT_EQ(rows[1]["sequence"], 4);
         EXPECT_EQ(rows[1]["state"], "pending");
         EXPECT_NE(rows[1]["changeId"], "old-change");
       }},
      {"content equal to what the cloud last acknowledged",
       [&] {
         add_product("p1");
         // The recorded fingerprint is that of the present row, so there is nothing to send. The
         // journal row is still consumed.
         run("INSERT INTO sync_entity_hashes (entity_key, fingerprint, updated_at) VALUES "
             "('product:p1', '" + product_fingerprint("p1") + "', 1)");
       },
       [&](const std::vector<Json>& changes, const Json& rows) {
         EXPECT_EQ(rows, Json::array());
         EXPECT_TRUE(changes.empty());
       }},
      {"content equal to a pending entry",
       [&] {
         add_product("p1");
         // Equality is judged by fingerprint and not by the stored payload, which is an empty
         // object here. The entry therefore keeps its change id and its sequence 7 instead of
         // being replaced.
         queue_row("kept", 7, "product:p1", product_fingerprint("p1"),
                   R"({"entityType":"product","entityId":"p1","operation":"upsert","payload":{}})");
       },
       [&](const std::vector<Json>& changes, const Json& rows) {
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0]["changeId"], "kept");
         EXPECT_EQ(rows[0]["sequence"], 7);
         EXPECT_EQ(rows[0]["state"], "pending");
         ASSERT_EQ(changes.size(), 1u);
         EXPECT_EQ(changes[0]["changeId"], "kept");
       }},
      {"upsert journaled for a row that no longer exists",
       [&] {
         // The products table was just emptied, so no row can supply an upsert's payload. The pass
         // queues a delete instead, carrying nothing but the id.
         run("INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, "
             "changed_at) VALUES ('products', 'gone', 'upsert', 1, 1)");
       },
       [&](const std::vector<Json>& changes, const Json& rows) {
         ASSERT_EQ(rows.size(), 1u);
         const Json stored = Json::parse(rows[0]["payload"].get<std::string>());
         EXPECT_EQ(stored["operation"], "delete");
         EXPECT_EQ(stored["payload"], (Json{{"id", "gone"}}));
         ASSERT_EQ(changes.size(), 1u);
         EXPECT_EQ(changes[0]["operation"], "delete");
         EXPECT_EQ(changes[0]["payload"], (Json{{"id", "gone"}}));
       }},
      {"collection without an entity type",
       [&] {
         // No entity type belongs to this collection name, so no entity key can be made and
         // nothing is queued. The journal row stays.
         run("INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, "
             "changed_at) VALUES ('nope', 'x', 'upsert', 1, 1)");
       },
       [&](const std::vector<Json>& changes, const Json& rows) {
         EXPECT_EQ(rows, Json::array());
         EXPECT_TRUE(changes.empty());
       },
       true},
      {"journal revision that is not an integer",
       [&] {
         add_product("p1");
         // SQLite keeps this text in the column because it cannot be read as a number. The product
         // is queued all the same, while its journal row stays behind.
         run("UPDATE sync_dirty_entities SET revision = 'x'");
       },
       [&](const std::vector<Json>&, const Json& rows) { EXPECT_EQ(rows.size(), 1u); },
       true},
      {"stored next sequence 0",
       [&] {
         // A counter of 0 is not handed out: numbering starts at 1.
         set_next_sequence(0);
         add_product("p1");
       },
       [&](const std::vector<Json>&, const Json& rows) {
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0]["sequence"], 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting a product is itself journaled, so the products must go before the journal is
    // cleared; the other way round, each case would start with deletes left over from the one
    // before.
    run("DELETE FROM products");
    run("DELETE FROM sync_outbox");
    run("DELETE FROM sync_entity_hashes");
    run("DELETE FROM sync_dirty_entities");
    set_next_sequence(1);
    c.arrange();
    // Taken after the arranging step, since those are the rows a staying journal must still hold.
    const Json before = journal();
    const std::vector<Json> changes = pass();
    c.check(changes, outbox());
    EXPECT_EQ(journal(), c.journal_row_stays ? before : Json::array());
  }
}

TEST_F(SyncChangeCollection, ReturnsTheFirst200DueInRankThenSequenceOrder) {
  // Counting from 1000 gives all ids the same length, so their text order is also their number
  // order.
  for (int i = 0; i < 125; ++i) add_product("p" + std::to_string(1000 + i));
  for (int i = 0; i < 125; ++i) add_category("c" + std::to_string(1000 + i));
  // Products are older, so they take sequences 1-125; categories still rank first.
  run("UPDATE sync_dirty_entities SET changed_at = CASE collection WHEN 'products' THEN 1 ELSE 2 "
      "END");

  const std::vector<Json> changes = pass();
  ASSERT_EQ(changes.size(), 200u);
  const Json rows = outbox();
  ASSERT_EQ(rows.size(), 250u);
  std::map<std::string, int64_t> sequence_of;
  for (const Json& row : rows) sequence_of[row["changeId"].get<std::string>()] = row["sequence"].get<int64_t>();
  for (size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(changes[i]["entityType"], i < 125 ? "category" : "product") << i;
    // The 125 categories come first with sequences 126 to 250, then 75 products fill the 200
    // places with sequences 1 to 75: i = 124 expects 250, i = 125 expects 1, i = 199 expects 75.
    // The other 50 products stay pending in the outbox.
    const int64_t expected = i < 125 ? static_cast<int64_t>(126 + i) : static_cast<int64_t>(i - 124);
    EXPECT_EQ(sequence_of[changes[i]["changeId"].get<std::string>()], expected) << i;
  }
  EXPECT_EQ(count_pending_outbox(scope_), 250);

  // The next pass (nothing journaled) hands over the same 200 in the same order.
  const std::vector<Json> again = pass();
  ASSERT_EQ(again.size(), 200u);
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(again[i]["changeId"], changes[i]["changeId"]);
}

TEST_F(SyncChangeCollection, AnEntryDueLaterIsHeldBackYetStillSuperseded) {
  add_product("p1");
  ASSERT_EQ(pass().size(), 1u);
  const std::string first_id = outbox()[0]["changeId"].get<std::string>();
  // One minute past kNowMs, so the entry is not yet due and the pass returns nothing.
  run("UPDATE sync_outbox SET next_attempt_at = " + std::to_string(kNowMs + 60000));
  // The due time was changed by direct SQL, so the outbox scope is invalidated before the next
  // pass reads it.
  invalidate_document_scope(scope_, "sync.outbox");
  EXPECT_TRUE(pass().empty());

  // The delay belongs to the old entry and not to the product: the rename queues a fresh entry
  // that is due at once, and the held one is superseded although it was not due.
  rename_product("p1", "Green tea");
  const std::vector<Json> changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NE(changes[0]["changeId"], first_id);
  EXPECT_EQ(changes[0]["payload"]["name"], "Green tea");
  const Json rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["state"], "superseded");
  EXPECT_EQ(rows[1]["state"], "pending");
}

TEST_F(SyncChangeCollection, EmptyJournalSortsTheDueRowsAndWritesNothing) {
  add_category("c1");
  add_product("p1");
  add_product("p2");
  add_product("p4");
  // The records stay but the pass has nothing to fold, so its answer must come from the outbox
  // rows queued below.
  run("DELETE FROM sync_dirty_entities");
  const std::string upsert = R"({"entityType":"product","operation":"upsert","payload":{}})";
  // Within one rank: sequence first, then change id bytes, whatever order the store reads them in.
  queue_row("b-change", 4, "product:p1", "f", upsert);
  queue_row("z-change", 5, "product:p2", "f", upsert);
  queue_row("a-change", 5, "product:p4", "f", upsert);
  // This payload has no entityType, yet the returned change must say "category", so the type
  // cannot come from the payload alone.
  queue_row("c-change", 9, "category:c1", "f", R"({"operation":"upsert"})");
  queue_row("d-change", 20, "product:p3", "f",
            R"({"entityType":"product","operation":"delete","payload":{"id":"p3","name":"Old"}})");
  queue_row("later", 1, "category:c1", "f", upsert, kNowMs + 1);
  // A payload that is not JSON is left out without holding back the rest.
  queue_row("broken", 2, "product:p1", "f", "not json");

  const char* tables[] = {"sync_outbox", "sync_outbox_state", "sync_entity_hashes",
                          "sync_dirty_entities"};
  std::vector<Json> before;
  for (const char* table : tables) before.push_back(table_dump(table));

  const std::vector<Json> changes = pass();
  std::vector<std::string> ids;
  for (const Json& change : changes) ids.push_back(change["changeId"].get<std::string>());
  // The delete leads despite its sequence 20, then the category with 9, then the products with 4,
  // 5 and 5, where "a-change" precedes "z-change" by id. "later" falls due 1 ms after kNowMs and
  // "broken" cannot be parsed, so both are absent.
  EXPECT_EQ(ids, (std::vector<std::string>{"d-change", "c-change", "b-change", "a-change", "z-change"}));
  EXPECT_EQ(changes[0]["payload"], (Json{{"id", "p3"}, {"name", "Old"}}));
  EXPECT_EQ(changes[1]["entityType"], "category");

  // Superseding, numbering or deleting would show in one of these four tables, so equal dumps
  // prove that the pass left them alone.
  for (size_t i = 0; i < std::size(tables); ++i) {
    EXPECT_EQ(table_dump(tables[i]), before[i]) << tables[i];
  }
}

// The limit of 200 applies to what a pass returns, not to what it queues: all 600 edits get an
// entry, the journal ends up empty, and the counter stops at 601, one past the last sequence.
TEST_F(SyncChangeCollection, AJournalLongerThanOneFoldIsFoldedWholeInJournalOrder) {
  for (int i = 0; i < 600; ++i) add_product("p" + std::to_string(1000 + i));
  ASSERT_EQ(pass().size(), 200u);
  EXPECT_EQ(journal(), Json::array());
  // The local variable hides the fixture's method of the same name, even within its own
  // initializer, so the call needs this->.
  const Json rows = this->rows("SELECT entity_key, sequence FROM sync_outbox ORDER BY sequence");
  ASSERT_EQ(rows.size(), 600u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["entityKey"], "product:p" + std::to_string(1000 + i)) << i;
    EXPECT_EQ(rows[i]["sequence"], static_cast<int64_t>(i + 1)) << i;
  }
  EXPECT_EQ(this->rows("SELECT next_sequence FROM sync_outbox_state"),
            Json::parse(R"([{"nextSequence":601}])"));
}

TEST_F(SyncChangeCollection, APassWritesOnlyTheEntitiesItsJournalNames) {
  add_product("p1");
  ASSERT_EQ(pass().size(), 1u);
  // What the push recorded of p1's entry since; the next pass names only p2.
  run("UPDATE sync_outbox SET attempts = 3, last_error = 'offline', updated_at = 7");
  add_product("p2");
  ASSERT_EQ(pass().size(), 2u);
  // The second pass returns both products but was told of p2 alone. Had it written the whole
  // outbox back, p1's attempts, error text or update time could have been lost.
  EXPECT_EQ(rows("SELECT entity_key, attempts, last_error, updated_at, state FROM sync_outbox "
                 "WHERE entity_key = 'product:p1'"),
            Json::parse(R"([{"entityKey":"product:p1","attempts":3,"lastError":"offline",
                             "updatedAt":7,"state":"pending"}])"));
}

TEST_F(SyncChangeCollection, EntriesQueuedWithoutAPushOrderAreSentInRankOrderAmongTheRest) {
  add_category("c1");
  add_product("p1");
  ASSERT_EQ(pass().size(), 2u);
  const Json queued = outbox();  // c1 at sequence 1, p1 at 2, both ranked as they were queued
  add_product("p8");
  // Leaves p8 stored but no longer journaled, so its one outbox entry is the one queued by hand
  // below.
  run("DELETE FROM sync_dirty_entities");
  const std::string delete_change =
      R"({"entityType":"product","operation":"delete","payload":{"id":"p9"}})";
  const std::string upsert = R"({"entityType":"product","operation":"upsert","payload":{}})";
  queue_row("moved-delete", 7, "product:p9", "f", delete_change);
  queue_row("moved-upsert", 0, "product:p8", "f", upsert);

  std::vector<std::string> ids;
  for (const Json& change : pass()) ids.push_back(change["changeId"].get<std::string>());
  // Rank decides before sequence: the delete goes first although it has 7, then category c1. The
  // two product upserts follow by sequence, 0 before 2, so the hand-queued one slips in ahead of
  // p1.
  EXPECT_EQ(ids, (std::vector<std::string>{"moved-delete", queued[0]["changeId"].get<std::string>(),
                                           "moved-upsert",
                                           queued[1]["changeId"].get<std::string>()}));
}

TEST_F(SyncChangeCollection, TheStatusSummaryListsTheEventsTheWholeBookLists) {
  add_category("c1");
  add_product("p1");
  add_product("p2");
  ASSERT_EQ(pass().size(), 3u);
  run("DELETE FROM products WHERE id = 'p2'");
  ASSERT_EQ(pass().size(), 3u);  // p2's delete supersedes its upsert
  queue_row("moved", 0, "product:p9", "f",
            R"({"entityType":"product","entityId":"p9","operation":"delete","payload":{}})");
  // Acknowledged entities: one of them pending again, and more than the 25 newest.
  for (int i = 0; i < 40; ++i) {
    run("INSERT INTO sync_entity_hashes (entity_key, fingerprint, updated_at) VALUES ('product:a" +
        std::to_string(100 + i) + "', 'f" + std::to_string(i) + "', " + std::to_string(i) + ")");
  }
  // By key, "category:c1" sorts ahead of every "product:a..." key, so it takes one of the 25
  // places looked at. As c1 is also pending, it must not be listed a second time as done.
  run("INSERT INTO sync_entity_hashes (entity_key, fingerprint, updated_at) VALUES "
      "('category:c1', 'old', 0)");

  Result<SyncOutboxState> summary = load_sync_outbox_summary(scope_, kDoneEventsLooked);
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  const Json whole = list_sync_events(load_sync_outbox_state(scope_), nullptr);
  // The summary loads less than the whole outbox state, but the event list made from it must come
  // out the same.
  EXPECT_EQ(list_sync_events(*summary, nullptr), whole);
  // The pending entries are c1, p1, p2's delete and "moved"; p2's superseded upsert does not
  // count.
  EXPECT_EQ(summary->pending.size(), 4u);
  EXPECT_EQ(whole.size(), 4u + 24u);  // the first 25 hash keys, c1's among them, minus c1
}

TEST_F(SyncChangeCollection, EmptyJournalWithNothingDueReturnsNothing) {
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(outbox(), Json::array());
}

TEST_F(SyncChangeCollection, GuardedDeleteKeepsARowWrittenAgainDuringThePass) {
  add_product("p1");
  rename_product("p1", "Green tea");  // the journal row now has revision 2
  // Stands for what a pass read before the rename. Revision 1 no longer matches the stored 2, so
  // the delete succeeds without removing anything and the newer edit stays for the next pass.
  // Naming revision 2 then removes the row.
  const ConsumedJournalRow read_earlier{"products", "p1", 1};
  ASSERT_TRUE(delete_consumed_journal_rows(scope_, {read_earlier}).ok());
  EXPECT_EQ(journal().size(), 1u);
  ASSERT_TRUE(delete_consumed_journal_rows(scope_, {{"products", "p1", 2}}).ok());
  EXPECT_EQ(journal(), Json::array());
}

// A product the store cannot read (here a column whose every read fails) is not pushed as a
// delete: the pass fails and the journal keeps its row for the next.
TEST_F(SyncChangeCollection, ARecordThatCannotBeReadEndsThePassInsteadOfQueueingADelete) {
  add_product("p1");
  // SQLite's abs() raises an integer overflow for the smallest 64-bit integer, and a virtual
  // generated column is computed when it is read, so the column can be added but not selected. The
  // value is written as a subtraction because 9223372036854775808 alone does not fit an integer
  // and would become a floating-point number.
  run("ALTER TABLE products ADD COLUMN unreadable AS (abs(-9223372036854775807 - 1))");
  // Called directly because the failed result itself is what is being tested, where pass() hands
  // back a plain list of changes.
  EXPECT_FALSE(collect_dirty_changes(scope_, *standalone_lan_services()).ok());
  EXPECT_EQ(outbox(), Json::array());
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(SyncChangeCollection, ReadsJournalAndOutboxRows) {
  // The key is built from the entity type, which can differ from the collection's name. An unknown
  // collection, or an id that is not text, gives no key.
  EXPECT_EQ(dirty_row_entity_key(Json{{"collection", "hotelRoomTypes"}, {"entityId", "r1"}}),
            "roomType:r1");
  EXPECT_EQ(dirty_row_entity_key(Json{{"collection", "nope"}, {"entityId", "r1"}}), std::nullopt);
  EXPECT_EQ(dirty_row_entity_key(Json{{"collection", "products"}, {"entityId", 7}}), std::nullopt);

  // The column values are deliberately of mixed types: attempts as the text "2" must read as 2,
  // the due time 9.0 as 9, and a null last error as no error at all.
  const Json row = {{"changeId", "c1"},   {"sequence", 4},       {"entityKey", "product:p1"},
                    {"fingerprint", "f"}, {"payload", R"({"a":1})"}, {"attempts", "2"},
                    {"lastError", nullptr}, {"nextAttemptAt", 9.0}};
  const auto entry = outbox_row_to_pending_change(row);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->change, (Json{{"a", 1}}));
  EXPECT_EQ(entry->sequence, 4);
  EXPECT_EQ(entry->attempts, 2);
  EXPECT_EQ(entry->next_attempt_at, 9);
  EXPECT_FALSE(entry->last_error.has_value());
  // The payload must be text that parses to an object: "[1]" parses to an array, "nope" does not
  // parse, and null and 3 are not text.
  for (const Json& payload : {Json("[1]"), Json("nope"), Json(nullptr), Json(3)}) {
    Json bad = row;
    bad["payload"] = payload;
    EXPECT_FALSE(outbox_row_to_pending_change(bad).has_value()) << payload;
  }
}

TEST_F(SyncChangeCollection, FingerprintIsTheSha256OfTheSortedCompactText) {
  // A fixed digest pins the exact text that is hashed. Fingerprints are stored and compared in
  // later passes, so another text form would make unchanged records look edited. Both objects
  // below hold the same change with their fields in different orders, and both must give this
  // value.
  const std::string expected = "1c42433a70ac5a4361e1e352ac8c1693ce6fe34a670a0d8e998581cad516fadd";
  const Json built = {{"payload", {{"price", 2.5}, {"name", "Tea"}, {"id", "p1"}}},
                      {"operation", "upsert"},
                      {"entityId", "p1"},
                      {"entityType", "product"}};
  const Json parsed = Json::parse(
      R"({"entityType":"product","entityId":"p1","operation":"upsert","payload":{"name":"Tea","id":"p1","price":2.5}})");
  EXPECT_EQ(change_fingerprint(built), expected);
  EXPECT_EQ(change_fingerprint(parsed), expected);
  EXPECT_NE(change_fingerprint(Json{{"a", 1}}), change_fingerprint(Json{{"a", 2}}));
}

TEST_F(SyncChangeCollection, ChangeIdsAreDistinctAcrossThreadsWithThePinnedClock) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25000;
  // One list per thread, created before any thread starts: each thread appends to its own list, so
  // no lock is needed.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, since the loop goes on changing its own copy while the
    // threads run.
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(new_change_id());
    });
  }
  // The lists may be read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : drawn) {
    for (const std::string& id : list) {
      ASSERT_TRUE(std::regex_match(id, kChangeIdForm)) << id;
      all.insert(id);
    }
  }
  // A set drops repeats, so reaching 4 * 25000 = 100000 entries shows that no id was drawn twice,
  // within a thread or between threads.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace pos
