/*
 * Tests the layer that stores named JSON documents, such as "catalog", as rows of SQL tables. Many
 * cases write a document, change rows or the cached version behind it, write again and then look
 * at the rows, because the writer works from the difference to the previous version. That version
 * comes from a cache until invalidate_document_scope() drops it; after that it is rebuilt from the
 * tables. Later cases cover the functions for single entities and the row loader, which work
 * without a whole document.
 */
#include "core/local_db/collection_documents.h"

#include <gtest/gtest.h>

#include "core/local_db/collection_tables.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

// Rows in these tests carry tenant "t1". A tenant id that the store does not know is refused, as
// the foreign key test shows.
class CollectionDocumentsTest : public testing_support::TenantStoreTest {
 protected:
  void write(std::string_view key, const Json& document) {
    // A failed ASSERT leaves only this helper. The calling test carries on with the failure
    // recorded, so later errors may just be its consequences.
    Status written = write_document(scope_, key, document);
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
  int64_t total_changes() {
    return with_connection(scope_, [](sqlite3* db) -> Result<int64_t> {
             // SQLite counts the rows inserted, updated and deleted since the connection was
             // opened, so two equal readings on one connection mean that no row was written
             // between them.
             return static_cast<int64_t>(sqlite3_total_changes64(db));
           })
        .value_or(-1);
  }
  static Json customer(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"tenantId", "t1"}, {"firstName", name}};
  }
};

TEST_F(CollectionDocumentsTest, CatalogOfAFreshStoreHoldsSevenEmptyCollections) {
  EXPECT_EQ(testing_support::stored_document(scope_, "catalog"),
            Json::parse(R"({"categories":[],"components":[],"fxRates":[],"inventory":[],
                            "products":[],"transfers":[],"variants":[]})"));
  // This is the size of the whole list of collections, so adding or removing one means changing
  // this number.
  EXPECT_EQ(collection_tables().size(), 69u);
  EXPECT_EQ(document_scope_of("users"), "auth");
  EXPECT_EQ(document_scope_of("fxRates"), "catalog");
  EXPECT_EQ(document_scope_of("hotelFolios"), "syncReplica");
}

TEST_F(CollectionDocumentsTest, RewritingAnUnchangedDocumentChangesNoRow) {
  // Starting from the stored document keeps the other six collections present, so the writes below
  // differ from the store in categories alone.
  Json catalog = *testing_support::stored_document(scope_, "catalog");
  catalog["categories"] = Json::parse(R"([{"id":"c1","tenantId":"t1","name":"Tea"},
                                          {"id":"c2","tenantId":"t1","name":"Cake"}])");
  write("catalog", catalog);
  // Read after the first write, whose own inserts must not be part of the comparison.
  int64_t before = total_changes();
  write("catalog", catalog);  // previous version from the cache
  EXPECT_EQ(total_changes(), before);

  invalidate_document_scope(scope_, "catalog");
  // A document rebuilt from rows may hold members that the original lacked. Writing it back must
  // still find no difference, or each read and write would touch rows for nothing.
  Json rebuilt = *testing_support::stored_document(scope_, "catalog");
  before = total_changes();
  write("catalog", rebuilt);  // previous version rebuilt from the tables
  EXPECT_EQ(total_changes(), before);
}

TEST_F(CollectionDocumentsTest, ChangedAddedAndRemovedRowsAreWrittenByDifference) {
  Json catalog{{"categories", Json::parse(R"([{"id":"c1","tenantId":"t1","name":"Tea"},
                                              {"id":"c2","tenantId":"t1","name":"Cake"}])")}};
  write("catalog", catalog);
  // Removes the marks left by the first write, so that those checked below come from the second
  // one.
  run("DELETE FROM sync_dirty_entities");
  catalog["categories"] = Json::parse(R"([{"id":"c1","tenantId":"t1","name":"Green tea"},
                                          {"id":"c3","tenantId":"t1","name":"Bread"}])");
  write("catalog", catalog);
  EXPECT_EQ(rows("SELECT id, name FROM categories ORDER BY id"),
            Json::parse(R"([{"id":"c1","name":"Green tea"},{"id":"c3","name":"Bread"}])"));
  // The changed c1, the removed c2 and the added c3 each leave a mark; a deletion has to be
  // recorded too, although its row is gone.
  EXPECT_EQ(rows("SELECT entity_id FROM sync_dirty_entities ORDER BY entity_id"),
            Json::parse(R"([{"entityId":"c1"},{"entityId":"c2"},{"entityId":"c3"}])"));
}

TEST_F(CollectionDocumentsTest, MissingMembersEmptyTheirCollections) {
  write("catalog", Json{{"categories", Json::parse(R"([{"id":"c1","tenantId":"t1","name":"T"}])")}});
  // This document has no categories member, which is taken as an empty list and not as "leave
  // alone", so c1 is deleted. A caller that wants to keep the other collections has to read the
  // document and write it back whole.
  write("catalog", Json{{"products", Json::array()}});
  EXPECT_EQ(rows("SELECT count(*) AS n FROM categories"), Json::parse(R"([{"n":0}])"));
}

TEST_F(CollectionDocumentsTest, StaleCachedSnapshotDoesNotTurnAnInsertIntoAnEmptyUpdate) {
  write("catalog", Json{{"categories", Json::parse(R"([{"id":"c1","tenantId":"t1","name":"T"}])")}});
  run("DELETE FROM categories");  // behind the cache's back
  // The cached version still contains c1, so the difference looks like a change of name. A plain
  // UPDATE would match no row and lose the category without an error; the row must come back with
  // the name "U".
  write("catalog", Json{{"categories", Json::parse(R"([{"id":"c1","tenantId":"t1","name":"U"}])")}});
  EXPECT_EQ(rows("SELECT name FROM categories"), Json::parse(R"([{"name":"U"}])"));
}

TEST_F(CollectionDocumentsTest, RewritingACustomerKeepsItsNotesAndConsents) {
  write("syncReplica", Json{{"customers", Json::array({customer("cu1", "Ada")})}});
  run("INSERT INTO customer_notes (id, tenant_id, customer_id, note, created_at) VALUES ('n1', "
      "'t1', 'cu1', 'likes tea', 0)");
  // The note refers to the customer row. Its survival shows that the changed name was written to
  // the existing row, where deleting and inserting the customer again could have taken the note
  // along.
  write("syncReplica", Json{{"customers", Json::array({customer("cu1", "Ada L.")})}});
  EXPECT_EQ(rows("SELECT id FROM customer_notes"), Json::parse(R"([{"id":"n1"}])"));
  EXPECT_EQ(rows("SELECT first_name FROM customers"), Json::parse(R"([{"firstName":"Ada L."}])"));
}

TEST_F(CollectionDocumentsTest, ReadModifyWriteOfACustomerKeepsNotesAndConsents) {
  write("syncReplica", Json{{"customers", Json::array({customer("cu1", "Ada")})}});
  run("INSERT INTO customer_notes (id, tenant_id, customer_id, note, created_at) VALUES ('n1', "
      "'t1', 'cu1', 'likes tea', 0)");
  run("INSERT INTO customer_consents (id, tenant_id, customer_id, channel, purpose, captured_at, "
      "created_at) VALUES ('k1', 't1', 'cu1', 'sms', 'marketing', 0, 0)");
  // Drops the cached version, so the document edited below is the one built from the tables, as a
  // caller would get it after a restart.
  invalidate_document_scope(scope_, "syncReplica");
  Json document = *testing_support::stored_document(scope_, "syncReplica");
  document["customers"][0]["firstName"] = "Ada L.";
  // A second customer without an id makes the write replace the collection as a whole.
  document["customers"].push_back(Json{{"tenantId", "t1"}, {"firstName", "Walk-in"}});
  write("syncReplica", document);
  // Even when the collection is replaced as a whole, cu1 is still in the document, so its row and
  // the note and consent that refer to it must remain.
  EXPECT_EQ(rows("SELECT id FROM customer_notes"), Json::parse(R"([{"id":"n1"}])"));
  EXPECT_EQ(rows("SELECT id FROM customer_consents"), Json::parse(R"([{"id":"k1"}])"));
  EXPECT_EQ(rows("SELECT first_name FROM customers ORDER BY first_name"),
            Json::parse(R"([{"firstName":"Ada L."},{"firstName":"Walk-in"}])"));
}

TEST_F(CollectionDocumentsTest, RowWithoutIdReplacesTheCollectionButKeepsRowsStillPresent) {
  write("syncReplica", Json{{"customers", Json::array({customer("cu1", "Ada"),
                                                       customer("cu2", "Bob")})}});
  run("INSERT INTO customer_notes (id, tenant_id, customer_id, note, created_at) VALUES ('n1', "
      "'t1', 'cu1', 'x', 0)");
  Json anonymous{{"tenantId", "t1"}, {"firstName", "Anon"}};
  // Compared with the first write, cu1 stays, cu2 is gone and a row without an id is new, so two
  // rows are expected.
  Json document{{"customers", Json::array({customer("cu1", "Ada"), anonymous})}};
  write("syncReplica", document);
  Json ids = rows("SELECT id FROM customers ORDER BY id");
  ASSERT_EQ(ids.size(), 2u);
  // The generated id depends on the row's content alone, so the test can work it out from the same
  // JSON.
  std::string auto_id = auto_row_id(anonymous);
  EXPECT_EQ(auto_id.rfind("auto-", 0), 0u);
  // "auto-" sorts before "cu1", which puts the generated row first.
  EXPECT_EQ(ids[0]["id"], auto_id);
  EXPECT_EQ(ids[1]["id"], "cu1");
  EXPECT_EQ(rows("SELECT id FROM customer_notes"), Json::parse(R"([{"id":"n1"}])"));
  // Writing the same row without an id again yields the same generated id, so it meets its earlier
  // self and no third customer appears.
  write("syncReplica", document);
  EXPECT_EQ(rows("SELECT id FROM customers ORDER BY id"), ids);
}

TEST_F(CollectionDocumentsTest, MissingTablesReadAsEmptyCollectionsAndMissingChildMembers) {
  Status dropped = with_connection(scope_, [](sqlite3* db) {
    // Foreign keys are off during the batch because it drops tables and inserts an order whose
    // register "r" is not set up here. The setting belongs to the connection, so it is switched on
    // again at the end for whatever uses it next.
    return run_batch(db,
                     "PRAGMA foreign_keys = OFF; DROP TABLE IF EXISTS fx_rates; DROP TABLE "
                     "payments; INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, "
                     "tax_amount, total_amount, created_at, updated_at) VALUES ('o1', 't1', 'r', "
                     "1, 0, 1, 0, 0); PRAGMA foreign_keys = ON;");
  });
  ASSERT_TRUE(dropped.ok()) << dropped.error().message;
  EXPECT_EQ(testing_support::stored_document(scope_, "catalog")->at("fxRates"), Json::array());
  Json order = testing_support::stored_document(scope_, "syncReplica")->at("orders").at(0);
  // The two children differ on purpose: the items table exists but has no rows for o1, which gives
  // an empty array, while the payments table is gone, which leaves the member out.
  EXPECT_EQ(order["items"], Json::array());
  EXPECT_FALSE(order.contains("payments"));
  // Writing a collection whose table is missing writes nothing and succeeds.
  write("catalog", Json{{"fxRates", Json::parse(R"([{"id":"fx1","rate":2}])")}});
}

TEST(AutoRowIdTest, HashesTheCompactJsonText) {
  // FNV-1a 64 of {"a":1}, and of the empty text for a row that cannot be dumped.
  EXPECT_EQ(auto_row_id(Json{{"a", 1}}), "auto-9c3e82dd6fcae8b1");
  // A lone 0xff byte is not valid UTF-8, so the value has no JSON text to hash. The row still gets
  // an id instead of raising an exception.
  EXPECT_EQ(auto_row_id(Json("\xff")), "auto-cbf29ce484222325");
}

TEST_F(CollectionDocumentsTest, ForeignKeyViolationFailsAtCommitAndKeepsThePreviousVersion) {
  Json good{{"categories", Json::parse(R"([{"id":"c1","tenantId":"t1","name":"T"}])")}};
  write("catalog", good);
  Json bad{{"categories", Json::parse(R"([{"id":"c2","tenantId":"nobody","name":"X"}])")}};
  Status written = write_document(scope_, "catalog", bad);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "FOREIGN KEY constraint failed");
  // The write would have removed c1 and added c2. Since the failure comes at commit, both changes
  // are undone together.
  EXPECT_EQ(rows("SELECT id FROM categories"), Json::parse(R"([{"id":"c1"}])"));
  // The document read back must be the old one as well; if the refused version stayed in the
  // cache, the next write would be compared with rows that were never stored.
  EXPECT_EQ(testing_support::stored_document(scope_, "catalog")->at("categories"), good["categories"]);
}

TEST_F(CollectionDocumentsTest, AuthSessionFieldsArePersistedOnlyWhenTheyChange) {
  write("auth", Json{{"users", Json::array()}, {"accessToken", "a1"}, {"refreshToken", "r1"}});
  // Plants a value the cached version does not know. If the next write stored refreshToken again,
  // "r1" would replace it, so its survival proves that the unchanged field was skipped.
  run("UPDATE auth_session SET refresh_token = 'behind-the-back'");
  write("auth", Json{{"users", Json::array()}, {"refreshToken", "r1"}});
  invalidate_document_scope(scope_, "auth");
  // accessToken was dropped (persisted as null); refreshToken was unchanged and not rewritten.
  EXPECT_EQ(testing_support::stored_document(scope_, "auth"),
            Json::parse(R"({"users":[],"refreshToken":"behind-the-back"})"));
}

TEST_F(CollectionDocumentsTest, EntityOperationsCheckTheirInputBeforeTheStore) {
  // The accepted key is the plural "products"; the singular is refused by name.
  Status wrong_key = upsert_collection_entity(scope_, "product", Json{{"id", "p"}});
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(wrong_key.error().message, "unsupported canonical field: product");
  Status no_id = upsert_collection_entity(scope_, "products", Json{{"name", "Tea"}});
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().message, "canonical products row is missing id");
  // Orders carry payments as a member, but "payments" is not accepted here as a collection of its
  // own.
  EXPECT_FALSE(delete_collection_entity(scope_, "payments", "x").ok());
  EXPECT_FALSE(load_collection_entity(scope_, "fbrInvoices", "x").ok());
}

TEST_F(CollectionDocumentsTest, EntityUpsertLoadAndDelete) {
  Json category{{"id", "c1"}, {"tenantId", "t1"}, {"name", "Tea"}};
  ASSERT_TRUE(upsert_collection_entity(scope_, "categories", category).ok());
  category["name"] = "Green tea";
  // The second upsert has the same id and so changes the existing row; the load below must show
  // the new name.
  ASSERT_TRUE(upsert_collection_entity(scope_, "categories", category).ok());
  auto loaded = load_collection_entity(scope_, "categories", "c1");
  // There are two levels to check: the Result tells whether the read worked, the optional inside
  // it whether the row exists.
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((**loaded)["name"], "Green tea");
  auto missing = load_collection_entity(scope_, "categories", "nope");
  // An unknown id is a successful read with nothing in it, not an error.
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(delete_collection_entity(scope_, "categories", "c1").ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM categories"), Json::parse(R"([{"n":0}])"));
}

TEST_F(CollectionDocumentsTest, OrderReadsWithItsItemsAndPayments) {
  // The order's register is not part of this test; its reference is left dangling.
  Status inserted = with_connection(scope_, [](sqlite3* db) {
    return run_batch(db,
                     "PRAGMA foreign_keys = OFF; INSERT INTO orders (id, tenant_id, register_id, "
                     "subtotal_amount, tax_amount, total_amount, created_at, updated_at) VALUES "
                     "('o1', 't1', 'r', 1, 0, 1, 0, 0); PRAGMA foreign_keys = ON;");
  });
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  auto loaded = with_connection(scope_, [](sqlite3* db) {
    // Reads straight from the connection, so the result does not depend on a cached document.
    return load_collection_rows(db, *find_collection_table("orders"));
  });
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 1u);
  // Both child tables exist in this test, so both members are present as empty arrays, unlike the
  // case above where payments was dropped.
  EXPECT_EQ((*loaded)[0]["items"], Json::array());
  EXPECT_EQ((*loaded)[0]["payments"], Json::array());
  // Loading a single order must attach its children too, not just the columns of its own row.
  auto entity = load_collection_entity(scope_, "orders", "o1");
  ASSERT_TRUE(entity.ok() && *entity);
  EXPECT_TRUE((**entity).contains("items"));
}

}  // namespace
}  // namespace pos
