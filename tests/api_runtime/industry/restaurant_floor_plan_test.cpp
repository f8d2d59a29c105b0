// The floor plan's collections on restaurant stores, current and older: dining tables and floor
// areas written through the record engine, the layout columns an older dining_tables gains on the
// next write, and the floor area table made where a store lacks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/api_runtime/industry/record_upsert.h"
#include "core/local_db/floor_area_schema.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// Exercises the record engine and the two schema steps on a store that the fixture builds anew and
// that each test may damage. SetUp plants the tenant, store and location that records fall back to
// when they name none. The tests then write through upsert and read back the rows, the column
// order or the schema text. Older stores are imitated by dropping columns, tables or indexes
// before the next write, which has to bring the schema up to date before its record can be stored.
class RestaurantFloorPlanTest : public testing_support::IndustryStoreTest {
 protected:
  // The base fixture comes first, then the store, then the rows with parents ahead of children:
  // the store row names the tenant, and the location names both.
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(4);
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
             "VALUES ('local-tenant', 'T', 'restaurant', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
             "VALUES ('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('local-store-main', 'local-tenant', 's1', 'L', 1, 1)",
         }) {
      run(seed);
    }
  }
  // Hands back the Status unasserted, so tests can also read the message of a refused write.
  Status upsert(std::string_view key, const Json& record) {
    return upsert_industry_record(state_, key, record);
  }
  // The table's whole schema text, for "nothing changed".
  Json schema_of(const std::string& name) {
    // In sqlite_master an index carries its table's name in tbl_name, so the result covers the
    // indexes as well as the table. A missing table gives an empty array.
    return rows("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = '" + name +
                "' ORDER BY name");
  }
  Json column_names(const std::string& table) {
    Json names = Json::array();
    for (const Json& column : rows("PRAGMA table_info(" + table + ")")) {
      names.push_back(column["name"]);
    }
    return names;
  }
};

TEST_F(RestaurantFloorPlanTest, MinimalRecordsStoreTheTableDefaults) {
  ASSERT_TRUE(upsert("tables", {{"id", "T1"}, {"name", "T1"}}).ok());
  // Selecting every column pins the whole row, so a new column or a changed default fails here.
  // The exact times can be written out only because the clock under these tests stands still.
  EXPECT_EQ(rows("SELECT * FROM dining_tables"), Json::parse(R"([{"id":"T1",
      "tenantId":"local-tenant","locationId":"local-store-main","name":"T1","capacity":4,
      "floorName":"Main floor","areaName":"Main dining","layoutX":10,"layoutY":10,
      "layoutWidth":18,"layoutHeight":14,"rotation":0,"shape":"rectangle","status":1,
      "currentOrderId":null,"isActive":1,"createdAt":"2023-11-14T22:13:20Z","createdBy":null,
      "updatedAt":"2023-11-14T22:13:20Z","updatedBy":null}])"));

  // The author's name is stored without its blanks, while updatedBy stays null: it is not filled
  // from createdBy.
  ASSERT_TRUE(upsert("floorAreas", {{"id", "A1"}, {"name", "Patio"}, {"createdBy", " ana "}}).ok());
  EXPECT_EQ(rows("SELECT * FROM restaurant_floor_areas"), Json::parse(R"([{"id":"A1",
      "tenantId":"local-tenant","locationId":"local-store-main","floorName":"Main floor",
      "name":"Patio","layoutX":5,"layoutY":5,"layoutWidth":35,"layoutHeight":30,
      "color":"slate","isActive":1,"createdAt":"2023-11-14T22:13:20Z","createdBy":"ana",
      "updatedAt":"2023-11-14T22:13:20Z","updatedBy":null}])"));

  // A found value is never replaced by the fallback; a blank text is nothing found.
  ASSERT_TRUE(upsert("tables", {{"id", "T2"},
                                {"status", "3"},
                                {"currentOrderId", "  "},
                                {"capacity", 0},
                                {"rotation", 45.5}})
                  .ok());
  // The capacity of 0 stays 0 and does not become the default 4, the text 3 is stored as a number,
  // the blank order id becomes null, and the missing name becomes Table.
  EXPECT_EQ(rows("SELECT status, current_order_id, capacity, rotation, name FROM dining_tables "
                 "WHERE id = 'T2'"),
            Json::parse(R"([{"status":3,"currentOrderId":null,"capacity":0,"rotation":45.5,
                             "name":"Table"}])"));
  // The location fallback serves only records that name none. An unknown location goes to the
  // store as it is, and the foreign key refuses it.
  Status refused = upsert("tables", {{"name", "T3"}, {"locationId", "nope"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(RestaurantFloorPlanTest, OnACurrentStoreBothStepsChangeNothing) {
  Json tables = schema_of("dining_tables");
  Json areas = schema_of("restaurant_floor_areas");
  // Without this, two empty results for a missing table would compare equal and the test would
  // prove nothing.
  ASSERT_FALSE(areas.empty());
  // The steps are called directly here, not through a write, so only they could have altered the
  // schema.
  EXPECT_TRUE(migrate_dining_table_layout(state_.data_dir).ok());
  EXPECT_TRUE(ensure_floor_area_schema(state_.data_dir).ok());
  EXPECT_EQ(schema_of("dining_tables"), tables);
  EXPECT_EQ(schema_of("restaurant_floor_areas"), areas);
}

TEST_F(RestaurantFloorPlanTest, AnOlderDiningTableGainsTheMissingLayoutColumnsOnTheNextWrite) {
  // The rotation of 90 is lost with its column. Finding 0 afterwards shows that the column was
  // added afresh with its default.
  ASSERT_TRUE(upsert("tables", {{"id", "old"}, {"name", "Old"}, {"rotation", 90}}).ok());
  run("ALTER TABLE dining_tables DROP COLUMN rotation");
  run("ALTER TABLE dining_tables DROP COLUMN shape");
  // Read after the drops, so it holds the older store's columns in their order.
  Json before = column_names("dining_tables");

  ASSERT_TRUE(upsert("tables", {{"id", "new"}, {"name", "New"}, {"shape", "round"}}).ok());
  // SQLite appends added columns at the end, so the expected order also fixes the order of the
  // migration: rotation, then shape.
  Json expected = before;
  expected.push_back("rotation");
  expected.push_back("shape");
  EXPECT_EQ(column_names("dining_tables"), expected);
  // The row from before takes the defaults of the new columns, while the row whose write caused
  // the migration keeps the shape it was sent with.
  EXPECT_EQ(rows("SELECT id, rotation, shape FROM dining_tables ORDER BY id"),
            Json::parse(R"([{"id":"new","rotation":0,"shape":"round"},
                            {"id":"old","rotation":0,"shape":"rectangle"}])"));
}

TEST_F(RestaurantFloorPlanTest, TheFirstRefusedColumnEndsTheMigration) {
  // A column spelled in other case is not seen as present, and the store refuses it as a
  // duplicate: floor_name before it is added, shape after it is not.
  run("DROP TABLE dining_tables");
  // This table lacks floor_name and shape and spells area_name in capitals. SQLite compares column
  // names without regard to case, so adding area_name clashes with it.
  run("CREATE TABLE dining_tables (id text PRIMARY KEY NOT NULL, tenant_id text NOT NULL, "
      "location_id text NOT NULL, name text NOT NULL, AREA_NAME text, layout_x numeric, "
      "layout_y numeric, layout_width numeric, layout_height numeric, rotation numeric, "
      "created_at integer NOT NULL)");
  Status migrated = migrate_dining_table_layout(state_.data_dir);
  ASSERT_FALSE(migrated.ok());
  EXPECT_EQ(migrated.error().message, "duplicate column name: area_name");
  // What was added before the failure stays: floor_name is now the last column. The migration is
  // not undone as a whole, and shape was never reached.
  Json columns = column_names("dining_tables");
  EXPECT_EQ(columns.back(), "floor_name");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), Json("shape")), 0);

  // Only missing columns are mended for dining tables. With the table itself gone, the write fails
  // and does not create it.
  run("DROP TABLE dining_tables");
  Status refused = upsert("tables", {{"name", "T"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no such table: dining_tables");
}

TEST_F(RestaurantFloorPlanTest, AStoreWithoutFloorAreasGetsTheTableAndItsIndex) {
  run("DROP TABLE restaurant_floor_areas");
  ASSERT_TRUE(upsert("floorAreas", {{"id", "A1"}, {"name", "Bar"}, {"locationId", "else"}}).ok());
  // The name filter leaves out the indexes that SQLite makes by itself for keys, whose names begin
  // with sqlite.
  EXPECT_EQ(rows("SELECT name, type FROM sqlite_master WHERE tbl_name = "
                 "'restaurant_floor_areas' AND name NOT LIKE 'sqlite%' ORDER BY name"),
            Json::parse(R"([{"name":"restaurant_floor_areas","type":"table"},
                            {"name":"restaurant_floor_areas_location_idx","type":"index"}])"));
  // The table made here has no foreign keys: the location is not checked.
  EXPECT_EQ(rows("SELECT location_id, layout_width FROM restaurant_floor_areas"),
            Json::parse(R"([{"locationId":"else","layoutWidth":35}])"));

  // Tables and indexes share one set of names in SQLite, so a table with the index's name keeps
  // the index from being made.
  run("DROP INDEX restaurant_floor_areas_location_idx");
  run("CREATE TABLE restaurant_floor_areas_location_idx (x)");
  Status refused = ensure_floor_area_schema(state_.data_dir);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "there is already a table named restaurant_floor_areas_location_idx");
  // The write reports the schema step's own message, so a failed step ends the write instead of
  // being passed over.
  Status write = upsert("floorAreas", {{"name", "Bar"}});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message, refused.error().message);
}

}  // namespace
}  // namespace pos
