/*
 * Checks how a JSON entity becomes SQL and how collection rows, their child rows and nested
 * grandchild rows are written and deleted. The first tests compare the statement text and bound
 * values from build_row_statement without a database. The store tests then run
 * write_collection_row and delete_collection_row on small hand-made tables and query what remains.
 * Column layouts are cached per store, so some tests change a table between writes to see when the
 * cache is dropped. The last suite checks the real schemas for the id key that the upsert relies
 * on.
 */
#include "core/local_db/row_writer.h"

#include <gtest/gtest.h>

#include <array>

#include "core/local_db/collection_tables.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

// The first list holds the table's columns in order, which fixes the order of columns and
// parameters in a statement. The second names the columns that do not accept null.
TableLayout product_layout() {
  return TableLayout{{"id", "name", "is_active", "price", "tags", "created_at", "updated_at"},
                     {"created_at", "updated_at"}};
}

// Covers a text, a boolean, a real and an array. The colour member has no column in
// product_layout, so it must not show up in a statement.
Json tea() {
  return Json::parse(
      R"({"id":"p1","name":"Tea","isActive":true,"price":2.5,"tags":["a","b"],"colour":"red"})");
}

TEST(BuildRowStatementTest, NewRowIsAnUpsertOfTheCarriedColumnsWithTimesFilled) {
  // The times are not in the entity, so 777 fills both for an insert. They stay out of the DO
  // UPDATE list, so if the row turns out to exist, its stored times are kept.
  auto statement = build_row_statement("products", product_layout(), "p1", tea(), false, {}, 777);
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->sql,
            "INSERT INTO products (id, name, is_active, price, tags, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET name = "
            "excluded.name, is_active = excluded.is_active, price = excluded.price, tags = "
            "excluded.tags");
  // The boolean binds as integer 1 and the array as its compact JSON text. Values follow the
  // column order, ending with 777 for created_at and updated_at.
  SqlValues expected{std::string("p1"), std::string("Tea"), int64_t{1}, 2.5,
                     std::string(R"(["a","b"])"), int64_t{777}, int64_t{777}};
  EXPECT_EQ(statement->values, expected);
}

TEST(BuildRowStatementTest, ExistingRowIsUpdatedWithoutTouchingTheTimes) {
  auto statement = build_row_statement("products", product_layout(), "p1", tea(), true, {}, 777);
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->sql,
            "UPDATE products SET name = ?1, is_active = ?2, price = ?3, tags = ?4 WHERE id = ?5");
  // The id moves to the end because it is bound in the WHERE clause, after the four SET values.
  SqlValues expected{std::string("Tea"), int64_t{1}, 2.5, std::string(R"(["a","b"])"),
                     std::string("p1")};
  EXPECT_EQ(statement->values, expected);
}

TEST(BuildRowStatementTest, CarriedCreatedAtIsKeptAndOnlyUpdatedAtFilled) {
  auto statement = build_row_statement("products", product_layout(), "p1",
                                       Json{{"id", "p1"}, {"createdAt", 5}}, false, {}, 777);
  ASSERT_TRUE(statement);
  // A carried time counts as data: created_at 5 is inserted and also appears in the update list.
  // The filled updated_at, 777, is used only when the row is inserted.
  EXPECT_EQ(statement->sql,
            "INSERT INTO products (id, created_at, updated_at) VALUES (?1, ?2, ?3) ON "
            "CONFLICT(id) DO UPDATE SET created_at = excluded.created_at");
  SqlValues expected{std::string("p1"), int64_t{5}, int64_t{777}};
  EXPECT_EQ(statement->values, expected);
}

TEST(BuildRowStatementTest, NullBindsOnlyWhereTheColumnAllowsIt) {
  TableLayout nullable{{"id", "name"}, {}};
  TableLayout required{{"id", "name"}, {"name"}};
  Json entity{{"id", "x"}, {"name", nullptr}};
  auto bound = build_row_statement("t", nullable, "x", entity, true, {}, 1);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->sql, "UPDATE t SET name = ?1 WHERE id = ?2");
  EXPECT_EQ(bound->values[0], SqlValue(std::monostate{}));
  // With name required, its null is skipped. Nothing else is left to set, so there is no statement
  // at all.
  EXPECT_FALSE(build_row_statement("t", required, "x", entity, true, {}, 1));
}

TEST(BuildRowStatementTest, BareEntityUpdatesNothingAndInsertsOnlyTheTimes) {
  Json bare{{"id", "x"}};
  // An empty result means there is nothing to update. It is not an error, and callers have to
  // check it before using the statement.
  EXPECT_FALSE(build_row_statement("products", product_layout(), "x", bare, true, {}, 9));
  auto inserted = build_row_statement("products", product_layout(), "x", bare, false, {}, 9);
  ASSERT_TRUE(inserted);
  // The entity carries only its id, so a conflict has nothing to overwrite and the clause becomes
  // DO NOTHING.
  EXPECT_EQ(inserted->sql,
            "INSERT INTO products (id, created_at, updated_at) VALUES (?1, ?2, ?3) ON "
            "CONFLICT(id) DO NOTHING");
}

TEST(BuildRowStatementTest, NumbersBindByRange) {
  TableLayout layout{{"id", "amount"}, {}};
  // Unsigned values bind as integers up to 2^63 - 1; above that, as with 2^64 - 1, they bind as a
  // double. A real stays a real even when whole, so 1e3 gives 1000.0. Json sorts object keys,
  // which is why {"b":1,"a":2} becomes text with a first.
  const std::pair<Json, SqlValue> cases[] = {
      {Json(18446744073709551615ULL), SqlValue(18446744073709551615.0)},
      {Json(-5), SqlValue(int64_t{-5})},
      {Json(9223372036854775807ULL), SqlValue(int64_t{9223372036854775807LL})},
      {Json(1e3), SqlValue(1000.0)},
      {Json(false), SqlValue(int64_t{0})},
      {Json::object({{"b", 1}, {"a", 2}}), SqlValue(std::string(R"({"a":2,"b":1})"))},
  };
  for (const auto& [value, expected] : cases) {
    // Treated as an existing row, the entity gives an UPDATE with amount as its first parameter,
    // so values[0] is the converted number.
    auto statement = build_row_statement("t", layout, "x", Json{{"amount", value}}, true, {}, 0);
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->values[0], expected) << value.dump();
  }
}

TEST(BuildRowStatementTest, ExtrasWinOverMembersAndUnknownOnesAreIgnored) {
  TableLayout layout{{"id", "order_id", "tenant_id", "qty"}, {}};
  Json item{{"orderId", "other"}, {"tenantId", "t0"}, {"qty", 2}};
  // The parent id and tenant passed as extras replace the item's own "other" and "t0". The extra
  // named nope matches no column and is dropped. The id comes from the argument, since the item
  // carries none.
  auto statement = build_row_statement(
      "order_items", layout, "o:items:0", item, false,
      {{"order_id", std::string("o")}, {"tenant_id", std::string("t1")}, {"nope", int64_t{1}}}, 0);
  ASSERT_TRUE(statement);
  SqlValues expected{std::string("o:items:0"), std::string("o"), std::string("t1"), int64_t{2}};
  EXPECT_EQ(statement->values, expected);
}

TEST(BuildRowStatementTest, OnlyTheCamelCaseSpellingIsLookedUp) {
  TableLayout layout{{"id", "fbr_invoice_number"}, {}};
  Json entity{{"fbr_invoice_number", "x"}, {"FbrInvoiceNumber", "y"}};
  // Neither spelling present is fbrInvoiceNumber, so no column gets a value and the update has
  // nothing to do.
  EXPECT_FALSE(build_row_statement("t", layout, "x", entity, true, {}, 0));
  entity["fbrInvoiceNumber"] = "z";
  auto statement = build_row_statement("t", layout, "x", entity, true, {}, 0);
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->values[0], SqlValue(std::string("z")));
}

// A child table is described by the entity member holding its array, the table's name, and the
// column that points back to the parent row.
constexpr std::array<ChildTable, 1> kItemChildren{{{"items", "order_items", "order_id"}}};
constexpr std::array<ChildTable, 0> kNoChildren{};

// Uses small tables of its own instead of the full schema, so that constraints, defaults and
// cascades are known exactly.
class RowWriterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    // The cascades are here so that a parent row which is deleted and inserted again, rather than
    // updated, would visibly lose its dependants.
    for (const char* sql : {
             "CREATE TABLE customers (id TEXT PRIMARY KEY NOT NULL, tenant_id TEXT NOT NULL, "
             "first_name TEXT NOT NULL DEFAULT '', email TEXT, created_at INTEGER NOT NULL, "
             "updated_at INTEGER NOT NULL)",
             "CREATE TABLE customer_notes (id TEXT PRIMARY KEY NOT NULL, customer_id TEXT NOT "
             "NULL REFERENCES customers(id) ON DELETE CASCADE, body TEXT)",
             "CREATE TABLE orders (id TEXT PRIMARY KEY NOT NULL, tenant_id TEXT, total REAL, "
             "created_at INTEGER NOT NULL)",
             "CREATE TABLE order_items (id TEXT PRIMARY KEY NOT NULL, order_id TEXT NOT NULL "
             "REFERENCES orders(id) ON DELETE CASCADE, tenant_id TEXT, product_id TEXT, qty "
             "INTEGER)",
             "CREATE TABLE order_item_modifiers (id TEXT PRIMARY KEY NOT NULL, order_item_id TEXT "
             "NOT NULL REFERENCES order_items(id) ON DELETE CASCADE)",
         }) {
      ASSERT_TRUE(execute_sql(scope_, sql, {}).ok()) << sql;
    }
  }
  Status on_store(const std::function<Status(sqlite3*)>& work) {
    return with_connection(scope_, [&](sqlite3* db) -> Status {
      Status on = run_batch(db, "PRAGMA foreign_keys = ON;");
      if (!on.ok()) return on;
      return work(db);
    });
  }
  // Column names come back in camelCase, so first_name is compared as firstName in the
  // expectations.
  Json rows(const std::string& sql) {
    auto result = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }
  CollectionTable customers_{"customers", "customers", kNoChildren};
  CollectionTable orders_{"orders", "orders", kItemChildren};
  TempStoreEnv env_;
  fs::path scope_;
};

TEST_F(RowWriterStoreTest, RewritingACustomerKeepsItsNotes) {
  Json customer{{"id", "c1"}, {"tenantId", "t1"}, {"firstName", "Ada"}};
  ASSERT_TRUE(on_store([&](sqlite3* db) {
                return write_collection_row(db, customers_, "c1", customer, false);
              }).ok());
  ASSERT_TRUE(execute_sql(scope_, "INSERT INTO customer_notes (id, customer_id, body) VALUES "
                                  "('n1', 'c1', 'likes tea')",
                          {})
                  .ok());
  customer["firstName"] = "Ada L.";
  // Written as new although it exists: the upsert keeps the row, so its notes stay.
  for (bool existed : {false, true}) {
    Status written = on_store(
        [&](sqlite3* db) { return write_collection_row(db, customers_, "c1", customer, existed); });
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
  // A delete followed by an insert would have cascaded into customer_notes and removed n1.
  EXPECT_EQ(rows("SELECT id FROM customer_notes"), Json::parse(R"([{"id":"n1"}])"));
  EXPECT_EQ(rows("SELECT first_name FROM customers"), Json::parse(R"([{"firstName":"Ada L."}])"));
}

TEST_F(RowWriterStoreTest, OrderItemsGetPositionalIdsParentAndTenant) {
  Json order = Json::parse(
      R"({"id":"ord_1","tenantId":"t1","items":[{"productId":"p"},{"id":"li-9","qty":2}]})");
  Status written =
      on_store([&](sqlite3* db) { return write_collection_row(db, orders_, "ord_1", order, false); });
  ASSERT_TRUE(written.ok()) << written.error().message;
  // The first item has no id, so it gets parent id, member name and index: "ord_1:items:0". The
  // second keeps li-9. Neither carries a tenant, so t1 comes from the order.
  EXPECT_EQ(rows("SELECT id, order_id, tenant_id, product_id FROM order_items ORDER BY id"),
            Json::parse(R"([
              {"id":"li-9","orderId":"ord_1","productId":null,"tenantId":"t1"},
              {"id":"ord_1:items:0","orderId":"ord_1","productId":"p","tenantId":"t1"}])"));
}

TEST_F(RowWriterStoreTest, ChildRowsThatStayKeepTheirOwnChildren) {
  Json order = Json::parse(R"({"id":"o","items":[{"id":"a","qty":1},{"id":"b","qty":1}]})");
  ASSERT_TRUE(
      on_store([&](sqlite3* db) { return write_collection_row(db, orders_, "o", order, false); })
          .ok());
  ASSERT_TRUE(execute_sql(scope_, "INSERT INTO order_item_modifiers (id, order_item_id) VALUES "
                                  "('m1', 'a'), ('m2', 'b')",
                          {})
                  .ok());
  // Item b is missing from the new array, so its row must go, and the cascade takes m2 with it.
  // Item a is updated in place, which is what keeps m1.
  order = Json::parse(R"({"id":"o","items":[{"id":"a","qty":3}]})");
  Status written =
      on_store([&](sqlite3* db) { return write_collection_row(db, orders_, "o", order, true); });
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(rows("SELECT id, qty FROM order_items"), Json::parse(R"([{"id":"a","qty":3}])"));
  EXPECT_EQ(rows("SELECT id FROM order_item_modifiers"), Json::parse(R"([{"id":"m1"}])"));

  // Without an items member the stored items stay as they are.
  ASSERT_TRUE(on_store([&](sqlite3* db) {
                // An absent member means "not carried" and leaves the children alone; an array
                // that is present is taken as the full list.
                return write_collection_row(db, orders_, "o", Json{{"id", "o"}, {"total", 4}},
                                            true);
              }).ok());
  EXPECT_EQ(rows("SELECT id FROM order_items"), Json::parse(R"([{"id":"a"}])"));
}

// Lives at namespace scope because the constexpr array below stores its address, and a constant
// expression may only hold the address of an object with static storage.
constexpr ChildTable kLineModifiers{"modifiers", "order_item_modifiers", "order_item_id"};
constexpr std::array<ChildTable, 1> kItemsWithModifiers{{{"items", "order_items", "order_id", &kLineModifiers}}};

// As a pulled order is written: with the store's foreign keys off, so nothing cascades.
TEST_F(RowWriterStoreTest, ALinesNestedRowsFollowItsArrayAndLeaveWithTheLine) {
  // Shares the tables of orders_ but adds the nested modifiers, so the writer itself has to look
  // after the grandchild rows.
  const CollectionTable orders{"orders", "orders", kItemsWithModifiers};
  // Passes existed as false for rewrites too, so the upsert has to cope with rows that are already
  // there.
  auto write = [&](const char* text) {
    return with_connection(scope_, [&](sqlite3* db) -> Status {
      if (Status off = run_batch(db, "PRAGMA foreign_keys = OFF;"); !off.ok()) return off;
      return write_collection_row(db, orders, "o", Json::parse(text), false);
    });
  };
  ASSERT_TRUE(write(R"({"id":"o","items":[{"id":"a","modifiers":[{"id":"m1"},{"id":"m2"}]},
                                          {"id":"b","modifiers":[{"id":"m3"}]}]})").ok());
  EXPECT_EQ(rows("SELECT id, order_item_id FROM order_item_modifiers ORDER BY id"), Json::parse(R"([
              {"id":"m1","orderItemId":"a"},{"id":"m2","orderItemId":"a"},{"id":"m3","orderItemId":"b"}])"));

  // A line without the member keeps its rows; an empty array, or the line leaving, takes them.
  ASSERT_TRUE(write(R"({"id":"o","items":[{"id":"a","modifiers":[{"id":"m2"}]},{"id":"b"}]})").ok());
  // Line a now lists only m2, so m1 is removed. Line b has no modifiers member, so m3 stays.
  EXPECT_EQ(rows("SELECT id FROM order_item_modifiers ORDER BY id"), Json::parse(R"([{"id":"m2"},{"id":"m3"}])"));
  // Line a leaves and takes m2 with it, while the empty array on b removes m3. With foreign keys
  // off, m2 would remain as an orphan if the writer did not delete it itself.
  ASSERT_TRUE(write(R"({"id":"o","items":[{"id":"b","modifiers":[]}]})").ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM order_item_modifiers"), Json::parse(R"([{"n":0}])"));

  // Puts a modifier back first, so that the delete below has a nested row to remove.
  ASSERT_TRUE(write(R"({"id":"o","items":[{"id":"b","modifiers":[{"id":"m4"}]}]})").ok());
  ASSERT_TRUE(with_connection(scope_, [&](sqlite3* db) -> Status {
                if (Status off = run_batch(db, "PRAGMA foreign_keys = OFF;"); !off.ok()) return off;
                // No cascade helps here either: m4 is two levels below the order and has to be
                // found through its line.
                return delete_collection_row(db, orders, "o");
              }).ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM order_item_modifiers"), Json::parse(R"([{"n":0}])"));
}

TEST_F(RowWriterStoreTest, DeleteRemovesChildrenThenTheRowAndSkipsMissingTables) {
  Json order = Json::parse(R"({"id":"o","items":[{"qty":1}]})");
  ASSERT_TRUE(
      on_store([&](sqlite3* db) { return write_collection_row(db, orders_, "o", order, false); })
          .ok());
  ASSERT_TRUE(on_store([&](sqlite3* db) { return delete_collection_row(db, orders_, "o"); }).ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM order_items"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM orders"), Json::parse(R"([{"n":0}])"));

  // No table called ghosts exists in this store. Writing and deleting must both succeed and do
  // nothing.
  CollectionTable missing{"ghosts", "ghosts", kNoChildren};
  EXPECT_TRUE(on_store([&](sqlite3* db) {
                return write_collection_row(db, missing, "g", Json{{"id", "g"}}, false);
              }).ok());
  EXPECT_TRUE(on_store([&](sqlite3* db) { return delete_collection_row(db, missing, "g"); }).ok());
}

TEST_F(RowWriterStoreTest, NotNullColumnWithoutDefaultFailsWithTheStoreText) {
  // The entity has only an id. The times are filled in and first_name has a default, so tenant_id
  // is the column that stops the insert, and SQLite's own message is passed on unchanged.
  Status written = on_store([&](sqlite3* db) {
    return write_collection_row(db, customers_, "c9", Json{{"id", "c9"}}, false);
  });
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "NOT NULL constraint failed: customers.tenant_id");
}

TEST_F(RowWriterStoreTest, LayoutIsCachedUntilForgotten) {
  // This first write reads the layout of orders and caches it, before the note column exists.
  ASSERT_TRUE(on_store([&](sqlite3* db) {
                return write_collection_row(db, orders_, "o", Json{{"id", "o"}}, false);
              }).ok());
  ASSERT_TRUE(execute_sql(scope_, "ALTER TABLE orders ADD COLUMN note TEXT", {}).ok());
  Json order{{"id", "o"}, {"note", "hi"}};
  ASSERT_TRUE(
      on_store([&](sqlite3* db) { return write_collection_row(db, orders_, "o", order, true); })
          .ok());
  // The write succeeded, but the cached layout does not know note, so the member was treated as
  // unknown and ignored.
  EXPECT_EQ(rows("SELECT note FROM orders"), Json::parse(R"([{"note":null}])"));
  // Code that changes a table's columns has to call this before the next write, or new columns
  // keep being skipped.
  forget_row_writer_layout("orders");
  ASSERT_TRUE(
      on_store([&](sqlite3* db) { return write_collection_row(db, orders_, "o", order, true); })
          .ok());
  EXPECT_EQ(rows("SELECT note FROM orders"), Json::parse(R"([{"note":"hi"}])"));
}

// Two stores of one process whose table of the same name has different columns (one store restored
// from an older copy, say), and a store whose file is replaced: the layout read for one store is
// never used for another, nor for the replaced file.
TEST_F(RowWriterStoreTest, LayoutBelongsToItsStoreAndGoesWithTheStoresFile) {
  fs::path other = env_.scope_dir("retail", "other-tenant");
  // This orders table has neither note nor the required created_at, so a layout borrowed from the
  // first store would name columns that are missing here.
  ASSERT_TRUE(execute_sql(other, "CREATE TABLE orders (id TEXT PRIMARY KEY NOT NULL, total REAL)", {}).ok());
  ASSERT_TRUE(execute_sql(scope_, "ALTER TABLE orders ADD COLUMN note TEXT", {}).ok());
  auto write = [&](const fs::path& scope, const Json& order) {
    return with_connection(scope, [&](sqlite3* db) {
      return write_collection_row(db, orders_, order["id"].get<std::string>(), order, false);
    });
  };
  // Writing to the first store comes first, so its layout is already cached when the other store
  // is written.
  ASSERT_TRUE(write(scope_, Json{{"id", "o1"}, {"note", "hi"}, {"total", 1}}).ok());
  Status written = write(other, Json{{"id", "o2"}, {"note", "hi"}, {"total", 2}});
  ASSERT_TRUE(written.ok()) << written.error().message;
  auto totals = query_rows_json(other, "SELECT id, total FROM orders", {});
  ASSERT_TRUE(totals.ok());
  // The note was dropped because this store has no such column, and the REAL column returns the
  // integer 2 as 2.0.
  EXPECT_EQ(Json(*totals), Json::parse(R"([{"id":"o2","total":2.0}])"));

  // The other store's file is replaced by a copy whose orders table has the note column.
  fs::path copy = other / "replacement.sqlite";
  // In WAL mode recent changes may still sit in the separate log file. The checkpoint moves them
  // into the main file, the only one copied next, so the copy is sure to have the note column.
  ASSERT_TRUE(with_connection(scope_, [](sqlite3* db) { return run_batch(db, "PRAGMA wal_checkpoint(TRUNCATE);"); }).ok());
  fs::copy_file(store_file_path(scope_), copy);
  ASSERT_TRUE(replace_store_file(store_file_path(other), copy, {}).ok());
  // A layout kept from the replaced file would know only id and total. It would drop the note and
  // also leave out created_at, which the new table requires, so the insert would fail.
  ASSERT_TRUE(write(other, Json{{"id", "o3"}, {"note", "kept"}}).ok());
  auto notes = query_rows_json(other, "SELECT note FROM orders WHERE id = 'o3'", {});
  ASSERT_TRUE(notes.ok());
  EXPECT_EQ(Json(*notes), Json::parse(R"([{"note":"kept"}])"));
}

// The writer's upsert names `id` as its conflict target, so every table it writes must be keyed by
// `id` in every industry's layout.
class CollectionTablesKeyTest : public ::testing::TestWithParam<int64_t> {};

TEST_P(CollectionTablesKeyTest, EveryCollectionAndChildTableIsKeyedById) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  testing_support::make_schema_store(scope, GetParam());
  Status checked = with_connection(scope, [](sqlite3* db) -> Status {
    // An empty Status stands for success, so a table passes either by being absent from this
    // layout or by having id as its key.
    auto check = [&](std::string_view table) -> Status {
      auto rows = query_rows_on(db, "PRAGMA table_info(\"" + std::string(table) + "\")", {});
      if (!rows.ok()) return std::move(rows).error();
      if (rows->empty()) return {};  // not in this industry's layout
      for (const Json& row : *rows) {
        // The pk value from table_info is 0 for a column outside the primary key and otherwise its
        // position in the key, counted from 1. If id is there but is not the key, the break leads
        // to the failure below.
        if (row["name"] == "id") {
          if (row["pk"] == 1) return {};
          break;
        }
      }
      return fail(std::string(table) + " is not keyed by id");
    };
    // Walks the writer's own list of collections, so a table added there is checked without
    // changing this test. The first failure ends the walk and its message names the table.
    for (const CollectionTable& collection : collection_tables()) {
      Status own = check(collection.table);
      if (!own.ok()) return own;
      for (const ChildTable& child : collection.children) {
        Status of_child = check(child.table);
        if (!of_child.ok()) return of_child;
      }
    }
    return {};
  });
  EXPECT_TRUE(checked.ok()) << checked.error().message;
}

// The numbers are handed to make_schema_store as the industry, which gives one fresh store per
// value.
INSTANTIATE_TEST_SUITE_P(AllIndustries, CollectionTablesKeyTest,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7));

}  // namespace
}  // namespace pos
