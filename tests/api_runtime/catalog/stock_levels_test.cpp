// Stock on hand through the till's API (adjustments, the bulk stock sheet, reservation release)
// and the restock of voided lines; the batch pick and the restaurant restock on stores of their
// industries.
#include "core/api_runtime/catalog/stock_levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "tests/support/catalog_till_fixture.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// Every test starts on a till holding 10 Tea and 5 Rice. Changes go through the API or a direct
// call, while the checks read the store's tables, so an answer that disagrees with what was stored
// is noticed.
class StockLevelsTest : public testing_support::CatalogTillTest {
 protected:
  void SetUp() override {
    CatalogTillTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function. Without this check the
    // products would be created on a till that was not set up.
    if (HasFatalFailure()) return;
    p1_ = create({{"name", "Tea"}, {"initialStock", 10}})["id"].get<std::string>();
    p2_ = create({{"name", "Rice"}, {"initialStock", 5}})["id"].get<std::string>();
  }

  // Takes raw text rather than Json so that a test can send a body that does not parse.
  testing_support::TestResponse adjust(const std::string& body) {
    return send("POST", "/api/inventory/location/" + location_ + "/adjust", body);
  }
  testing_support::TestResponse bulk_save(const Json& body) {
    return send("POST", "/api/inventory/location/" + location_ + "/bulk-save", body.dump());
  }
  // Gives null when there is no level row, which keeps "no level" distinct from a level of 0. An
  // empty location stands for the till's own.
  Json stock(const std::string& product, const std::string& location = {}) {
    Json level = rows("SELECT quantity FROM inventory_levels WHERE location_id = ?1 AND product_id = ?2",
                      {location.empty() ? location_ : location, product});
    return level.empty() ? Json() : level[0]["quantity"];
  }
  // Ordered by rowid, so rows come in the order they were written and back() is the latest. Column
  // names arrive in camelCase: quantity_change is read as quantityChange.
  Json ledger(const std::string& product) {
    return rows("SELECT type, quantity_change, reference, notes, location_id, tenant_id FROM "
                "inventory_transactions WHERE product_id = ?1 ORDER BY rowid",
                {product});
  }

  // The ids of Tea (10 held) and Rice (5 held); the quantities expected in the tests are counted
  // from these.
  std::string p1_;
  std::string p2_;
};

TEST_F(StockLevelsTest, AdjustmentMovesTheLevelAndNotesWhy) {
  testing_support::TestResponse damaged =
      adjust(Json{{"productId", p1_}, {"quantityDelta", -3}, {"reason", "damaged"}}.dump());
  ASSERT_EQ(damaged.status, 200u) << damaged.body;
  Json level = json_of(damaged);
  // The new level, 10 - 3 = 7, is given under both stockQuantity and quantity.
  EXPECT_EQ(level["stockQuantity"], 7.0);
  EXPECT_EQ(level["quantity"], 7);
  // A level's id is made of the location and the product, joined by a colon.
  EXPECT_EQ(level["id"], location_ + ":" + p1_);
  EXPECT_EQ(level["locationId"], location_);
  EXPECT_TRUE(level["updatedAt"].is_string()) << level;

  // An unreadable delta is no adjustment: refused, nothing noted.
  testing_support::TestResponse unreadable = adjust(Json{{"productId", p1_}, {"quantityDelta", "abc"}}.dump());
  ASSERT_EQ(unreadable.status, 400u) << unreadable.body;
  EXPECT_EQ(json_of(unreadable)["error"], "invalid_amount");
  EXPECT_EQ(stock(p1_), 7);

  // A blank reason gives way to adjustmentReason; the author is the signed-in owner, not the body's.
  ASSERT_EQ(adjust(Json{{"productId", " " + p1_ + " "}, {"quantityDelta", "1.5"}, {"reason", "  "},
                        {"adjustmentReason", "recount"}, {"createdBy", "u1"}}
                       .dump())
                .status,
            200u);
  // The blanks around the product id are trimmed and the text "1.5" is read as a number: 7 + 1.5 =
  // 8.5.
  EXPECT_EQ(stock(p1_), 8.5);

  Json rows_of_p1 = ledger(p1_);
  // Two rows for three requests: the refused one left no trace.
  ASSERT_EQ(rows_of_p1.size(), 2u) << rows_of_p1;
  // The row is compared whole, so a column added to the query in ledger() has to be added here
  // too.
  EXPECT_EQ(rows_of_p1[0], (Json{{"type", 3}, {"quantityChange", -3}, {"reference", "desktop-adjustment"},
                                 {"notes", "damaged"}, {"locationId", location_},
                                 {"tenantId", till_->tenant_id()}}));
  EXPECT_EQ(rows_of_p1[1]["quantityChange"], 1.5);
  EXPECT_EQ(rows_of_p1[1]["notes"], "recount");
  // The owner's id is asked from the till itself, then compared with the latest ledger row, where
  // the "u1" sent in the body must not appear.
  Json owner = json_of(till_->send("GET", "/api/auth/me"))["id"];
  ASSERT_TRUE(owner.is_string());
  EXPECT_EQ(rows("SELECT created_by FROM inventory_transactions ORDER BY rowid DESC LIMIT 1")[0]["createdBy"],
            owner);
}

TEST_F(StockLevelsTest, AdjustmentRefusals) {
  // The location exists but has no level for Tea, so the 404 comes from the missing level and not
  // from an unknown location.
  add_location("loc-2");
  // The cases also fix the order of the checks: "{}" lacks both the product and the quantity and
  // is answered for the product. "-0" is a readable number, so it is refused for being 0, not for
  // being no number.
  struct Case {
    std::string target;
    std::string body;
    unsigned status;
    std::string error;
    std::string message;
  } cases[] = {
      {location_, R"({"productId":"nope","quantityDelta":4})", 404, "inventory_item_not_found",
       "Inventory item not found."},
      // A product without a level at that location gets none: adjustments never create levels.
      {"loc-2", Json{{"productId", p1_}, {"quantityDelta", 4}}.dump(), 404,
       "inventory_item_not_found", "Inventory item not found."},
      {location_, "{}", 400, "product_id_required", "productId is required."},
      {location_, R"({"productId":"   "})", 400, "product_id_required", "productId is required."},
      {location_, R"([{"productId":"x"}])", 400, "product_id_required", "productId is required."},
      {location_, "{", 400, "invalid_json", ""},
      {location_, Json{{"productId", p1_}}.dump(), 400, "invalid_amount",
       "The quantity change of the stock adjustment must be a number."},
      {location_, Json{{"productId", p1_}, {"quantityDelta", "-0"}}.dump(), 400, "invalid_amount",
       "The quantity change of the stock adjustment must not be 0."},
      // The level never goes below 0: 10 are held, 11 cannot be taken off.
      {location_, Json{{"productId", p1_}, {"quantityDelta", -11}}.dump(), 409,
       "insufficient_stock", "The location holds 10, fewer than the 11 the adjustment takes off."},
  };
  for (const Case& c : cases) {
    testing_support::TestResponse answer = send("POST", "/api/inventory/location/" + c.target + "/adjust", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
    Json error = json_of(answer);
    EXPECT_EQ(error["error"], c.error) << c.body;
    // An empty message in the table means that the text is not checked.
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << c.body;
    }
  }
  // Creating products with initial stock writes no ledger row, so 0 here proves that none of the
  // refused adjustments was noted.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM inventory_transactions")[0]["n"], 0);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM inventory_levels WHERE location_id = 'loc-2'")[0]["n"], 0);
  EXPECT_EQ(stock(p1_), 10);
}

TEST_F(StockLevelsTest, BulkSaveAppliesChangesInOrderAndStopsAtTheFirstRefusal) {
  testing_support::TestResponse second_lacks_id =
      bulk_save({{"changes", {{{"productId", p1_}, {"quantityDelta", 2}}, {{"quantityDelta", 1}}}}});
  EXPECT_EQ(second_lacks_id.status, 400u);
  EXPECT_EQ(json_of(second_lacks_id)["error"], "product_id_required");
  // The first change is kept although the second was refused: 10 + 2 = 12. A refusal ends the
  // sheet but does not undo what came before it.
  EXPECT_EQ(stock(p1_), 12);

  // One change can both update the product and adjust its stock. The two nines below have
  // different sources: the price is the one sent, the stock is 5 + 4.
  testing_support::TestResponse saved = bulk_save(
      {{"changes", {{{"productId", p2_}, {"product", {{"price", 9}}}, {"quantityDelta", "4"}}}}});
  ASSERT_EQ(saved.status, 200u) << saved.body;
  Json listed = json_of(saved);
  // A saved sheet is answered with the whole product list, including Tea, which this sheet did not
  // touch.
  ASSERT_EQ(names_of(listed), (std::vector<std::string>{"Tea", "Rice"}));
  EXPECT_EQ(listed[1]["price"], 9);
  EXPECT_EQ(listed[1]["stockQuantity"], 9);
  // The note used when a change gives no reason of its own.
  EXPECT_EQ(ledger(p2_)[0]["notes"], "Inventory bulk data-entry update");

  // A zero or unreadable delta only updates the product; a product that is not an object only
  // adjusts; the change's adjustmentReason becomes the ledger note.
  ASSERT_EQ(bulk_save({{"changes",
                        {{{"productId", p2_}, {"product", {{"name", "Basmati"}}}, {"quantityDelta", 0}},
                         {{"productId", p2_}, {"product", {{"name", "Brown"}}}, {"quantityDelta", "x"}},
                         {{"productId", p1_}, {"product", "Tea!"}, {"quantityDelta", -1},
                          {"adjustmentReason", "spilt"}}}}})
                .status,
            200u);
  // Both renames were applied in the order sent, so the later one remains.
  EXPECT_EQ(rows("SELECT name FROM products WHERE id = ?1", {p2_})[0]["name"], "Brown");
  EXPECT_EQ(stock(p2_), 9);
  // 12 - 1 = 11: the text in "product" was passed over and the adjustment still made.
  EXPECT_EQ(stock(p1_), 11);
  EXPECT_EQ(ledger(p1_).back()["notes"], "spilt");
  // Only the earlier +4 is noted. The sheet lets a zero or unreadable delta pass without a row,
  // whereas the adjust route answers both with 400.
  EXPECT_EQ(ledger(p2_).size(), 1u);

  // An empty error means that only the status is checked.
  struct Case {
    Json body;
    unsigned status;
    std::string error;
  } cases[] = {
      {{{"changes", Json::object()}}, 400, "invalid_body"},
      {Json::object(), 400, "invalid_body"},
      {Json::array(), 400, "invalid_body"},
      // The refusal of the product update or of the adjustment is the answer.
      {{{"changes", {{{"productId", "ghost"}, {"product", {{"price", 1}}}}}}}, 404, ""},
      {{{"changes", {{{"productId", "ghost"}, {"quantityDelta", 1}}}}}, 404, "inventory_item_not_found"},
  };
  for (const Case& c : cases) {
    testing_support::TestResponse answer = bulk_save(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json_of(answer)["error"], c.error) << c.body;
    }
  }
  EXPECT_EQ(json_of(bulk_save({{"changes", Json::object()}}))["message"], "changes is required.");
  // An empty list is a valid sheet, unlike an object or a missing "changes": nothing changes and
  // both products are listed.
  testing_support::TestResponse empty = bulk_save({{"changes", Json::array()}});
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(json_of(empty).size(), 2u);
}

TEST_F(StockLevelsTest, ReleasingAReservationStampsItAndUnknownIdsAreNoError) {
  // The reservation is written straight into the table, with released_at left unset and created_at
  // at 0, so the stamps checked below can only come from the release.
  run("INSERT INTO inventory_reservations (id, tenant_id, location_id, product_id, "
      "quantity_reserved, created_at) VALUES ('r-1', ?1, ?2, ?3, 2, 0)",
      {till_->tenant_id(), location_, p1_});
  testing_support::TestResponse released = send("POST", "/api/inventory/reservations/r-1/release");
  EXPECT_EQ(released.status, 204u);
  EXPECT_EQ(released.body, "");
  Json row = rows("SELECT status, released_at, updated_at FROM inventory_reservations")[0];
  EXPECT_EQ(row["status"], "released");
  ASSERT_TRUE(row["releasedAt"].is_string()) << row;
  std::string at = row["releasedAt"];
  // 20 characters ending in Z is UTC text in whole seconds, in the form 2023-11-14T22:13:20Z.
  EXPECT_EQ(at.size(), 20u);
  EXPECT_EQ(at.back(), 'Z');
  // Both columns take the same instant, not two readings of the clock.
  EXPECT_EQ(row["updatedAt"], at);
  // Releasing 2 reserved pieces adds nothing to the quantity on hand.
  EXPECT_EQ(stock(p1_), 10);
  EXPECT_EQ(send("POST", "/api/inventory/reservations/no-such/release").status, 204u);
}

TEST_F(StockLevelsTest, RestockPutsVoidedLinesBackAtTheDefaultLocation) {
  // restock_order_items is called directly, not through a route, so its state is built by hand
  // over the signed-in till's own store.
  ApiState state;
  state.data_dir = till_->scope_dir();
  state.industry_code = 1;
  std::string unstocked = create({{"name", "Gift wrap"}})["id"];
  // Makes sure that no level row exists, whatever creating the product left behind.
  run("DELETE FROM inventory_levels WHERE product_id = ?1", {unstocked});

  // Only two lines count here: 10 + 2 = 12 for Tea and 5 + 3 = 8 for Rice. Zero, negative and
  // missing quantities are skipped; a -4 that got through would leave Tea at 8.
  restock_order_items(state, {{{"productId", p1_}, {"quantity", 2}},
                              {{"product_id", p2_}, {"quantity", "3"}},
                              {{"productId", p1_}, {"quantity", 0}},
                              {{"productId", p1_}, {"quantity", -4}},
                              {{"productId", p1_}},
                              {{"productId", unstocked}, {"quantity", 1}},
                              Json("not a line")});
  EXPECT_EQ(stock(p1_), 12);
  EXPECT_EQ(stock(p2_), 8);
  // Still null: a restock raises an existing level but does not create one.
  EXPECT_TRUE(stock(unstocked).is_null());
  // The restock stamps the level in milliseconds and writes no ledger row.
  EXPECT_TRUE(rows("SELECT updated_at FROM inventory_levels WHERE product_id = ?1", {p1_})[0]["updatedAt"]
                  .is_number_integer());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM inventory_transactions")[0]["n"], 0);
}

TEST(RestockStatementsTest, OneUpdatePerRestockableLineAndNoneOnARestaurantTill) {
  // Two of the four lines are usable. A productId that is not text gives way to product_id, hence
  // "b"; "nan" and " 2" are not accepted as quantities.
  std::vector<Json> lines{{{"productId", "a"}, {"quantity", 2.5}},
                          {{"productId", 7}, {"product_id", "b"}, {"quantity", "1"}},
                          {{"product_id", "c"}, {"quantity", "nan"}},
                          {{"productId", "d"}, {"quantity", " 2"}}};
  std::vector<StatementEntry> statements = build_restock_statements("loc", 1, lines);
  ASSERT_EQ(statements.size(), 2u);
  // The parameters are bound by position, as quantity, location and product, with the quantity as
  // text.
  EXPECT_EQ(statements[0].params, (WriteParams{"2.5", "loc", "a"}));
  EXPECT_EQ(statements[1].params, (WriteParams{"1", "loc", "b"}));
  // The addition is done by the database on the value the row holds at that moment, so a change
  // made since the lines were read is not overwritten.
  EXPECT_NE(statements[0].sql.find("quantity = quantity + ?1"), std::string::npos);
  // The same lines give nothing for industry 4; without lines, another industry gives nothing
  // either.
  EXPECT_TRUE(build_restock_statements("loc", 4, lines).empty());
  EXPECT_TRUE(build_restock_statements("loc", 2, {}).empty());
}

// A store of one industry with a tenant, a location and products, for handler calls.
class IndustryStoreTest : public ::testing::Test {
 protected:
  // Has to run first in a test, since it sets the scope_ and state_ that run and call work with.
  // Rows are added parents first: tenant, store, location, then the products that name them.
  void make_store(int industry) {
    scope_ = env_.scope_dir("store", "scope");
    testing_support::make_schema_store(scope_, industry);
    state_.data_dir = scope_;
    state_.industry_code = static_cast<uint8_t>(industry);
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) "
        "VALUES ('local-tenant', 'T', 'x', 0, 0)");
    run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
        "VALUES ('s1', 'local-tenant', 'S', 0, 0)");
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
        "VALUES ('local-store-main', 'local-tenant', 's1', 'Main', 0, 0)");
    for (const char* product : {"med", "other"}) {
      run(std::string("INSERT INTO products (id, tenant_id, location_id, name, price, created_at, "
                      "updated_at) VALUES ('") +
          product + "', 'local-tenant', 'local-store-main', 'P', 1, 0, 0)");
    }
  }
  // A failed ASSERT returns from this helper only; the test calling it carries on with the failure
  // recorded.
  void run(const std::string& sql) {
    auto ran = execute_sql(scope_, sql, {});
    ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
  }
  // Calls the handler directly with empty route arguments, so no routing takes part. It fits any
  // handler with this signature.
  ApiResponse call(ApiResponse (*handler)(const ApiState&, const ApiRequest&, const RouteArgs&),
                   const std::string& body) {
    return handler(state_, ApiRequest{"POST", "/", {}, body}, RouteArgs{});
  }

  testing_support::TempStoreEnv env_;
  // Empty until make_store fills it.
  std::filesystem::path scope_;
  ApiState state_;
};

TEST_F(IndustryStoreTest, BatchPickTakesTheFirstExpiryThatIsNotExcluded) {
  make_store(2);
  auto batch = [&](const char* id, const char* product, int expiry, int status) {
    run(std::string("INSERT INTO product_batches (id, tenant_id, product_id, location_id, "
                    "batch_number, expiry_date, quantity, status, created_at) VALUES ('") +
        id + "', 'local-tenant', '" + product + "', 'local-store-main', 'B', " +
        std::to_string(expiry) + ", 5, " + std::to_string(status) + ", 0)");
  };
  // The earliest expiry for "med" has status 5 and must be passed over. Of the two batches at 200,
  // first-200 is expected; it comes first both by insertion and by id. other-50 expires sooner
  // than all of them but belongs to another product.
  batch("expired", "med", 100, 5);
  batch("first-200", "med", 200, 1);
  batch("later-200", "med", 200, 1);
  batch("b-300", "med", 300, 1);
  batch("other-50", "other", 50, 1);

  // The blanks around the product id are trimmed before the lookup.
  ApiResponse picked = call(pick_batch_fefo, R"({"productId":" med "})");
  ASSERT_EQ(picked.status, 200u) << picked.body;
  Json row = Json::parse(picked.body);
  EXPECT_EQ(row["id"], "first-200");
  EXPECT_EQ(row["expiryDate"], 200);
  EXPECT_EQ(row["batchNumber"], "B");

  for (const char* body : {"not json", "{}", R"({"productId":"  "})", "[]", R"({"productId":"none"})"}) {
    ApiResponse missing = call(pick_batch_fefo, body);
    // An unreadable body, a missing or blank id and a product without batches all get the same
    // empty 404; broken JSON is no 400 here.
    EXPECT_EQ(missing.status, 404u) << body;
    EXPECT_EQ(missing.body, "") << body;
  }
}

TEST_F(IndustryStoreTest, RestaurantTillsKeepTheirStockOnRestock) {
  make_store(4);
  // The stamp starts at 0, so even an update that left the quantity alone would show.
  run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, updated_at) "
      "VALUES ('local-store-main:med', 'local-tenant', 'local-store-main', 'med', 4, 0)");
  // The line has a text id, a positive quantity and an existing level, so only the industry can
  // hold the restock back.
  restock_order_items(state_, {{{"productId", "med"}, {"quantity", 2}}});
  auto level = query_rows_json(scope_, "SELECT quantity, updated_at FROM inventory_levels", {});
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(Json(*level), Json::parse(R"([{"quantity":4,"updatedAt":0}])"));
}

}  // namespace
}  // namespace pos
