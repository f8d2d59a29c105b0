/*
 * Runs schema bundles and migrations against in-memory SQLite databases and compares the schema,
 * rows and migration ids that result. A test builds a starting store with SQL, passes it to
 * apply_store_schema or run_schema_migrations, and reads the outcome back as plain text lines. For
 * an old store the order matters: the full form adds tables, columns and indexes but leaves
 * foreign keys alone, and the short form applied after it rebuilds the tables that need different
 * ones. The later tests take the helpers by themselves: adding columns, recording ids and
 * rewriting the text of foreign key lines.
 */
#include "core/local_db/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/local_db/connection_registry.h"
#include "core/local_db/fk_migrations.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// Owns one in-memory database, which vanishes when the connection closes, so tests share nothing.
// Copying is deleted because two owners would close the same handle twice. Query results come back
// as strings to be compared with literals.
class MigrationDb {
 public:
  MigrationDb() {
    EXPECT_EQ(
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    // SQLite sets enforcement per connection, and it is commonly off by default. Without it the
    // tests that expect a refused or cascading delete would prove nothing.
    exec("PRAGMA foreign_keys = ON;");
  }
  ~MigrationDb() { sqlite3_close(db_); }
  MigrationDb(const MigrationDb&) = delete;
  MigrationDb& operator=(const MigrationDb&) = delete;
  sqlite3* get() const { return db_; }
  // Runs several statements in turn and stops at the first that fails; those before it keep their
  // effect unless a transaction was open. The error text is dropped, so callers learn just success
  // or failure.
  bool exec(const std::string& sql) const {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Gives one string per row with the columns joined by '|'. NULL is spelled "<null>" to keep it
  // apart from empty text: the values 1, NULL and '' give "1|<null>|". Just the first statement of
  // the text is run.
  std::vector<std::string> rows(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    // If the prepare failed, stmt is still null and the step returns an error code, so the loop is
    // skipped and the result is empty. An error in the middle of stepping ends the loop in the
    // same way as the last row does.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        if (i > 0) row += '|';
        row += text ? reinterpret_cast<const char*>(text) : "<null>";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // One line for each schema object with its SQL. The coalesce matters for the indexes SQLite
  // makes itself for keys: their sql is NULL, and joining NULL would blank the whole line. Sorting
  // takes out the order of creation, which a table rebuild changes.
  std::vector<std::string> snapshot() const {
    std::vector<std::string> out =
        rows("SELECT type || '|' || name || '|' || coalesce(sql, '') FROM sqlite_master");
    std::sort(out.begin(), out.end());
    return out;
  }
  // "from_column>table:on_delete" for each foreign key of a table, in declaration order.
  std::vector<std::string> foreign_keys(const std::string& table) const {
    // SQLite numbers foreign keys from the last declared, so descending ids give the order of the
    // CREATE TABLE text. "from" and "table" are SQL keywords and need the quotes.
    return rows(
        "SELECT \"from\" || '>' || \"table\" || ':' || on_delete FROM "
        "pragma_foreign_key_list('" +
        table + "') ORDER BY id DESC");
  }
  // Sorted by id and not by time of application, to line up with all_expected_ids(). The table
  // must exist, or the failed prepare is reported as a test failure.
  std::vector<std::string> migration_ids() const {
    return rows("SELECT id FROM native_schema_migrations ORDER BY id");
  }
  // Type and name must both match, so a view named like a table does not count as that table.
  bool has(const std::string& type, const std::string& name) const {
    return !rows("SELECT 1 FROM sqlite_master WHERE type = '" + type + "' AND name = '" + name +
                 "'")
                .empty();
  }

 private:
  sqlite3* db_ = nullptr;
};

// A retail store as an older program left it: history tables cascade from what they record, the
// product lines still reference products, orders lack the idempotency key and the newer columns,
// and no migration was ever recorded. Lines end with CR LF as the bundle files do.
constexpr const char* kOldRetailStore =
    "CREATE TABLE `tenants` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n\t`name` text NOT NULL,\r\n"
    "\t`industry` text NOT NULL,\r\n\t`created_at` integer NOT NULL,\r\n"
    "\t`updated_at` integer NOT NULL\r\n);\r\n"
    "CREATE TABLE `registers` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`location_id` text NOT NULL,\r\n"
    "\t`name` text NOT NULL,\r\n"
    "\tFOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE cascade\r\n);\r\n"
    "CREATE TABLE `products` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`location_id` text NOT NULL,\r\n"
    "\t`name` text NOT NULL,\r\n\t`sku` text,\r\n"
    "\t`barcode` text,\r\n\t`price` numeric NOT NULL,\r\n"
    "\t`is_active` integer NOT NULL DEFAULT 1,\r\n\t`sort_order` integer NOT NULL DEFAULT 0,\r\n"
    "\tFOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON DELETE cascade\r\n);\r\n"
    "CREATE TABLE `orders` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`register_id` text NOT NULL,\r\n\t`customer_id` text,\r\n"
    "\t`status` integer NOT NULL DEFAULT 0,\r\n\t`total_amount` numeric NOT NULL,\r\n"
    "\t`created_at` integer NOT NULL,\r\n"
    "\tFOREIGN KEY (`tenant_id`) REFERENCES `tenants`(`id`) ON UPDATE no action ON DELETE "
    "cascade,\r\n"
    "\tFOREIGN KEY (`register_id`) REFERENCES `registers`(`id`) ON UPDATE no action ON DELETE "
    "cascade\r\n);\r\n"
    "CREATE INDEX `orders_tenant_register_idx` ON `orders` (`tenant_id`,`register_id`);\r\n"
    "CREATE TABLE `order_items` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`order_id` text NOT NULL,\r\n"
    "\t`product_id` text NOT NULL,\r\n\t`product_name` text NOT NULL,\r\n"
    "\t`quantity` integer NOT NULL,\r\n"
    "\tFOREIGN KEY (`order_id`) REFERENCES `orders`(`id`) ON DELETE cascade,\r\n"
    "\tFOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE cascade\r\n);\r\n"
    "CREATE INDEX `order_items_order_idx` ON `order_items` (`order_id`);\r\n"
    "CREATE TABLE `payments` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`order_id` text NOT NULL,\r\n"
    "\t`method` integer NOT NULL,\r\n\t`status` text NOT NULL DEFAULT 'captured',\r\n"
    "\t`amount` numeric NOT NULL,\r\n\t`settlement_batch_id` text,\r\n"
    "\t`created_at` integer NOT NULL,\r\n"
    "\tFOREIGN KEY (`order_id`) REFERENCES `orders`(`id`) ON DELETE cascade\r\n);\r\n"
    "CREATE TABLE `returns` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`original_order_id` text NOT NULL,\r\n"
    "\tFOREIGN KEY (`original_order_id`) REFERENCES `orders`(`id`) ON DELETE cascade\r\n);\r\n"
    "CREATE TABLE `return_items` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`return_id` text NOT NULL,\r\n\t`product_id` text NOT NULL,\r\n"
    "\tFOREIGN KEY (`return_id`) REFERENCES `returns`(`id`) ON DELETE cascade,\r\n"
    "\tFOREIGN KEY (`product_id`) REFERENCES `products`(`id`) ON DELETE cascade\r\n);\r\n"
    "CREATE TABLE `hardware_configs` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"
    "\t`tenant_id` text NOT NULL,\r\n\t`register_id` text NOT NULL,\r\n"
    "\t`created_at` integer NOT NULL\r\n);\r\n"
    "CREATE TABLE sync_pending_changes (sequence integer PRIMARY KEY NOT NULL, entity_key text "
    "NOT NULL, fingerprint text NOT NULL, entity_type text NOT NULL, entity_id text NOT NULL, "
    "operation text NOT NULL DEFAULT 'upsert', created_at integer NOT NULL);\r\n"
    "INSERT INTO tenants VALUES ('t1', 'Old shop', 'retail', 1, 1);\r\n"
    "INSERT INTO registers VALUES ('r1', 't1', 'l1', 'Till');\r\n"
    "INSERT INTO products VALUES ('p1', 't1', 'l1', 'Tea', 'T-1', '111', 5, 1, 0);\r\n"
    "INSERT INTO orders VALUES ('o1', 't1', 'r1', NULL, 1, 11, 1), ('o2', 't1', 'r1', NULL, 1, "
    "7, 2);\r\n"
    "INSERT INTO order_items VALUES ('i1', 't1', 'o1', 'p1', 'Tea', 2);\r\n"
    "INSERT INTO payments VALUES ('pay1', 't1', 'o1', 1, 'captured', 11, NULL, 1);\r\n"
    "INSERT INTO returns VALUES ('ret1', 't1', 'o2');\r\n"
    "INSERT INTO return_items VALUES ('ri1', 'ret1', 'p1');\r\n"
    "INSERT INTO hardware_configs VALUES ('h1', 't1', 'r1', 1);\r\n"
    "INSERT INTO sync_pending_changes VALUES (7, 'orders:o1', 'abc', 'orders', 'o1', 'upsert', "
    "5);\r\n";

// The data rows of the fixture, to check that nothing is lost.
std::vector<std::string> fixture_rows(const MigrationDb& db) {
  std::vector<std::string> out;
  // The queries name their columns, all of them present in the old store, so columns added by a
  // migration do not alter the result. Ordering by id makes it independent of the row order a
  // rebuild leaves.
  for (const char* sql :
       {"SELECT id, register_id, status, total_amount FROM orders ORDER BY id",
        "SELECT id, order_id, product_id, product_name FROM order_items ORDER BY id",
        "SELECT id, order_id, amount FROM payments ORDER BY id",
        "SELECT id, original_order_id FROM returns ORDER BY id",
        "SELECT id, return_id, product_id FROM return_items ORDER BY id"}) {
    for (const std::string& row : db.rows(sql)) out.push_back(row);
  }
  return out;
}

// The ids a fully migrated store holds: the operational set, the marker
// operational_schema_migrations_v1 that stands for the set as a whole, and the two foreign key
// rebuilds. They are sorted because migration_ids() returns them sorted.
std::vector<std::string> all_expected_ids() {
  std::vector<std::string> ids = operational_migration_ids();
  ids.push_back("operational_schema_migrations_v1");
  ids.push_back("history_fk_no_cascade_v1");
  ids.push_back("order_items_drop_product_cascade_v1");
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Starts each test from the old retail store and remembers its data rows before anything is
// applied.
class OldStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.exec(kOldRetailStore));
    before_ = fixture_rows(db_);
    // Two orders and one row each of order items, payments, returns and return items make six. A
    // fixture that loaded in part would otherwise let later comparisons pass on too little.
    ASSERT_EQ(before_.size(), 6u);
  }
  // Applies the bundle for industry 1 in the given form. As in any void helper, a failed ASSERT
  // returns from here and not from the test.
  void apply(SchemaApplication form) {
    const Status applied = apply_store_schema(db_.get(), schema_bundle_for_industry(1), form);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
  }
  MigrationDb db_;
  std::vector<std::string> before_;
};

TEST_F(OldStoreTest, FullApplicationLeavesForeignKeyRebuildsForLater) {
  apply(SchemaApplication::full);
  // Foreign keys cannot be switched off inside the transaction, so the rebuilds wait.
  EXPECT_EQ(
      db_.foreign_keys("orders"),
      (std::vector<std::string>{"tenant_id>tenants:CASCADE", "register_id>registers:CASCADE"}));
  const std::vector<std::string> ids = db_.migration_ids();
  // An id recorded now would make the later run take the rebuild as done and leave the cascades in
  // place.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "history_fk_no_cascade_v1"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "order_items_drop_product_cascade_v1"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "operational_schema_migrations_v1"), 1);
  // The checkout key arrives before the bundle, so its unique index exists.
  EXPECT_TRUE(db_.has("index", "orders_tenant_idempotency_key_idx"));
  EXPECT_EQ(fixture_rows(db_), before_);
}

TEST_F(OldStoreTest, MigratesKeepingRowsIndexesAndTriggers) {
  // Both forms are needed in this order: after the full form alone the keys still cascade, as the
  // test above shows, and the checks below hold after the short form.
  apply(SchemaApplication::full);
  apply(SchemaApplication::short_form);
  EXPECT_EQ(fixture_rows(db_), before_);
  // The key to the register loses its cascade, while the one to the tenant keeps it, so removing a
  // tenant can still take its orders along.
  EXPECT_EQ(
      db_.foreign_keys("orders"),
      (std::vector<std::string>{"tenant_id>tenants:CASCADE", "register_id>registers:NO ACTION"}));
  EXPECT_EQ(db_.foreign_keys("payments"), std::vector<std::string>{"order_id>orders:NO ACTION"});
  EXPECT_EQ(db_.foreign_keys("returns"),
            std::vector<std::string>{"original_order_id>orders:NO ACTION"});
  EXPECT_EQ(db_.foreign_keys("return_items"),
            std::vector<std::string>{"return_id>returns:CASCADE"});
  // The line for product_id is gone altogether, while items still go with their order.
  EXPECT_EQ(db_.foreign_keys("order_items"), std::vector<std::string>{"order_id>orders:CASCADE"});
  // The rewritten text keeps its CR LF line ends and the rewritten line.
  const std::string orders_sql =
      db_.rows("SELECT sql FROM sqlite_master WHERE name = 'orders'").at(0);
  EXPECT_NE(orders_sql.find("REFERENCES `registers`(`id`) ON UPDATE no action ON DELETE NO "
                            "ACTION\r\n"),
            std::string::npos);
  // A doubled CR would mean that a line kept its own CR and was then given another line end.
  EXPECT_EQ(orders_sql.find("\r\r"), std::string::npos);
  // SQLite drops a table's indexes and triggers together with the table, so a rebuild has to
  // create them again on the new one.
  for (const char* index : {"orders_tenant_idempotency_key_idx", "orders_register_status_created_idx",
                            "order_items_order_idx"}) {
    EXPECT_TRUE(db_.has("index", index)) << index;
  }
  // The (tenant, register) index gives its place to the receipt numbers' (which this table,
  // made before them, goes without).
  EXPECT_FALSE(db_.has("index", "orders_tenant_register_idx"));
  for (const char* trigger : {"sync_dirty_orders_ai", "sync_dirty_orders_au",
                              "sync_dirty_orders_ad", "sync_dirty_payments_ai"}) {
    EXPECT_TRUE(db_.has("trigger", trigger)) << trigger;
  }
  EXPECT_EQ(db_.migration_ids(), all_expected_ids());
  // The journal still follows orders after the rebuild.
  ASSERT_TRUE(db_.exec("UPDATE orders SET status = 3 WHERE id = 'o2';"));
  // The update has to pass through a recreated trigger to be seen here; with the trigger lost, the
  // journal entry would not have moved.
  EXPECT_EQ(db_.rows("SELECT operation, revision FROM sync_dirty_entities WHERE collection = "
                     "'orders' AND entity_id = 'o2'"),
            std::vector<std::string>{"upsert|2"});
  // History now outlives what it records.
  EXPECT_FALSE(db_.exec("DELETE FROM orders WHERE id = 'o1';"));
  // No item or return line references products any longer. Under the old keys this delete would
  // have taken i1 and ri1 with it; both counts below stay at 1.
  EXPECT_TRUE(db_.exec("DELETE FROM products WHERE id = 'p1';"));
  EXPECT_EQ(db_.rows("SELECT COUNT(*) FROM order_items"), std::vector<std::string>{"1"});
  EXPECT_EQ(db_.rows("SELECT COUNT(*) FROM return_items"), std::vector<std::string>{"1"});
  // The rebuild works with enforcement switched off; the 1 shows that it is on again for the rest
  // of the connection's life.
  EXPECT_EQ(db_.rows("PRAGMA foreign_keys"), std::vector<std::string>{"1"});
}

TEST_F(OldStoreTest, SecondRunDoesNothing) {
  apply(SchemaApplication::full);
  apply(SchemaApplication::short_form);
  // Schema, ids and journal are taken after the store is fully migrated, so a difference further
  // down can come only from the repeated runs.
  const std::vector<std::string> schema = db_.snapshot();
  const std::vector<std::string> ids = db_.migration_ids();
  const std::vector<std::string> journal =
      db_.rows("SELECT collection, entity_id, revision FROM sync_dirty_entities ORDER BY 1, 2");
  // Both ways in are repeated: the migration runner alone, and the whole bundle with the
  // migrations.
  ASSERT_TRUE(run_schema_migrations(db_.get()).ok());
  apply(SchemaApplication::full);
  EXPECT_EQ(db_.snapshot(), schema);
  EXPECT_EQ(db_.migration_ids(), ids);
  // Revisions are compared as well as entries, because a rerun that touched rows again could raise
  // a revision without adding an entry.
  EXPECT_EQ(db_.rows("SELECT collection, entity_id, revision FROM sync_dirty_entities ORDER BY "
                     "1, 2"),
            journal);
  EXPECT_EQ(fixture_rows(db_), before_);
}

TEST_F(OldStoreTest, OldRowsReadTheDefaultsOfAddedColumns) {
  apply(SchemaApplication::full);
  // The fixture row was inserted with four columns. A column added with a constant default gives
  // that default for rows already there, hence 1, 1 and 0.
  EXPECT_EQ(db_.rows("SELECT fbr_pos_fee_amount, payments_require_card_last4, "
                     "payments_skip_payment_confirmation FROM hardware_configs"),
            std::vector<std::string>{"1|1|0"});
  // The closing bar is followed by nothing, so address is empty text and not NULL, which would
  // print as "<null>".
  EXPECT_EQ(db_.rows("SELECT industry_code, selected_modules, address FROM tenants"),
            std::vector<std::string>{"99|[]|"});
  // Columns added without a default read as NULL in old rows.
  EXPECT_EQ(db_.rows("SELECT void_reason, seat_label, guest_count FROM orders WHERE id = 'o1'"),
            std::vector<std::string>{"<null>|<null>|<null>"});
}

TEST_F(OldStoreTest, PendingChangesMoveIntoTheOutbox) {
  apply(SchemaApplication::full);
  // The change is moved and not copied: a row left behind here would stand in both tables.
  EXPECT_EQ(db_.rows("SELECT COUNT(*) FROM sync_pending_changes"), std::vector<std::string>{"0"});
  // The old row keeps its sequence 7, key and fingerprint; its type, id and operation are folded
  // into the JSON payload. Its created_at of 5 fills updated_at as well, and it starts as pending
  // with 0 attempts. Of change_id just the length, 32, is checked.
  EXPECT_EQ(db_.rows("SELECT sequence, entity_key, fingerprint, payload, state, attempts, "
                     "created_at, updated_at, length(change_id) FROM sync_outbox"),
            std::vector<std::string>{
                "7|orders:o1|abc|{\"entityType\":\"orders\",\"entityId\":\"o1\",\"operation\":"
                "\"upsert\"}|pending|0|5|5|32"});
}

TEST_F(OldStoreTest, ExistingProductsEnterTheSearchIndex) {
  apply(SchemaApplication::full);
  // The product was inserted before the search table existed, so no insert trigger could have
  // indexed it; the migration has to fill the index from the rows already there. The lower-case
  // term also finds 'Tea'.
  EXPECT_EQ(db_.rows("SELECT rowid FROM product_search WHERE product_search MATCH 'tea'").size(),
            1u);
}

TEST(MigrationRunnerTest, StoreFromBeforeTheSortOrderColumnsTakesTheBundle) {
  MigrationDb db;
  // Neither table has sort_order, which the bundle's two sort indexes need. The columns must be
  // added before those indexes are created, or the bundle would fail on an unknown column.
  ASSERT_TRUE(db.exec(
      "CREATE TABLE `categories` (`id` text PRIMARY KEY NOT NULL, `tenant_id` text NOT NULL, "
      "`name` text NOT NULL);"
      "CREATE TABLE `products` (`id` text PRIMARY KEY NOT NULL, `tenant_id` text NOT NULL, "
      "`location_id` text NOT NULL, `name` text NOT NULL, `sku` text, `barcode` text, "
      "`is_active` integer NOT NULL DEFAULT 1);"
      "INSERT INTO products VALUES ('p1', 't1', 'l1', 'Tea', NULL, NULL, 1);"));
  const Status applied =
      apply_store_schema(db.get(), schema_bundle_for_industry(1), SchemaApplication::full);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_TRUE(db.has("index", "products_tenant_location_sort_idx"));
  EXPECT_TRUE(db.has("index", "categories_tenant_sort_idx"));
  // The old product takes 0 as its sort order, the default of the added column.
  EXPECT_EQ(db.rows("SELECT id, sort_order FROM products"), std::vector<std::string>{"p1|0"});
}

TEST(MigrationRunnerTest, StoreWithoutTenantsIsNotMigrated) {
  MigrationDb db;
  // The store has orders but no tenants table. The run reports success and changes nothing, not
  // even creating the table that records migrations.
  ASSERT_TRUE(db.exec("CREATE TABLE orders (id text PRIMARY KEY, register_id text);"));
  ASSERT_TRUE(run_schema_migrations(db.get()).ok());
  EXPECT_FALSE(db.has("table", "native_schema_migrations"));
  EXPECT_FALSE(db.has("table", "sync_dirty_entities"));
  EXPECT_FALSE(db.has("index", "orders_register_created_idx"));
}

TEST(MigrationRunnerTest, StoreWithoutTheCodeIndexesGainsThemAtItsNextStart) {
  MigrationDb db;
  ASSERT_TRUE(
      apply_store_schema(db.get(), schema_bundle_for_industry(1), SchemaApplication::full).ok());
  // The indexes are dropped after the migrations have been applied to this store, so their return
  // shows that a finished store is still given missing indexes.
  ASSERT_TRUE(db.exec("DROP INDEX products_barcode_idx; DROP INDEX products_sku_idx;"));
  ASSERT_TRUE(run_schema_migrations(db.get()).ok());
  EXPECT_TRUE(db.has("index", "products_barcode_idx"));
  EXPECT_TRUE(db.has("index", "products_sku_idx"));
  // The look-up by code alone now searches the index instead of reading every product.
  const std::vector<std::string> plan =
      db.rows("EXPLAIN QUERY PLAN SELECT * FROM products WHERE barcode = 'x' LIMIT 1");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan.back().find("USING INDEX products_barcode_idx"), std::string::npos) << plan.back();
}

TEST(MigrationRunnerTest, OlderStoreGainsTheReportTotalsIndexAndSumsFromItAlone) {
  MigrationDb db;
  ASSERT_TRUE(
      apply_store_schema(db.get(), schema_bundle_for_industry(1), SchemaApplication::full).ok());
  // The store is otherwise complete; this stands in for one made before the index was introduced.
  ASSERT_TRUE(db.exec("DROP INDEX orders_report_totals_idx;"));
  ASSERT_TRUE(run_schema_migrations(db.get()).ok());
  EXPECT_TRUE(db.has("index", "orders_report_totals_idx"));
  // A day of one register's sales is summed from the index without reading the table.
  const std::vector<std::string> plan = db.rows(
      "EXPLAIN QUERY PLAN SELECT COUNT(*), COALESCE(SUM(subtotal_amount),0), "
      "COALESCE(SUM(tax_amount),0), COALESCE(SUM(discount_amount),0), "
      "COALESCE(SUM(total_amount),0) FROM orders WHERE status = 1 AND tenant_id = 't' AND "
      "register_id = 'r' AND created_at >= '2024-05-01T00:00:00Z' AND created_at <= "
      "'2024-05-01T23:59:59Z'");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan.back().find("USING COVERING INDEX orders_report_totals_idx"), std::string::npos)
      << plan.back();
}

// The reads that ran beside the first sign-in of a large store, each with the index that keeps
// it from reading or sorting a whole table; an older store gains each index on its next start.
TEST(MigrationRunnerTest, OlderStoreGainsTheIndexesOfTheStartUpReads) {
  // One index with the read it serves. The plan member is the fragment expected in SQLite's query
  // plan; where it says COVERING, the table itself must not be read.
  struct Case {
    const char* index;
    const char* statement;
    const char* plan;
  };
  // Index choice depends on the exact text of the statement, sort expressions included, so the
  // queries are spelled out in full. In the third, CROSS JOIN makes SQLite keep the written join
  // order: invoices are walked first, through their index, and each one's order is looked up after
  // that.
  const std::vector<Case> cases = {
      {"products_tenant_active_grid_idx",
       "SELECT p.rowid FROM products p LEFT JOIN categories c ON c.id = p.category_id WHERE "
       "p.tenant_id = 't' AND p.is_active = 1 ORDER BY CASE WHEN p.category_id IS NULL THEN 1 "
       "ELSE 0 END, COALESCE(c.sort_order, 2147483647), CASE WHEN c.is_active = 1 THEN c.name "
       "END, COALESCE(p.sort_order, 0), p.name, p.id LIMIT 100",
       "COVERING INDEX products_tenant_active_grid_idx"},
      {"sync_dirty_entities_changed_idx",
       "SELECT collection, entity_id, operation, revision FROM sync_dirty_entities ORDER BY "
       "changed_at, collection, entity_id LIMIT 5000",
       "USING INDEX sync_dirty_entities_changed_idx"},
      {"fbr_invoices_status_created_idx",
       "SELECT f.order_id FROM fbr_invoices f CROSS JOIN orders o ON o.id = f.order_id WHERE "
       "f.status IN (1, 3) AND o.register_id = 'r' ORDER BY f.created_at LIMIT 20",
       "USING INDEX fbr_invoices_status_created_idx"},
  };
  for (const Case& c : cases) {
    // Adds the index name to a failure inside this round, since all rounds share the same
    // assertions.
    SCOPED_TRACE(c.index);
    // Each case gets its own database, so an index dropped in one round cannot affect the plans of
    // another.
    MigrationDb db;
    ASSERT_TRUE(
        apply_store_schema(db.get(), schema_bundle_for_industry(1), SchemaApplication::full).ok());
    ASSERT_TRUE(db.exec(std::string("DROP INDEX ") + c.index + ";"));
    ASSERT_TRUE(run_schema_migrations(db.get()).ok());
    EXPECT_TRUE(db.has("index", c.index));
    const std::vector<std::string> plan = db.rows(std::string("EXPLAIN QUERY PLAN ") + c.statement);
    std::string joined;
    // These plans can have several steps, one per joined table and one for a sort, and the
    // fragment may be in any of them, so the whole plan is searched.
    for (const std::string& line : plan) joined += line + "\n";
    EXPECT_NE(joined.find(c.plan), std::string::npos) << joined;
  }
}

TEST(MigrationRunnerTest, MissingMarkerRunsTheWholeSetAgain) {
  MigrationDb db;
  ASSERT_TRUE(
      apply_store_schema(db.get(), schema_bundle_for_industry(1), SchemaApplication::full).ok());
  // The table goes but the id of the migration that made it stays recorded, so the record and the
  // schema now disagree.
  ASSERT_TRUE(db.exec("DROP TABLE lan_pki;"));
  // With the marker present a recorded migration is not repeated.
  ASSERT_TRUE(run_schema_migrations(db.get()).ok());
  EXPECT_FALSE(db.has("table", "lan_pki"));
  // Just the marker is deleted and the ids of the single migrations stay. The whole set still runs
  // again, which means its steps must bear being repeated on a store that already has their
  // results.
  ASSERT_TRUE(db.exec(
      "DELETE FROM native_schema_migrations WHERE id = 'operational_schema_migrations_v1';"));
  ASSERT_TRUE(run_schema_migrations(db.get()).ok());
  EXPECT_TRUE(db.has("table", "lan_pki"));
  // The repeated run leaves the same ids as before, with the marker back among them and none
  // listed twice.
  EXPECT_EQ(db.migration_ids(), all_expected_ids());
}

TEST(MigrationRunnerTest, FailingMigrationStaysUnrecorded) {
  MigrationDb db;
  // A table of that name that is not a table breaks the catalog search migration.
  ASSERT_TRUE(
      db.exec("CREATE TABLE tenants (id text PRIMARY KEY);"
              "CREATE TABLE products (id text PRIMARY KEY, name text, sku text, barcode text);"
              "CREATE VIEW product_search AS SELECT 1;"));
  // The view takes the name the search table needs, so that migration cannot succeed and the run
  // reports the error.
  EXPECT_FALSE(run_schema_migrations(db.get()).ok());
  const std::vector<std::string> ids = db.migration_ids();
  // Work finished before the failure stays recorded, while the failing migration and
  // catalog_sort_order_v1 do not. A later run can therefore pick up from there instead of taking
  // them as done.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "fiscal_exchange_logs_v1"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "catalog_customer_search_fts_v1"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "catalog_sort_order_v1"), 0);
}

TEST(MigrationRunnerTest, HospitalStoreMigrates) {
  MigrationDb db;
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON;"));
  // The same order as for an old retail store: the full form first, then the short one.
  for (SchemaApplication form : {SchemaApplication::full, SchemaApplication::short_form}) {
    const Status applied = apply_store_schema(db.get(), schema_bundle_for_industry(7), form);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
  }
  // All ids are recorded even though this store lacks some of the tables they deal with; a
  // migration with nothing to do still counts as applied.
  EXPECT_EQ(db.migration_ids(), all_expected_ids());
  // There is no inventory or returns table to index here. A plain CREATE INDEX on a missing table
  // is an error, so the index steps have to pass over absent tables.
  EXPECT_FALSE(db.has("table", "inventory_levels"));
  EXPECT_FALSE(db.has("index", "inventory_transactions_created_idx"));
  EXPECT_FALSE(db.has("index", "returns_original_order_idx"));
  EXPECT_TRUE(db.has("index", "fbr_invoices_order_idx"));
  EXPECT_TRUE(db.has("trigger", "sync_dirty_patients_ai"));
  // SQLite reports a default as the SQL text of its expression, so the quotes belong to the
  // expected value.
  EXPECT_EQ(db.rows("SELECT dflt_value FROM pragma_table_info('fbr_invoices') WHERE name = "
                    "'total_amount'"),
            std::vector<std::string>{"'0.00'"});
}

TEST(AddColumnTest, AddsOnlyWhereTheTableLacksTheColumn) {
  MigrationDb db;
  // The capital in Name is there for the exact comparison at the end of the test.
  ASSERT_TRUE(db.exec("CREATE TABLE t (id text, Name text); INSERT INTO t VALUES ('a', 'x');"));
  ASSERT_TRUE(add_column_if_missing(db.get(), "t", "flag", "integer NOT NULL DEFAULT 1").ok());
  // The repeated call finds the column and succeeds without change, and so does the call for a
  // table that does not exist. SQLite's own ALTER TABLE would fail in both cases.
  ASSERT_TRUE(add_column_if_missing(db.get(), "t", "flag", "integer NOT NULL DEFAULT 1").ok());
  ASSERT_TRUE(add_column_if_missing(db.get(), "missing", "flag", "integer").ok());
  EXPECT_EQ(db.rows("SELECT id, flag FROM t"), std::vector<std::string>{"a|1"});
  // An added column comes after the existing ones, and names keep the case they were declared
  // with.
  EXPECT_EQ(*table_column_names(db.get(), "t"), (std::vector<std::string>{"id", "Name", "flag"}));
  // Names compare exactly, so "name" is a different column from "Name" (SQLite then refuses it).
  EXPECT_FALSE(add_column_if_missing(db.get(), "t", "name", "text").ok());
}

TEST(MigrationRecordTest, RecordsAndRefreshes) {
  MigrationDb db;
  // The record table does not exist yet, and the answer is a plain "not applied" and not an error.
  EXPECT_FALSE(*is_schema_migration_applied(db.get(), "x"));
  ASSERT_TRUE(
      db.exec("CREATE TABLE IF NOT EXISTS native_schema_migrations (id TEXT PRIMARY KEY "
              "NOT NULL, applied_at INTEGER NOT NULL);"));
  EXPECT_FALSE(*is_schema_migration_applied(db.get(), "x"));
  ASSERT_TRUE(record_schema_migration(db.get(), "x").ok());
  // Recording the same id twice succeeds and leaves one row, although id is the primary key.
  ASSERT_TRUE(record_schema_migration(db.get(), "x").ok());
  EXPECT_TRUE(*is_schema_migration_applied(db.get(), "x"));
  // The bound tells milliseconds from seconds: a present-day time in seconds is about a thousand
  // times smaller and would give 0 here.
  EXPECT_EQ(db.rows("SELECT COUNT(*), applied_at > 1600000000000 FROM native_schema_migrations"),
            std::vector<std::string>{"1|1"});
}

TEST(CustomersMigrationTest, RunsTheBatchOnTheInitialisedStore) {
  testing_support::TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  // The batch is an ordinary CREATE TABLE, so its effect can be looked up by name afterwards.
  const Status ran =
      run_customers_migration(scope, "CREATE TABLE IF NOT EXISTS customer_extras (id text);");
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  Result<bool> present =
      with_connection(scope, [](sqlite3* db) { return table_exists(db, "customer_extras"); });
  ASSERT_TRUE(present.ok());
  EXPECT_TRUE(*present);
  // Text that SQLite cannot parse comes back as a failed status, so a caller can tell that the
  // batch did not run.
  EXPECT_FALSE(run_customers_migration(scope, "NOT SQL;").ok());
}

// One rewrite with its outcome. With drop set the whole foreign key line of the column goes;
// otherwise just its ON DELETE action changes. An expected nullopt means that there is nothing to
// rewrite, which differs from returning the text unchanged.
struct RewriteCase {
  const char* name;
  std::string text;
  std::string column;
  bool drop;
  std::optional<std::string> expected;
};

TEST(ForeignKeyRewriteTest, RewritesLineByLine) {
  // Commas are the hard part of dropping a line. A last line takes the comma before it along: "p
  // text,\n FOREIGN KEY (p) ...\n)" must end as "p text\n)". A middle line takes its own comma, so
  // the lines around it stay as they are. A column appended by ALTER TABLE brings its comma at the
  // start of the next line, giving "p text\n, extra text". Names are compared whole, so asking for
  // "ab" leaves the key of "a" alone, and a cascade spelled with two spaces is not recognised.
  const RewriteCase cases[] = {
      {"cascade becomes no action, CR LF kept",
       "CREATE TABLE `o` (\r\n\t`r` text,\r\n\tFOREIGN KEY (`r`) REFERENCES `x`(`id`) ON DELETE "
       "cascade\r\n)",
       "r", false,
       "CREATE TABLE `o` (\r\n\t`r` text,\r\n\tFOREIGN KEY (`r`) REFERENCES `x`(`id`) ON DELETE "
       "NO ACTION\r\n)"},
      {"LF text stays LF",
       "CREATE TABLE o (\n r text,\n foreign key ([r]) references x(id) on delete cascade on "
       "update no action\n)",
       "r", false,
       "CREATE TABLE o (\n r text,\n foreign key ([r]) references x(id) ON DELETE NO ACTION on "
       "update no action\n)"},
      {"only the named column",
       "CREATE TABLE o (\n a text,\n FOREIGN KEY (a) REFERENCES x(id) ON DELETE CASCADE\n)", "ab",
       false, std::nullopt},
      {"no cascade, nothing to do",
       "CREATE TABLE o (\n a text,\n FOREIGN KEY (a) REFERENCES x(id) ON DELETE SET NULL\n)", "a",
       false, std::nullopt},
      {"other spacing of the action gives none",
       "CREATE TABLE o (\n a text,\n FOREIGN KEY (a) REFERENCES x(id) ON DELETE  CASCADE\n)", "a",
       false, std::nullopt},
      {"last line dropped with the comma before it",
       "CREATE TABLE `i` (\r\n\t`p` text,\r\n\tFOREIGN KEY (`o`) REFERENCES `o`(`id`) ON DELETE "
       "cascade,\r\n\tFOREIGN KEY (`p`) REFERENCES `products`(`id`) ON DELETE cascade\r\n)",
       "p", true,
       "CREATE TABLE `i` (\r\n\t`p` text,\r\n\tFOREIGN KEY (`o`) REFERENCES `o`(`id`) ON DELETE "
       "cascade\r\n)"},
      {"middle line dropped keeps the commas",
       "CREATE TABLE i (\n p text,\n FOREIGN KEY (p) REFERENCES products(id) ON DELETE cascade,\n "
       "FOREIGN KEY (o) REFERENCES o(id)\n)",
       "p", true, "CREATE TABLE i (\n p text,\n FOREIGN KEY (o) REFERENCES o(id)\n)"},
      {"column appended later by ALTER TABLE",
       "CREATE TABLE i (\n p text,\n FOREIGN KEY (p) REFERENCES products(id) ON DELETE cascade\n, "
       "extra text)",
       "p", true, "CREATE TABLE i (\n p text\n, extra text)"},
  };
  for (const RewriteCase& c : cases) {
    // Comparing optionals covers both outcomes at once: nullopt equals only nullopt, and two texts
    // must agree in each byte, line ends included.
    EXPECT_EQ(rewrite_fk_on_delete(c.text, c.column, c.drop), c.expected) << c.name;
  }
}

TEST(ForeignKeyRewriteTest, RewrittenTextsAreValidSql) {
  MigrationDb db;
  const std::string old_items =
      "CREATE TABLE i (\n id text,\n p text,\n FOREIGN KEY (p) REFERENCES products(id) ON DELETE "
      "cascade\n)";
  ASSERT_TRUE(db.exec(old_items + ";"));
  // SQLite itself appends the column to the stored text, so the rewriter gets the real form of an
  // altered table and not one typed in by hand.
  ASSERT_TRUE(db.exec("ALTER TABLE i ADD COLUMN extra text;"));
  const std::string altered = db.rows("SELECT sql FROM sqlite_master WHERE name = 'i'").at(0);
  const std::optional<std::string> rewritten = rewrite_fk_on_delete(altered, "p", true);
  ASSERT_TRUE(rewritten.has_value());
  // The rewritten statement creates a table of the same name, so the old one has to go first.
  ASSERT_TRUE(db.exec("DROP TABLE i;"));
  // SQLite is the judge here: a stray or missing comma would make the statement fail. The products
  // table need not exist, because a parent table is not looked up when the child is created.
  EXPECT_TRUE(db.exec(*rewritten + ";")) << *rewritten;
  EXPECT_TRUE(db.foreign_keys("i").empty());
}

TEST(ForeignKeyRewriteTest, ProductLineOnlyWhenItReferencesProducts) {
  // The column name matches but the line refers to catalog, so it is left alone.
  EXPECT_EQ(drop_product_fk_line(
                "CREATE TABLE i (\n o text,\n FOREIGN KEY (product_id) REFERENCES catalog(id)\n)"),
            std::nullopt);
  // Backquoted names are recognised as well, and the comma after "o text" goes with the dropped
  // line.
  EXPECT_EQ(drop_product_fk_line("CREATE TABLE i (\n o text,\n FOREIGN KEY (`product_id`) "
                                 "REFERENCES `products`(`id`) ON DELETE cascade\n)"),
            std::optional<std::string>("CREATE TABLE i (\n o text\n)"));
}

}  // namespace
}  // namespace pos
