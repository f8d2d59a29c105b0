/*
 * Exercises the two steps that turn a sent order line into a stored row: normalize_order_lines
 * gives the line its stored shape, and build_order_item_insert makes one INSERT of it for a given
 * set of columns. The plain tests look at the normalised JSON alone, while the fixture tests run
 * statements through with_transaction and read the rows back, or check the column probes
 * themselves. A column set belongs to the store that state_ names at that moment, so open_store
 * has to come before the probe and before the order is seeded. The failure tests put an order and
 * its lines into one transaction and check that none of it stays.
 */
#include "core/api_runtime/orders/order_item_rows.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/local_db/table_layout_cache.h"
#include "tests/api_runtime/orders/sale_rows_fixture.h"

namespace pos {
namespace {

constexpr const char* kTenant = "local-tenant";

using testing_support::SaleRowsStore;

// Generated ids are recognised by shape, as their value can't be known beforehand. The third group
// must start with 4, and the last may run longer than 12 digits, so a strict UUID check would be
// narrower than this one.
bool is_clock_id(const Json& id) {
  static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12,}");
  return id.is_string() && std::regex_match(id.get<std::string>(), shape);
}
// Checks the form only, such as 2024-05-01T10:00:00Z: whole seconds, ending in Z. A time with
// fractions or a numeric offset does not match, because regex_match has to cover the whole text.
bool is_now_text(const Json& text) {
  static const std::regex shape("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  return text.is_string() && std::regex_match(text.get<std::string>(), shape);
}

Json normalize_one(const char* line) { return normalize_order_lines({Json::parse(line)}).at(0); }

TEST(NormalizeOrderLines, GivesEveryLineTheOneStoredShape) {
  Json tea = normalize_one(R"({"name":"Tea","price":"2.5","qty":2})");
  EXPECT_TRUE(is_clock_id(tea["id"])) << tea;
  // The id is new on each run, so it is checked by shape and then removed before the exact
  // comparison. The line total follows from the other members: 2 times 2.5 gives 5.0.
  tea.erase("id");
  EXPECT_EQ(tea, Json::parse(R"({"productId":"","productName":"Tea","quantity":2.0,
                                 "unitPrice":2.5,"lineTotal":5.0,"taxRate":0.0,
                                 "modifierTotal":0.0})"));
  // JSON numbers compare by value, so an integer 2 would also have passed the comparison above;
  // the type needs a check of its own.
  EXPECT_TRUE(tea["quantity"].is_number_float());

  struct Case {
    const char* line;
    const char* key;
    Json expected;
  };
  // An unusable member gives way to its other spelling and then to the default: quantity "abc"
  // yields qty 3, or 1 without qty. "inf" takes neither path and ends as null. An empty
  // productName is still a string and is kept, while the number 7 gives way to name. A sent total
  // of "9" wins over the product, which would be 4.
  const Case cases[] = {
      {R"({"quantity":"abc","qty":3})", "quantity", 3.0},
      {R"({"quantity":"abc"})", "quantity", 1.0},
      {R"({"quantity":"inf"})", "quantity", nullptr},
      {R"({"id":42})", "id", "42"},
      {R"({"id":" a-1 "})", "id", "a-1"},
      {R"({"productId":17})", "productId", "17"},
      {R"({"productName":"","name":"Soda"})", "productName", ""},
      {R"({"productName":7,"name":"Soda"})", "productName", "Soda"},
      {R"({"unitPrice":"x","price":4,"total":"9"})", "lineTotal", 9.0},
      {R"({"unitPrice":"x","price":4})", "unitPrice", 4.0},
      {R"({"taxRate":"0.17"})", "taxRate", 0.17},
      {R"({"seat":"A"})", "seat", "A"},
      {R"({"modifiers":[{"id":"m1"}]})", "modifiers", Json::parse(R"([{"id":"m1"}])")},
      {R"({"notes":null})", "notes", nullptr},
  };
  for (const Case& c : cases) {
    Json line = normalize_one(c.line);
    // Reading a missing key with [] on a non-const object adds it as null, so without this check
    // the cases that expect null would pass even if the key were absent.
    ASSERT_TRUE(line.contains(c.key)) << c.line;
    EXPECT_EQ(line[c.key], c.expected) << c.line;
  }
  // An optional member that was not sent is left out altogether, unlike the null that was sent for
  // notes above.
  EXPECT_FALSE(normalize_one(R"({"name":"Tea"})").contains("seat"));
}

TEST(NormalizeOrderLines, ALineThatIsNoObjectStillBecomesALine) {
  // The text and the number each take up a line filled with defaults instead of being skipped, so
  // the object sent third is still found at index 2.
  auto lines = normalize_order_lines({Json("x"), Json(5), Json::parse(R"({"id":"k"})")});
  ASSERT_EQ(lines.size(), 3u);
  Json first = lines[0];
  EXPECT_TRUE(is_clock_id(first["id"]));
  first.erase("id");
  EXPECT_EQ(first, Json::parse(R"({"productId":"","productName":"Item","quantity":1.0,
                                   "unitPrice":0.0,"lineTotal":0.0,"taxRate":0.0,
                                   "modifierTotal":0.0})"));
  EXPECT_NE(lines[0]["id"], lines[1]["id"]);
  EXPECT_EQ(lines[2]["id"], "k");
}

class OrderItemRowsTest : public SaleRowsStore {
 protected:
  // Stores `line` for a new order "o1" with the store's own column set; the row.
  Json store_line(const Json& line, std::optional<std::set<std::string>> columns = {}) {
    seed_order("o1");
    auto statement = build_order_item_insert(kTenant, "o1", line,
                                             columns ? *columns : order_items_column_names(state_));
    // ASSERT macros need a function that returns void, so a failure is reported with EXPECT and
    // the row is still read afterwards.
    Status stored = with_transaction(state_.data_dir, {statement});
    EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error().message);
    return row("SELECT * FROM order_items WHERE order_id = 'o1'");
  }
};

TEST_F(OrderItemRowsTest, ARetailLineStoresItsBaseColumns) {
  // Straight from the body, so that the keys normalising drops reach the builder too.
  Json stored = store_line(Json::parse(
      R"({"id":"l1","productId":" p1 ","name":"Tea","price":"2.5","qty":2,"notes":"  ",
          "batchId":"B-7","createdBy":" u1 ","taxRate":0.17,"lineTotal":"5"})"));
  EXPECT_EQ(stored["tenantId"], "local-tenant");
  EXPECT_EQ(stored["orderId"], "o1");
  EXPECT_EQ(stored["productId"], "p1");
  EXPECT_EQ(stored["productName"], "Tea");
  EXPECT_EQ(stored["unitPrice"], 2.5);
  EXPECT_EQ(stored["quantity"], 2);
  EXPECT_EQ(stored["taxRate"], 0.17);
  EXPECT_EQ(stored["lineTotal"], 5);
  EXPECT_TRUE(stored["notes"].is_null());
  EXPECT_EQ(stored["createdBy"], "u1");
  EXPECT_TRUE(is_now_text(stored["createdAt"])) << stored;
  EXPECT_EQ(stored["createdAt"], stored["updatedAt"]);
  EXPECT_TRUE(stored["updatedBy"].is_null());
  // The retail table has no batch column, so the sent batchId is dropped without failing the
  // insert.
  EXPECT_FALSE(stored.contains("batchId"));
}

TEST_F(OrderItemRowsTest, ALineTotalIsStoredUnrounded) {
  Json stored =
      store_line(normalize_one(R"({"productId":"p1","name":"Gum","quantity":3,"unitPrice":0.1})"));
  // In doubles 3 times 0.1 is 0.30000000000000004, so a total rounded to cents would show up here
  // as 0.3.
  EXPECT_EQ(stored["lineTotal"].get<double>(), 0.30000000000000004);
  Json line = normalize_one(R"({"productId":"p1","quantity":3,"unitPrice":0.1})");
  // Index 8 is line_total, the ninth base column. The parameter is text and needs all 17
  // significant digits, or reading it back would give a different double.
  EXPECT_EQ(build_order_item_insert(kTenant, "o1", line, {}).params[8], "0.30000000000000004");
}

TEST_F(OrderItemRowsTest, SentTimesAreStoredAsSent) {
  Json stored = store_line(Json::parse(
      R"({"productId":"p1","name":"Gum","createdAt":" 2024-05-01T10:00:00Z","updatedAt":7})"));
  // A string is kept untouched, even its leading blank, whereas the number 7 is no time text and
  // is replaced by the current time.
  EXPECT_EQ(stored["createdAt"], " 2024-05-01T10:00:00Z");
  EXPECT_TRUE(is_now_text(stored["updatedAt"]));
}

TEST_F(OrderItemRowsTest, APharmacyLineKeepsItsBatch) {
  open_store(2);
  Json stored = store_line(normalize_one(
      R"({"productId":"p1","name":"Syrup","batchId":" B-7 ","prescriptionId":"  "})"));
  EXPECT_EQ(stored["batchId"], "B-7");
  EXPECT_TRUE(stored["prescriptionId"].is_null());
}

TEST_F(OrderItemRowsTest, ARestaurantLineFillsItsKitchenColumns) {
  open_store(4);
  Json plain = store_line(normalize_one(R"({"id":"r1","productId":"p1","name":"Soup"})"));
  EXPECT_EQ(plain["course"], 1);
  EXPECT_EQ(plain["kitchenStatus"], 1);
  EXPECT_TRUE(plain["seat"].is_null());
  EXPECT_TRUE(plain["kitchenStation"].is_null());
  EXPECT_EQ(plain["modifierTotal"], 0);

  // Order "o1" already exists at this point, so the second line is built and stored directly
  // instead of through store_line, which would seed the order again.
  auto statement = build_order_item_insert(kTenant, "o1",
      normalize_one(R"({"id":"r2","productId":"p1","name":"Soup","course":"2","seat":3,
                        "kitchenStation":true,"kitchenStatus":"x","modifierTotal":1.5})"),
      order_items_column_names(state_));
  ASSERT_TRUE(with_transaction(state_.data_dir, {statement}).ok());
  Json sent = row("SELECT * FROM order_items WHERE id = 'r2'");
  EXPECT_EQ(sent["course"], 2);
  EXPECT_EQ(sent["seat"], 3);
  EXPECT_TRUE(sent["kitchenStation"].is_null());
  EXPECT_EQ(sent["kitchenStatus"], 1);
  EXPECT_EQ(sent["modifierTotal"], 1.5);
}

// Parameters are bound as text, and SQLite keeps text it can't convert as text even in a numeric
// column. A "nan" passed through would therefore sit in the row as a word, so it has to become a
// default or null first.
TEST_F(OrderItemRowsTest, ANonFiniteNumberIsNeverStoredAsText) {
  open_store(4);
  Json stored = store_line(normalize_one(R"({"id":"r3","productId":"p1","name":"Soup",
      "course":"nan","seat":"inf","kitchenStation":"-inf","kitchenStatus":"nan"})"));
  EXPECT_EQ(stored["course"], 1);
  EXPECT_TRUE(stored["seat"].is_null());
  EXPECT_TRUE(stored["kitchenStation"].is_null());
  EXPECT_EQ(stored["kitchenStatus"], 1);
  // This line skips normalising, which shows that the builder guards the numbers itself: the
  // quantity falls back to 1, the price, tax rate and total to 0.
  Json unnormalised = Json::parse(R"({"id":"r4","productId":"p1","name":"Soup","price":"inf",
                                      "qty":"nan","taxRate":"-inf","lineTotal":"inf"})");
  auto statement = build_order_item_insert(kTenant, "o1", unnormalised, {});
  ASSERT_TRUE(with_transaction(state_.data_dir, {statement}).ok());
  Json raw = row("SELECT * FROM order_items WHERE id = 'r4'");
  EXPECT_EQ(raw["unitPrice"], 0);
  EXPECT_EQ(raw["quantity"], 1);
  EXPECT_EQ(raw["taxRate"], 0);
  EXPECT_EQ(raw["lineTotal"], 0);
}

TEST_F(OrderItemRowsTest, AnEmptyColumnSetWritesOnlyTheBaseColumns) {
  open_store(4);
  Json line = normalize_one(R"({"id":"r1","productId":"p1","name":"Soup","course":3,"seat":2})");
  auto statement = build_order_item_insert(kTenant, "o1", line, {});
  EXPECT_EQ(statement.sql.substr(0, statement.sql.find(" VALUES")),
            "INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, "
            "unit_price, quantity, tax_rate, line_total, notes, created_at, created_by, updated_at)");
  // Ending right after the thirteenth placeholder also means that no conflict clause follows, so a
  // duplicate id is an error and not an update.
  EXPECT_TRUE(statement.sql.ends_with("?12,?13)")) << statement.sql;
  EXPECT_EQ(statement.params.size(), 13u);
  // The empty set is spelled out because a bare {} would make an empty optional, and store_line
  // would then use the store's own columns.
  Json stored = store_line(line, std::set<std::string>{});
  // The line asked for course 3, but the statement doesn't name that column, so the 1 comes from
  // the table's own default.
  EXPECT_EQ(stored["course"], 1);
  EXPECT_TRUE(stored["seat"].is_null());
}

TEST_F(OrderItemRowsTest, ColumnProbesNameTheStoreColumnsOrNothing) {
  open_store(4);
  auto orders = orders_column_names(state_);
  EXPECT_TRUE(orders.contains("dining_table_id"));
  EXPECT_TRUE(orders.contains("service_charge_amount"));
  EXPECT_TRUE(order_items_column_names(state_).contains("kitchen_status"));

  ApiState broken = state_;
  testing_support::write_whole_file(env_.root() / "plain-file", "x");
  // A path below a plain file can't be a directory, so no store can be opened there. Only the copy
  // is changed, and state_ stays usable.
  broken.data_dir = env_.root() / "plain-file" / "scope";
  EXPECT_TRUE(orders_column_names(broken).empty());
  EXPECT_TRUE(order_items_column_names(broken).empty());
}

// The column sets are kept between sales: each store answers its own, and a column added later is
// in the next answer once the migration drops the table's layout.
TEST_F(OrderItemRowsTest, KeptColumnProbesFollowTheStoreAndItsMigrations) {
  // These first probes also fill the kept set, so the later one would still miss till_note if the
  // layout were not dropped after the change.
  EXPECT_FALSE(orders_column_names(state_).contains("dining_table_id"));
  EXPECT_FALSE(orders_column_names(state_).contains("till_note"));
  run("ALTER TABLE orders ADD COLUMN till_note TEXT");
  forget_table_columns("orders");
  EXPECT_TRUE(orders_column_names(state_).contains("till_note"));
  // Only the layout of orders gained the column; the answer for the other table must not pick it
  // up.
  EXPECT_FALSE(order_items_column_names(state_).contains("till_note"));

  open_store(4);
  EXPECT_TRUE(orders_column_names(state_).contains("dining_table_id"));
  // The new store never had the column added, so finding it here would mean that the first store's
  // kept set had been reused.
  EXPECT_FALSE(orders_column_names(state_).contains("till_note"));
}

TEST_F(OrderItemRowsTest, ABlankNameFailsTheWholeOrder) {
  // Normalising keeps the empty productName and does not fall back to "Tea", so the blank name
  // reaches the insert. The order row goes first in the transaction, which is why its absence
  // afterwards proves the rollback.
  Json line = normalize_one(R"({"productId":"p1","productName":"","name":"Tea"})");
  Status stored = with_transaction(
      state_.data_dir,
      {order_insert("o2"),
       build_order_item_insert(kTenant, "o2", line, order_items_column_names(state_))});
  EXPECT_FALSE(stored.ok());
  EXPECT_TRUE(rows("SELECT id FROM orders WHERE id = 'o2'").empty());
}

// A line id that names a stored line (the front end sends each cart line's product id as its id)
// must not move that line, and its modifiers, to the new order.
TEST_F(OrderItemRowsTest, ALineIdTakenByAnotherOrderFailsTheNewOrder) {
  open_store(4);
  seed_order("o1");
  auto columns = order_items_column_names(state_);
  Json first = normalize_one(R"({"id":"p1","productId":"p1","name":"Soup","unitPrice":4})");
  ASSERT_TRUE(
      with_transaction(state_.data_dir, {build_order_item_insert(kTenant, "o1", first, columns)})
          .ok());
  // A modifier hangs on the stored line by its id, so replacing or moving that line would affect
  // it as well.
  run("INSERT INTO order_item_modifiers (id, tenant_id, order_item_id, name, created_at) "
      "VALUES ('m1', 'local-tenant', 'p1', 'Extra hot', 0)");
  const Json before = row("SELECT * FROM order_items WHERE id = 'p1'");

  // In the first case the second line reuses "p1", which order "o1" already holds; in the second
  // the order repeats its own "d1". Both clash on the last statement, after the order and one line
  // have been inserted.
  const char* cases[] = {
      R"([{"id":"x1","productId":"p1","name":"Soup"},{"id":"p1","productId":"p1","name":"Soup"}])",
      R"([{"id":"d1","productId":"p1","name":"Soup"},{"id":"d1","productId":"p1","name":"Soup"}])",
  };
  // Both cases can use the order id "o2" because a failed attempt must leave nothing behind.
  for (const char* lines : cases) {
    std::vector<StatementEntry> statements = {order_insert("o2")};
    for (const Json& line : normalize_order_lines(Json::parse(lines).get<std::vector<Json>>())) {
      statements.push_back(build_order_item_insert(kTenant, "o2", line, columns));
    }
    EXPECT_FALSE(with_transaction(state_.data_dir, statements).ok()) << lines;
    EXPECT_TRUE(rows("SELECT id FROM orders WHERE id = 'o2'").empty());
    EXPECT_TRUE(rows("SELECT id FROM order_items WHERE order_id = 'o2'").empty());
    // Comparing the whole row catches a changed order id as well as overwritten values, such as
    // the unit price of 4 that the new lines don't send.
    EXPECT_EQ(row("SELECT * FROM order_items WHERE id = 'p1'"), before);
    EXPECT_EQ(rows("SELECT id FROM order_item_modifiers WHERE order_item_id = 'p1'").size(), 1u);
  }
}

}  // namespace
}  // namespace pos
