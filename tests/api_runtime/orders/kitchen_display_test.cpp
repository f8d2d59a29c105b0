// The kitchen display on a restaurant store: which lines make a ticket and in what order, the
// station filter, the status words, and status writes that answer what the store did.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/api_runtime/orders/kitchen_display.h"
#include "tests/api_runtime/orders/register_store_fixture.h"

namespace pos {
namespace {

// Calls the route handlers directly against a seeded store and reads the tables back with rows().
// The seed leaves A and B open and C paid. A's lines cover the display's cases: a course, a seat,
// a station, a missing product and a served line.
class KitchenDisplayTest : public testing_support::RegisterStoreTest {
 protected:
  void SetUp() override {
    RegisterStoreTest::SetUp();
    run("INSERT INTO dining_tables (id, tenant_id, location_id, name, created_at) "
        "VALUES ('T-patio', 'local-tenant', 'L1', 'Patio', 0)");
    // The spaces around the sku are deliberate: the tickets are expected to give the item code as
    // "K-1".
    run("INSERT INTO products (id, tenant_id, location_id, name, sku, price, created_at, "
        "updated_at) VALUES ('P-fries', 'local-tenant', 'L1', 'Fries', ' K-1 ', 3, 0, 0)");
    add_order("A", 0, "2026-03-01T10:00:00Z", "R-1", "T-patio");
    // The stored "1" sorts ahead of A's "2026-..." so B comes first, though it is not a timestamp
    // the answer can show. C would sort ahead of both with "0" if its paid status did not keep it
    // out.
    add_order("B", 0, "1");
    add_order("C", 1, "0");
    struct Line {
      const char* id;
      const char* order;
      const char* product;
      const char* name;
      const char* course;
      const char* seat;  // null when empty
      const char* station;
      const char* status;
      const char* quantity;
      const char* notes;
    };
    // P-gone has no row in products, so a2 has to live on what the line itself stores. a3 is
    // already served (4). Within course 1, a4 has no seat, a3 has seat 1 and a2 has seat 2, while
    // a1 waits in course 2; the ids run against the expected order, so sorting by id would show
    // up.
    const Line lines[] = {
        {"a1", "A", "P-fries", "Fries", "2", "", "2", "1", "2", "no onions"},
        {"a2", "A", "P-gone", "Soup", "1", "2", "", "3", "1", ""},
        {"a3", "A", "P-fries", "Fries", "1", "1", "", "4", "1", ""},
        {"a4", "A", "P-fries", "Fries", "1", "", "", "2", "1", ""},
        {"b1", "B", "P-fries", "Fries", "1", "", "", "1", "1", ""},
        {"c1", "C", "P-fries", "Fries", "1", "", "", "1", "1", ""},
    };
    // Turns an empty table entry into SQL NULL, so the seat, station and notes columns hold a
    // missing value and not an empty string.
    auto null_if_empty = [](const char* text) -> WriteParam {
      return *text ? WriteParam(text) : std::nullopt;
    };
    for (const Line& line : lines) {
      run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
          "quantity, line_total, course, seat, kitchen_station, kitchen_status, notes, created_at) "
          "VALUES (?1, 'local-tenant', ?2, ?3, ?4, 3, ?5, 3, ?6, ?7, ?8, ?9, ?10, 0)",
          {line.id, line.order, line.product, line.name, line.quantity, line.course,
           null_if_empty(line.seat), null_if_empty(line.station), line.status,
           null_if_empty(line.notes)});
    }
  }

  // The optional receipt and table come last in the signature but are bound as ?3 and ?4, with
  // created_at as ?5. Keep the parameter list below in placeholder order when adding a column.
  void add_order(const std::string& id, int status, const std::string& created_at,
                 const WriteParam& receipt = std::nullopt, const WriteParam& table = std::nullopt) {
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, receipt_number, dining_table_id, created_at, updated_at) "
        "VALUES (?1, 'local-tenant', 'R', ?2, 0, 0, 0, ?3, ?4, ?5, 0)",
        {id, std::to_string(status), receipt, table, created_at});
  }

  // Uses EXPECT because a gtest ASSERT cannot return from a function that has a value to give
  // back; after a wrong status the body is still parsed.
  Json tickets(std::map<std::string, std::string> query = {}) {
    ApiResponse answer = call(list_kitchen_tickets, {}, std::move(query));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json_of(answer);
  }
  // "order: line line ..." per ticket, in answer order.
  static std::vector<std::string> shape(const Json& tickets) {
    std::vector<std::string> out;
    for (const Json& ticket : tickets) {
      std::string text = ticket["orderId"].get<std::string>() + ":";
      for (const Json& item : ticket["items"]) text += " " + item["orderItemId"].get<std::string>();
      out.push_back(text);
    }
    return out;
  }
  // Maps each line id to its stored status across the whole table, so comparing two snapshots also
  // catches a write that hit the wrong line. rows() names the column kitchenStatus.
  Json stored_statuses() {
    Json statuses = Json::object();
    for (const Json& row : rows("SELECT id, kitchen_status FROM order_items")) {
      statuses[row["id"].get<std::string>()] = row["kitchenStatus"];
    }
    return statuses;
  }
};

// Checks the order of tickets and lines first, then the exact fields of a sparse ticket (B) and a
// full one (A).
TEST_F(KitchenDisplayTest, TicketsListOpenOrdersOldestFirstWithTheirKitchenLines) {
  ApiResponse answer = call(list_kitchen_tickets);
  ASSERT_EQ(answer.status, 200u);
  Json listed = json_of(answer);
  // An ASSERT, since the checks below index into both tickets and A's three lines.
  ASSERT_EQ(shape(listed), (std::vector<std::string>{"B: b1", "A: a4 a2 a1"})) << answer.body;

  const Json& b = listed[0];
  EXPECT_EQ(b["createdAt"], "");
  EXPECT_TRUE(b["diningTableId"].is_null());
  EXPECT_TRUE(b["tableName"].is_null());
  EXPECT_TRUE(b["receiptNumber"].is_null());
  EXPECT_TRUE(b["seatLabel"].is_null());
  // The seven fields are the five checked here plus orderId and items; an extra or dropped field
  // fails the count.
  EXPECT_EQ(b.size(), 7u);
  const Json& a = listed[1];
  EXPECT_EQ(a["createdAt"], "2026-03-01T10:00:00Z");
  EXPECT_EQ(a["receiptNumber"], "R-1");
  EXPECT_EQ(a["diningTableId"], "T-patio");
  EXPECT_EQ(a["tableName"], "Patio");

  // Comparing the dumped text pins the kind of number too, which == would not: course, quantity
  // and both statuses are written as 2.0 or 1.0, but the station as a plain 2.
  EXPECT_EQ(a["items"][2].dump(),
            R"({"course":2.0,"itemCode":"K-1","kitchenStatus":1.0,"modifiers":[],)"
            R"("notes":"no onions","orderItemId":"a1","productName":"Fries","quantity":2.0,)"
            R"("seat":null,"station":2,"status":1.0})");
  const Json& a2 = a["items"][1];
  EXPECT_TRUE(a2["itemCode"].is_null());
  EXPECT_EQ(a2["productName"], "Soup");
  EXPECT_EQ(a2["seat"], 2);
  EXPECT_TRUE(a2["station"].is_null());
  EXPECT_TRUE(a2["notes"].is_null());
  EXPECT_EQ(a2["status"], 3.0);
  // JSON equality treats 3 and 3.0 as the same, so the float kind needs a check of its own.
  EXPECT_TRUE(a2["status"].is_number_float());
}

TEST_F(KitchenDisplayTest, AStationKeepsItsOwnLines) {
  struct Case {
    const char* station;
    std::vector<std::string> shape;
  };
  // A readable number filters, even padded or written as 2.0, and a ticket left without lines is
  // dropped. Station 0 selects the lines that have no station. Text that is no finite number, or
  // no text, means no filter, while an unused number such as 7 gives an empty list.
  const Case cases[] = {
      {"2", {"A: a1"}},
      {" 2.0 ", {"A: a1"}},
      {"0", {"B: b1", "A: a4 a2"}},
      {"7", {}},
      {"grill", {"B: b1", "A: a4 a2 a1"}},
      {"", {"B: b1", "A: a4 a2 a1"}},
      {"nan", {"B: b1", "A: a4 a2 a1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    EXPECT_EQ(shape(tickets({{"station", c.station}})), c.shape);
  }
}

TEST_F(KitchenDisplayTest, LooseLinesReadAsTheirDefaults) {
  // Numbers stored as words, and a line of another tenant naming this tenant's product.
  run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
      "quantity, line_total, course, kitchen_status, created_at) VALUES "
      "('b2', 'local-tenant', 'B', 'P-fries', '', 3, 'some', 3, 'first', 3, 0), "
      "('b3', 't2', 'B', 'P-fries', 'Fries', 3, 1, 3, 'first', 3, 0)");
  // B is still the first ticket, so index 0 reaches the two lines just added.
  Json b = tickets()[0];
  ASSERT_EQ(shape(Json::array({b})), (std::vector<std::string>{"B: b1 b2 b3"}));
  const Json& b2 = b["items"][1];
  EXPECT_EQ(b2["productName"], "");
  // The quantity 'some' and the course 'first' both read as 1, while the numeric status 3 stored
  // beside them is kept.
  EXPECT_EQ(b2["quantity"], 1.0);
  EXPECT_EQ(b2["course"], 1.0);
  EXPECT_EQ(b2["kitchenStatus"], 3.0);
  EXPECT_EQ(b2["itemCode"], "K-1");
  EXPECT_TRUE(b["items"][2]["itemCode"].is_null()) << "a product is looked up in the line's tenant";
}

// Serving all lines leaves the open orders without anything to show, and the answer must then be
// an empty array with 200, not null or an error.
TEST_F(KitchenDisplayTest, NothingToCookIsAnEmptyList) {
  run("UPDATE order_items SET kitchen_status = 4");
  ApiResponse answer = call(list_kitchen_tickets);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "[]");
}

TEST_F(KitchenDisplayTest, StatusWordsNumbersAndEverythingElse) {
  struct Case {
    std::string body;
    double stored;
  };
  // Words are matched after trimming and without regard to case: new and pending give 1, fired,
  // cooking and preparing 2, ready 3, served 4. Finite numbers pass through unchecked, even 7, 2.5
  // or -1, also when sent as text. Anything else, including a body that does not parse, falls back
  // to 2 and still answers 200.
  const Case cases[] = {
      {R"({"status":" Ready "})", 3},  {R"({"status":"READY"})", 3},
      {R"({"status":3})", 3},          {R"({"status":"3"})", 3},
      {R"({"status":" 3 "})", 3},      {R"({"status":"new"})", 1},
      {R"({"status":"pending"})", 1},  {R"({"status":"fired"})", 2},
      {R"({"status":"cooking"})", 2},  {R"({"status":"Preparing"})", 2},
      {R"({"status":"served"})", 4},   {R"({"status":"bogus"})", 2},
      {R"({"status":true})", 2},       {R"({"status":null})", 2},
      {R"({"status":""})", 2},         {R"({"status":"  "})", 2},
      {R"({"status":"inf"})", 2},      {R"({"status":" NaN "})", 2},
      {R"({"status":[3]})", 2},        {R"({})", 2},
      {"", 2},                         {"{", 2},
      {R"([3])", 2},                   {R"({"status":7})", 7},
      {R"({"status":2.5})", 2.5},      {R"({"status":"-1"})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Starts each case from 1, so that a stored 2 proves the fallback was written and is not left
    // over from the case before.
    run("UPDATE order_items SET kitchen_status = 1 WHERE id = 'a1'");
    ApiResponse answer = call(set_kitchen_item_status, c.body, {}, "a1");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    Json stored = rows("SELECT kitchen_status, typeof(kitchen_status) AS kind FROM order_items "
                       "WHERE id = 'a1'")[0];
    EXPECT_EQ(stored["kitchenStatus"], c.stored);
    // A status sent as "3" must be stored as a number; the comparison of values alone would not
    // say how SQLite holds it.
    EXPECT_NE(stored["kind"], "text");
  }
  // The second argument is the fallback: an unknown word gives back 4 here, and a body that is no
  // object gives back 1.
  EXPECT_EQ(kitchen_status_from_body(Json::parse(R"({"status":"bogus"})"), 4), 4);
  EXPECT_EQ(kitchen_status_from_body(Json::array({3}), 1), 1);
}

TEST_F(KitchenDisplayTest, ALineMovesAndAnUnknownLineIsNotFound) {
  ApiResponse moved = call(set_kitchen_item_status, R"({"status":"ready"})", {}, "a1");
  EXPECT_EQ(moved.status, 200u);
  EXPECT_EQ(moved.body, R"({"affected":1})");
  Json a1 = rows("SELECT kitchen_status, updated_at FROM order_items WHERE id = 'a1'")[0];
  EXPECT_EQ(a1["kitchenStatus"], 3);
  // The seed leaves updated_at unset, so a string here shows that the status write stamped the
  // line. The ASSERT also guards the get<std::string>() below, which throws on another type.
  ASSERT_TRUE(a1["updatedAt"].is_string()) << a1.dump();
  EXPECT_TRUE(std::regex_match(a1["updatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  // Taken after a1 has moved, so the comparison below covers the refused write alone.
  const Json before = stored_statuses();
  ApiResponse missing = call(set_kitchen_item_status, R"({"status":"ready"})", {}, "nope");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  // Compares characters, since the content type is a C string; the empty 404 body still goes out
  // under the JSON type.
  EXPECT_STREQ(missing.content_type, kJsonContentType);
  EXPECT_EQ(stored_statuses(), before);
}

// The count covers all lines of the order, changed or not: a3 is already served and is still among
// the 4 affected.
TEST_F(KitchenDisplayTest, ABumpMovesEveryLineOfTheOrder) {
  ApiResponse served = call(bump_kitchen_order, R"({"status":"served"})", {}, "A");
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, R"({"affected":4})");
  EXPECT_EQ(shape(tickets()), (std::vector<std::string>{"B: b1"}));

  // Back to new: the line that was already served returns too.
  EXPECT_EQ(call(bump_kitchen_order, R"({"status":1})", {}, "A").body, R"({"affected":4})");
  // a3 comes back between a4 and a2: within a course, a line without a seat goes first, then seat
  // 1, then seat 2.
  EXPECT_EQ(shape(tickets()), (std::vector<std::string>{"B: b1", "A: a4 a3 a2 a1"}));
  // A paid order's lines move as well; they stay off the display.
  EXPECT_EQ(call(bump_kitchen_order, "{", {}, "C").body, R"({"affected":1})");
  // The body "{" does not parse, so the bump falls back to 2 as a single line does.
  EXPECT_EQ(stored_statuses()["c1"], 2);

  // An existing order without lines answers 200 with 0 affected, not 404.
  add_order("D", 0, "2026-03-02T10:00:00Z");
  ApiResponse empty = call(bump_kitchen_order, R"({"status":"ready"})", {}, "D");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, R"({"affected":0})");
}

TEST_F(KitchenDisplayTest, AWriteTheStoreRefusesIsReportedAndChangesNothing) {
  // The trigger aborts an update of order_items before a row changes. It fires per row, so the ids
  // used below must match existing lines or nothing would be refused.
  run("CREATE TRIGGER test_refuse_kitchen BEFORE UPDATE ON order_items "
      "BEGIN SELECT RAISE(ABORT, 'kitchen writes are off in this test'); END");
  const Json before = stored_statuses();
  struct Case {
    RouteHandler handler;
    const char* id;
  };
  // The same id slot carries an order id for the bump and a line id for the single write.
  for (const Case& c : {Case{bump_kitchen_order, "A"}, Case{set_kitchen_item_status, "a1"}}) {
    SCOPED_TRACE(c.id);
    ApiResponse answer = call(c.handler, R"({"status":"served"})", {}, c.id);
    EXPECT_EQ(answer.status, 500u) << answer.body;
    Json error = json_of(answer);
    EXPECT_EQ(error["error"], "kitchen_status_update_failed");
    // The text raised by the trigger reaches the caller unchanged.
    EXPECT_EQ(error["message"], "kitchen writes are off in this test");
  }
  EXPECT_EQ(stored_statuses(), before);
}

}  // namespace
}  // namespace pos
