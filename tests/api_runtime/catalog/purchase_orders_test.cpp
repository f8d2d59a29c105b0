// Vendors and purchase orders through the till's API: the stored rows, the defaults, the list,
// an order stored whole or not at all, and the purchasing permission.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/catalog/purchasing.h"
#include "tests/api_runtime/catalog/purchasing_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The tests send requests for vendors and purchase orders, then compare the answer with the rows
// stored. Vendor tests show where the two differ, since the answer repeats the body while the row
// is trimmed and given defaults. Order tests follow line amounts into the order's total, alter the
// valid order_body() to provoke refusals, and check the list and a cashier's rights. is_iso_time()
// serves both groups by accepting only text in the form of a UTC time in whole seconds.
bool is_iso_time(const Json& value) {
  // The pattern must match the whole text, so fractions of a second or a numeric offset fail. Only
  // the shape is checked, not whether the month or hour exists. Being static, it is compiled once.
  static const std::regex kIso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return value.is_string() && std::regex_match(value.get<std::string>(), kIso);
}

// A missing value and text without digits, such as "" or a lone "+", give 50, while "0" is a real
// limit and stays 0. Too large a number is capped at the signed maximum only while it still fits
// in 64 unsigned bits.
TEST(PurchaseOrderListLimit, ReadsDigitsWithAnOptionalPlusElseFifty) {
  constexpr int64_t kSignedMax = std::numeric_limits<int64_t>::max();
  const struct {
    std::optional<std::string_view> text;
    int64_t limit;
  } cases[] = {
      {std::nullopt, 50}, {"", 50}, {"+", 50}, {"-1", 50}, {"+5", 5}, {"abc", 50}, {"0", 0},
      {"9223372036854775808", kSignedMax},  // 2^63: past the signed range, read as its top
      {"18446744073709551616", 50},         // 2^64: past 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(purchase_order_list_limit(c.text), c.limit) << c.text.value_or("<none>");
  }
}

using VendorsTest = testing_support::PurchasingTest;

TEST_F(VendorsTest, CreationStoresTheDefaultsAndAnswersTheBodyWithItsIds) {
  TestResponse bare = post("/api/purchasing/vendors", Json::object());
  ASSERT_EQ(bare.status, 200u) << bare.body;
  Json answer = json_of(bare);
  // The three members are id, isActive and tenantId. The default name goes into the row only, so
  // it is not in the answer.
  EXPECT_EQ(answer.size(), 3u) << bare.body;
  EXPECT_EQ(answer["isActive"], true);
  EXPECT_EQ(answer["tenantId"], till_->tenant_id());
  Json row = rows("SELECT * FROM vendors WHERE id = ?1", {answer["id"].get<std::string>()})[0];
  EXPECT_EQ(row["name"], "Vendor");
  EXPECT_TRUE(row["email"].is_null());
  EXPECT_TRUE(row["phone"].is_null());
  EXPECT_EQ(row["isActive"], 1);
  EXPECT_TRUE(is_iso_time(row["createdAt"])) << row;
  EXPECT_TRUE(is_iso_time(row["updatedAt"])) << row;

  // A blank phone counts as missing, so phoneNumber is stored in its place. The answer still
  // repeats both as they were sent, spaces included.
  Json body = {{"name", " Acme "}, {"phone", " "}, {"phoneNumber", "0300 1"}};
  TestResponse named = post("/api/purchasing/vendors", body);
  ASSERT_EQ(named.status, 200u) << named.body;
  answer = json_of(named);
  EXPECT_EQ(answer["name"], " Acme ");
  EXPECT_EQ(answer["phone"], " ");
  EXPECT_EQ(answer["phoneNumber"], "0300 1");
  // Three members were sent, and id, isActive and tenantId are added to them.
  EXPECT_EQ(answer.size(), 6u) << named.body;
  row = rows("SELECT name, phone FROM vendors WHERE id = ?1", {answer["id"].get<std::string>()})[0];
  EXPECT_EQ(row["name"], "Acme");
  EXPECT_EQ(row["phone"], "0300 1");

  // Only a JSON boolean makes a vendor inactive.
  const struct {
    Json flag;
    int stored;
  } flags[] = {{"false", 1}, {false, 0}, {true, 1}, {0, 1}};
  for (const auto& f : flags) {
    // The text "false" and the number 0 both leave the vendor active, and the answer holds the
    // resulting boolean instead of the value sent.
    TestResponse made = post("/api/purchasing/vendors", {{"isActive", f.flag}});
    ASSERT_EQ(made.status, 200u) << made.body;
    EXPECT_EQ(json_of(made)["isActive"], f.stored == 1) << f.flag;
    // rows() names its members in camel case, so the column is_active is read as isActive.
    EXPECT_EQ(rows("SELECT is_active FROM vendors WHERE id = ?1", {json_of(made)["id"].get<std::string>()})[0]["isActive"],
              f.stored)
        << f.flag;
  }
}

TEST_F(VendorsTest, TheListHoldsEveryVendorByNameAndARefusedInsertIsReported) {
  ASSERT_EQ(post("/api/purchasing/vendors", {{"name", "Zed"}, {"isActive", false}}).status, 200u);
  ASSERT_EQ(post("/api/purchasing/vendors", {{"name", "Baker"}}).status, 200u);
  TestResponse listed = send("GET", "/api/purchasing/vendors");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  // Acme comes from the fixture. Zed was created before Baker, so the order must come from the
  // names, and Zed is listed although inactive.
  EXPECT_EQ(names_of(json_of(listed)), (std::vector<std::string>{"Acme", "Baker", "Zed"}));

  // The trigger makes the database itself refuse the insert, which tests that its message reaches
  // the caller and that no fourth vendor appears.
  run("CREATE TRIGGER refuse_vendors BEFORE INSERT ON vendors "
      "BEGIN SELECT RAISE(ABORT, 'vendor inserts are refused'); END");
  TestResponse refused = post("/api/purchasing/vendors", {{"name", "Lost"}});
  expect_error(refused, 500, "vendor_create_failed");
  EXPECT_EQ(json_of(refused)["message"], "vendor inserts are refused");
  EXPECT_EQ(count("vendors"), 3);
}

class PurchaseOrdersTest : public testing_support::PurchasingTest {
 protected:
  // B: two lines, the second with its own total.
  Json order_body() {
    // The first line uses the other accepted names, quantity and unitPrice, and leaves its total
    // to be worked out as 3 * 2 = 6. The second gives 5 where 4 * 1.5 would be 6, so an order
    // total of 11 instead of 12 proves that the given line total was used.
    return {{"vendorId", vendor_},
            {"locationId", location_},
            {"items",
             {{{"productId", p1_}, {"quantity", 3}, {"unitPrice", 2}},
              {{"productId", p2_}, {"quantityOrdered", 4}, {"unitCost", 1.5}, {"lineTotal", 5}}}}};
  }
};

TEST_F(PurchaseOrdersTest, CreationStoresTheOrderAndItsLinesAsAnswered) {
  TestResponse created = post("/api/purchasing/purchase-orders", order_body());
  ASSERT_EQ(created.status, 200u) << created.body;
  Json order = json_of(created);
  std::string id = order["id"];
  // The order number is "PO-" and the first eight characters of the id, in capitals.
  std::string number = "PO-" + id.substr(0, 8);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : number) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(order["purchaseOrderNumber"], number);
  EXPECT_EQ(order["status"], 1);
  // The JSON library treats 11 and 11.0 as equal, so the comparison below could not tell an
  // integer from a float; the type needs its own check.
  EXPECT_TRUE(order["totalAmount"].is_number_float());
  EXPECT_EQ(order["totalAmount"], 11.0);
  EXPECT_TRUE(order["notes"].is_null());
  EXPECT_TRUE(is_iso_time(order["createdAt"]));
  ASSERT_EQ(order["items"].size(), 2u);
  Json first = order["items"][0];
  EXPECT_EQ(first["id"], id + ":item:0");
  EXPECT_EQ(first["purchaseOrderId"], id);
  EXPECT_TRUE(first["quantityOrdered"].is_number_float());
  EXPECT_EQ(first["quantityOrdered"], 3.0);
  EXPECT_EQ(first["quantityReceived"], 0.0);
  EXPECT_EQ(first["unitCost"], 2.0);
  EXPECT_EQ(first["lineTotal"], 6.0);
  EXPECT_EQ(order["items"][1]["id"], id + ":item:1");
  EXPECT_EQ(order["items"][1]["lineTotal"], 5.0);

  Json row = rows("SELECT * FROM purchase_orders WHERE id = ?1", {id})[0];
  EXPECT_EQ(row["vendorId"], vendor_);
  EXPECT_EQ(row["locationId"], location_);
  EXPECT_EQ(row["purchaseOrderNumber"], number);
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["totalAmount"], 11);
  EXPECT_EQ(row["tenantId"], till_->tenant_id());
  EXPECT_TRUE(is_iso_time(row["createdAt"]));
  // Sorting by id gives the line order here because the ids differ only in their last digit; from
  // eleven lines on, ":item:10" would sort before ":item:2".
  Json lines = rows("SELECT id, product_id, quantity_ordered, quantity_received, unit_cost, "
                    "line_total FROM purchase_order_items WHERE purchase_order_id = ?1 ORDER BY id",
                    {id});
  ASSERT_EQ(lines.size(), 2u);
  // Comparing whole objects also fails on an extra or missing column. Whole numbers may be written
  // as integers here since 3 equals 3.0.
  EXPECT_EQ(lines[0], (Json{{"id", id + ":item:0"}, {"productId", p1_}, {"quantityOrdered", 3},
                            {"quantityReceived", 0}, {"unitCost", 2}, {"lineTotal", 6}}));
  EXPECT_EQ(lines[1], (Json{{"id", id + ":item:1"}, {"productId", p2_}, {"quantityOrdered", 4},
                            {"quantityReceived", 0}, {"unitCost", 1.5}, {"lineTotal", 5}}));

  // A given total is taken as it is, a text too; an order may have no lines.
  Json with_total = order_body();
  // The text is read as a number and replaces the 11 that the lines add up to.
  with_total["totalAmount"] = "12.5";
  TestResponse totalled = post("/api/purchasing/purchase-orders", with_total);
  ASSERT_EQ(totalled.status, 200u) << totalled.body;
  EXPECT_EQ(json_of(totalled)["totalAmount"], 12.5);
  EXPECT_EQ(rows("SELECT total_amount FROM purchase_orders WHERE id = ?1",
                 {json_of(totalled)["id"].get<std::string>()})[0]["totalAmount"],
            12.5);
  TestResponse empty =
      post("/api/purchasing/purchase-orders", {{"vendorId", vendor_}, {"locationId", location_}});
  ASSERT_EQ(empty.status, 200u) << empty.body;
  // An order sent without items answers with an empty array, not null, and its total is 0.
  EXPECT_EQ(json_of(empty)["items"], Json::array());
  EXPECT_EQ(json_of(empty)["totalAmount"], 0.0);
}

TEST_F(PurchaseOrdersTest, ARefusedOrderStoresNothing) {
  struct Case {
    std::string name;
    std::string body;
    unsigned status;
    std::string code;
  };
  // The line faults below are put in the second line, or need both, so a first line that is valid
  // by itself would stay behind if the order were stored piece by piece.
  Json no_vendor = order_body();
  no_vendor.erase("vendorId");
  Json unknown_location = order_body();
  unknown_location["locationId"] = "NOPE";
  Json no_product = order_body();
  no_product["items"][1].erase("productId");
  Json unknown_product = order_body();
  unknown_product["items"][1]["productId"] = "no-such-product";
  // Each line is valid alone and only the shared id clashes, hence 409 where the other cases give
  // 400.
  Json repeated = order_body();
  repeated["items"][0]["id"] = "line-x";
  repeated["items"][1]["id"] = "line-x";
  Json infinite = order_body();
  infinite["items"][1]["unitCost"] = "inf";
  Json huge_total = order_body();
  // The order's own total is checked as well as the amounts of its lines: 1e400 does not fit in a
  // double.
  huge_total["totalAmount"] = "1e400";
  const Case cases[] = {
      {"without vendor", no_vendor.dump(), 400, "purchase_order_create_failed"},
      {"unknown location", unknown_location.dump(), 400, "purchase_order_create_failed"},
      {"line without product", no_product.dump(), 400, "purchase_order_create_failed"},
      {"line of an unknown product", unknown_product.dump(), 400, "purchase_order_create_failed"},
      {"two lines of one id", repeated.dump(), 409, "purchase_order_create_failed"},
      {"infinite unit cost", infinite.dump(), 400, "invalid_amount"},
      {"infinite total", huge_total.dump(), 400, "invalid_amount"},
      {"not JSON", "{", 400, "invalid_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestResponse refused = send("POST", "/api/purchasing/purchase-orders", c.body);
    expect_error(refused, c.status, c.code);
    // Both tables start empty in this test, so a row left by one case would also fail the cases
    // after it.
    EXPECT_EQ(count("purchase_orders"), 0);
    EXPECT_EQ(count("purchase_order_items"), 0);
  }
  TestResponse named = post("/api/purchasing/purchase-orders", infinite);
  EXPECT_EQ(json_of(named)["message"], "The unitCost of purchase-order line 2 must be a number.");
}

TEST_F(PurchaseOrdersTest, TheListIsNewestFirstWithVendorAndLinesAndKeepsToItsLocationAndLimit) {
  std::string l2 = add_location("loc-2");
  std::string first = create_order({{{"productId", p1_}, {"quantity", 1}}})["id"];
  std::string second = create_order({{{"productId", p2_}, {"quantity", 2}},
                                     {{"productId", p1_}, {"quantity", 3}}})["id"];
  // This order is created last, at the second location and without lines, so it tests the sorting,
  // the location filter and the empty items array together.
  std::string elsewhere = create_order(Json::array(), l2)["id"];

  TestResponse listed = send("GET", "/api/purchasing/purchase-orders");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  Json orders = json_of(listed);
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0]["id"], elsewhere);
  EXPECT_EQ(orders[1]["id"], second);
  EXPECT_EQ(orders[2]["id"], first);
  EXPECT_EQ(orders[1]["vendorName"], "Acme");
  ASSERT_EQ(orders[1]["items"].size(), 2u);
  EXPECT_EQ(orders[1]["items"][0]["id"], second + ":item:0");
  EXPECT_EQ(orders[1]["items"][1]["quantityOrdered"], 3);
  EXPECT_EQ(orders[0]["items"], Json::array());

  TestResponse at_l2 = send("GET", "/api/purchasing/purchase-orders?locationId=" + l2);
  ASSERT_EQ(at_l2.status, 200u);
  ASSERT_EQ(json_of(at_l2).size(), 1u);
  EXPECT_EQ(json_of(at_l2)[0]["id"], elsewhere);

  const struct {
    const char* limit;
    size_t listed;
  } limits[] = {{"%2B1", 1}, {"-1", 3}, {"abc", 3}, {"0", 0}, {"%2B", 3}, {"", 3}};
  // "%2B" is an encoded plus sign, since a bare one in a query may be read as a space. The values
  // that fall back to 50 list all three orders, and 0 lists none.
  for (const auto& l : limits) {
    TestResponse limited = send("GET", std::string("/api/purchasing/purchase-orders?limit=") + l.limit);
    ASSERT_EQ(limited.status, 200u) << l.limit;
    EXPECT_EQ(json_of(limited).size(), l.listed) << l.limit;
  }
}

TEST_F(PurchaseOrdersTest, ACashierListsButCannotWrite) {
  // The order is created before the cashier exists, by the fixture's own user, so there is a real
  // line to try to receive.
  std::string order = create_order({{{"productId", p1_}, {"quantity", 2}}})["id"];
  add_user("cashier@till.test", 3);
  std::string token = sign_in_user("cashier@till.test");

  // The last part joins each line's id with its received quantity, so an accepted receipt would
  // show up here just as a new vendor or order would.
  Json before = rows("SELECT id FROM vendors UNION ALL SELECT id FROM purchase_orders "
                     "UNION ALL SELECT id || quantity_received FROM purchase_order_items");
  // The receipt fits an existing line with 2 still outstanding, so only the missing permission can
  // explain its refusal.
  const std::string receipt = Json{{"items", {{{"id", order + ":item:0"}, {"quantityReceived", 2}}}}}.dump();
  const struct {
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
  } cases[] = {
      {"POST", "/api/purchasing/vendors", "{}", 403},
      {"POST", "/api/purchasing/purchase-orders", order_body().dump(), 403},
      {"POST", "/api/purchasing/purchase-orders/" + order + "/receive", receipt, 403},
      {"GET", "/api/purchasing/vendors", "", 200},
      {"GET", "/api/purchasing/purchase-orders", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    TestResponse answer = send_as(token, c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 403) {
      EXPECT_EQ(json_of(answer)["error"], "permission_required");
      // The expected text comes from the permission table itself, so rewording it there does not
      // break this test.
      EXPECT_EQ(json_of(answer)["message"], std::string(permission_need("purchasing.manage")));
    }
  }
  // A 403 alone would not prove that nothing was written first, so the same query must give the
  // same rows as before.
  EXPECT_EQ(rows("SELECT id FROM vendors UNION ALL SELECT id FROM purchase_orders "
                 "UNION ALL SELECT id || quantity_received FROM purchase_order_items"),
            before);
}

}  // namespace
}  // namespace pos
