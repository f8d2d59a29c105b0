/*
 * Checks the journal that triggers keep in sync_dirty_entities, with one row per changed entity
 * holding its collection, last operation and a revision count. Tests apply an industry's schema to
 * an in-memory database, change rows with SQL and compare the journal as '|'-joined text. Others
 * call install_sync_dirty_triggers again to see that it seeds untracked rows once and otherwise
 * leaves the schema alone. The rest check trigger coverage per industry, the collection key used
 * for a table, and that industry code 0 gets no journal.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/file_log.h"
#include "core/local_db/operational_tables.h"
#include "core/local_db/schema_bundles.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// Owns one in-memory connection with foreign keys enforced. It starts with no tables, so apply
// must run before add_tenant_and_register or any query on store tables. Seeding is a separate step
// because some tests need only the schema, and the store for code 0 has no tenants table.
class JournalDb {
 public:
  JournalDb() {
    EXPECT_EQ(
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    exec("PRAGMA foreign_keys = ON;");
  }
  ~JournalDb() { sqlite3_close(db_); }
  JournalDb(const JournalDb&) = delete;
  JournalDb& operator=(const JournalDb&) = delete;
  sqlite3* get() const { return db_; }
  // Records a test failure itself and also returns false, so callers wrap it in ASSERT_TRUE to
  // stop where later checks would be meaningless.
  bool exec(const std::string& sql) const {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (message) {
      ADD_FAILURE() << message << " in " << sql;
      sqlite3_free(message);
    }
    return rc == SQLITE_OK;
  }
  // Turns each row into one string with columns joined by '|', such as "orders|o1|upsert|1", and
  // SQL NULL shown as "<null>". No matching rows gives an empty vector.
  std::vector<std::string> rows(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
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
  // A failed ASSERT returns from this method only; the calling test carries on with its next line.
  void apply(int industry_code) const {
    const Status applied =
        apply_store_schema(db_, schema_bundle_for_industry(industry_code), SchemaApplication::full);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
  }
  void add_tenant_and_register() const {
    exec(
        "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
        "'retail', 1, 1);"
        "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 't1', "
        "'S', 1, 1);"
        "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
        "('l1', 't1', 's1', 'L', 1, 1);"
        "INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
        "('r1', 't1', 'l1', 'R', 1, 1);");
  }

 private:
  sqlite3* db_ = nullptr;
};

// The filter on collection keeps journal rows of other tables, such as those touched by seeding,
// out of the comparison.
constexpr const char* kOrderJournal =
    "SELECT collection, entity_id, operation, revision FROM sync_dirty_entities WHERE "
    "collection = 'orders'";

// Traces one order: the insert gives revision 1, two updates raise it to 3 and the delete makes it
// 4. The journal row is updated in place and outlives the order, so the deletion stays recorded.
TEST(SyncJournalTest, OneRowPerEntityCountsEveryChange) {
  JournalDb db;
  db.apply(1);
  db.add_tenant_and_register();
  ASSERT_TRUE(
      db.exec("INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
              "total_amount, created_at, updated_at) VALUES ('o1', 't1', 'r1', 10, 1, 11, 1, 1);"));
  EXPECT_EQ(db.rows(kOrderJournal), std::vector<std::string>{"orders|o1|upsert|1"});
  ASSERT_TRUE(db.exec("UPDATE orders SET status = 1 WHERE id = 'o1';"));
  ASSERT_TRUE(db.exec("UPDATE orders SET status = 2 WHERE id = 'o1';"));
  EXPECT_EQ(db.rows(kOrderJournal), std::vector<std::string>{"orders|o1|upsert|3"});
  ASSERT_TRUE(db.exec("DELETE FROM orders WHERE id = 'o1';"));
  EXPECT_EQ(db.rows(kOrderJournal), std::vector<std::string>{"orders|o1|delete|4"});
  // The time of the last change is integer milliseconds of the wall clock.
  const std::vector<std::string> changed = db.rows(
      "SELECT typeof(changed_at), changed_at > 1600000000000 FROM sync_dirty_entities WHERE "
      "entity_id = 'o1'");
  // The threshold tells the units apart: a present-day time in seconds, around 1.7 billion, is far
  // below it and would give "integer|0".
  EXPECT_EQ(changed, std::vector<std::string>{"integer|1"});
}

// Every line written so far to the process's diagnostic log.
std::string logged_text() {
  std::string text;
  const std::optional<std::filesystem::path> base = log_base_dir();
  // Without a base directory the result is empty, so a search for a log line simply finds nothing.
  if (!base) return text;
  // Files come in no fixed order, so the joined text suits a search within one line, not a check
  // of order between files.
  for (const auto& entry : std::filesystem::directory_iterator(*base / "logs")) {
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

TEST(SyncJournalTest, RowsWrittenBeforeTrackingAreJournalledOnce) {
  testing_support::TempStoreEnv env;
  // Set before the schema work, so that lines logged by the trigger install land under the
  // temporary root, where logged_text looks. The environment is declared before the database and
  // therefore outlives it.
  init_log_base_dir(env.root());
  JournalDb db;
  db.apply(1);
  db.add_tenant_and_register();
  // Dropping all three triggers puts categories back to an untracked state, so the two inserts
  // leave nothing in the journal.
  ASSERT_TRUE(
      db.exec("DROP TRIGGER sync_dirty_categories_ai; DROP TRIGGER sync_dirty_categories_au;"
              "DROP TRIGGER sync_dirty_categories_ad;"
              "INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES "
              "('c1', 't1', 'A', 1, 1), ('c2', 't1', 'B', 1, 1);"));
  EXPECT_TRUE(db.rows("SELECT entity_id FROM sync_dirty_entities WHERE collection = "
                      "'categories'")
                  .empty());
  // The install finds categories without triggers and journals its two existing rows as upserts at
  // revision 1, as if just inserted.
  ASSERT_TRUE(install_sync_dirty_triggers(db.get()).ok());
  EXPECT_EQ(db.rows("SELECT entity_id, operation, revision FROM sync_dirty_entities WHERE "
                    "collection = 'categories' ORDER BY entity_id"),
            (std::vector<std::string>{"c1|upsert|1", "c2|upsert|1"}));
  EXPECT_NE(logged_text().find("[sync] journalled 2 pre-existing categories row(s) on first "
                               "tracking"),
            std::string::npos);
  // Once tracked, a second run seeds nothing, even after the journal was cleared.
  ASSERT_TRUE(db.exec("DELETE FROM sync_dirty_entities;"));
  // Both categories still exist while the journal is empty, so an empty journal must not be taken
  // as a sign that seeding is due.
  ASSERT_TRUE(install_sync_dirty_triggers(db.get()).ok());
  EXPECT_TRUE(db.rows("SELECT entity_id FROM sync_dirty_entities").empty());
}

// The schema step has already installed the triggers, so this is a repeat run. Comparing the SQL
// text as well as the names also catches a trigger that was recreated with a different body.
TEST(SyncJournalTest, SecondInstallChangesNothing) {
  JournalDb db;
  db.apply(2);
  const auto before = db.rows("SELECT name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(install_sync_dirty_triggers(db.get()).ok());
  EXPECT_EQ(db.rows("SELECT name, sql FROM sqlite_master ORDER BY name"), before);
}

// The collection list is the same for every industry, but a bundle may lack some of its tables. A
// table that exists needs three triggers, for insert, update and delete; an absent one must have
// none.
TEST(SyncJournalTest, EverySyncedTableOfAStoreHasItsThreeTriggers) {
  for (int code : {1, 2, 3, 4, 5, 6, 7}) {
    JournalDb db;
    db.apply(code);
    for (const SyncedCollection& pair : synced_collections()) {
      const std::string table(pair.table);
      const bool present =
          !db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'")
               .empty();
      const size_t triggers =
          db.rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '" + table +
                  "' AND name LIKE 'sync_dirty_%'")
              .size();
      EXPECT_EQ(triggers, present ? 3u : 0u) << table << " in industry " << code;
    }
  }
  // Pins the size of the list, so adding or removing a synced collection means changing this
  // number too.
  EXPECT_EQ(synced_collections().size(), 75u);
}

TEST(SyncJournalTest, RestaurantTablesJournalUnderTheirCollectionKey) {
  JournalDb db;
  db.apply(4);
  db.add_tenant_and_register();
  ASSERT_TRUE(db.exec(
      "INSERT INTO dining_tables (id, tenant_id, location_id, name, created_at) VALUES ('d1', "
      "'t1', 'l1', 'T1', 1);"));
  // The journal stores the collection key "tables", not the table name dining_tables, so lookups
  // by collection must use the key.
  EXPECT_EQ(db.rows("SELECT collection, entity_id FROM sync_dirty_entities WHERE entity_id = "
                    "'d1'"),
            std::vector<std::string>{"tables|d1"});
}

// Code 0 yields a store with auth_session but no tenants, journal or migration table. That is why
// nothing is seeded here.
TEST(SyncJournalTest, OnboardingStoreHasNoJournal) {
  JournalDb db;
  db.apply(0);
  EXPECT_TRUE(db.rows("SELECT name FROM sqlite_master WHERE type = 'trigger'").empty());
  EXPECT_TRUE(db.rows("SELECT name FROM sqlite_master WHERE name IN ('sync_dirty_entities', "
                      "'native_schema_migrations', 'tenants')")
                  .empty());
  EXPECT_FALSE(db.rows("SELECT name FROM sqlite_master WHERE name = 'auth_session'").empty());
}

}  // namespace
}  // namespace pos
