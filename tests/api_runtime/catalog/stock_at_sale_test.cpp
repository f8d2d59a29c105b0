/*
 * Covers what a sale does to stock: the answer given when the stock guard refuses a line, the
 * decrement of inventory_levels, the reading of a stock line sent by another till, and the choice
 * of return lines to restock. The answer, reading and filter tests call plain functions and
 * compare literal results. The decrement tests work on a store: they seed products and levels,
 * prime the catalog cache, call decrement_sale_stock, then read the levels back. The cache has to
 * be primed before the call, since catalog_was_dropped then tells whether that call invalidated
 * it.
 */
#include "core/api_runtime/catalog/stock_at_sale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/api_runtime/orders/sale_lan_answers.h"
#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

using testing_support::SaleEffectsFixture;

// Bodies are compared as whole strings, so key order and number format are pinned as well as the
// wording. An available quantity of 2 reads "2" in the sentence but 2.0 in the JSON, and " Cola "
// loses its blanks.
TEST(StockGuardRefusalResponse, AnswersEachRefusalWithTheCashiersSentence) {
  struct Case {
    StockGuardFailure refusal;
    uint16_t status;
    std::string body;
  };
  // JSON has no NaN, so the last case expects the requested quantity to be written as null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{"ERR_INSUFFICIENT", "p-cola", " Cola ", 2, 5},
       409,
       R"({"available":2.0,"error":"insufficient_stock","message":"Only 2 of Cola left at this )"
       "branch \u2014 another till has taken the rest. Reduce the quantity to 2 to continue.\","
       R"("productId":"p-cola","requested":5.0,"runtime":"desktop-native"})"},
      {{"ERR_INSUFFICIENT", "p-cola", "Cola", 0, 1},
       409,
       R"({"available":0.0,"error":"insufficient_stock","message":"Cola is out of stock at this )"
       "branch \u2014 another till has just sold the last one. Remove it from the sale to "
       R"(continue.","productId":"p-cola","requested":1.0,"runtime":"desktop-native"})"},
      {{"ERR_INSUFFICIENT", "p-cola", "Cola", 1.25, 3},
       409,
       R"({"available":1.25,"error":"insufficient_stock","message":"Only 1.25 of Cola left at )"
       "this branch \u2014 another till has taken the rest. Reduce the quantity to 1.25 to "
       R"(continue.","productId":"p-cola","requested":3.0,"runtime":"desktop-native"})"},
      {{"ERR_NOT_READY", "p-cola", "", 0, 2},
       503,
       R"({"available":0.0,"error":"stock_guard_unavailable","message":"This item could not be )"
       R"(confirmed with the other tills just now. Try again in a moment.","productId":"p-cola",)"
       R"("requested":2.0,"runtime":"desktop-native"})"},
      // Only the exact code counts as insufficient; a name of blanks is no name.
      {{"err_insufficient", "p", "\u00a0 ", 2, nan},
       503,
       R"({"available":2.0,"error":"stock_guard_unavailable","message":"This item could not be )"
       R"(confirmed with the other tills just now. Try again in a moment.","productId":"p",)"
       R"("requested":null,"runtime":"desktop-native"})"},
  };
  for (const Case& c : cases) {
    // The same code occurs in several cases; the available quantity tells them apart in a failure.
    SCOPED_TRACE(c.refusal.code + " " + std::to_string(c.refusal.available));
    ApiResponse answer = stock_guard_refusal_response(c.refusal);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST(StockGuardRefusalResponse, WritesFloatNoiseAroundAWholeQuantityAsThatWholeNumber) {
  // 3 - 1e-12 must read "3", not 2.999999999999, while 2.5 is a real fraction and stays. 1e300
  // does not fit a 64-bit integer, so the largest one is shown instead. The code alone picks the
  // sentence: 9 requested against 1e300 available is still worded as a shortage.
  for (auto [available, shown] : {std::pair{3 - 1e-12, "3"}, std::pair{2.0 + 1e-10, "2"},
                                  std::pair{2.5, "2.5"}, std::pair{1e300, "9223372036854775807"}}) {
    Json body = Json::parse(
        stock_guard_refusal_response({"ERR_INSUFFICIENT", "p", "Tea", available, 9}).body);
    EXPECT_EQ(body["message"], std::string("Only ") + shown +
                                   " of Tea left at this branch \u2014 "
                                   "another till has taken the rest. Reduce the quantity to " +
                                   shown + " to continue.");
  }
}

class DecrementSaleStockTest : public SaleEffectsFixture {};

TEST_F(DecrementSaleStockTest, TakesEachSoldQuantityOffTheDefaultLocationNeverBelowZero) {
  // Four situations: p1 sells more than it holds, p2 sends its id and quantity in the other
  // accepted forms, p3 has no level, and p4 sells a fraction.
  for (const char* id : {"p1", "p2", "p3", "p4"}) add_product(id, "10");
  add_level("p1", "1");
  add_level("p1", "1", "branch-2");
  add_level("p2", "10");
  add_level("p4", "10");
  cache_catalog_with_hidden_change();

  decrement_sale_stock(
      state_,
      {Json{{"productId", "p1"}, {"quantity", 4}}, Json{{"product_id", "p2"}, {"quantity", "3"}},
       Json{{"productId", "p3"}, {"quantity", 1}}, Json{{"productId", "p4"}, {"quantity", 1.5}}});

  // 1 held less 4 sold stops at 0, and the shortfall is not taken from branch-2.
  EXPECT_EQ(level("p1"), 0);
  EXPECT_EQ(level("p1", "branch-2"), 1);
  // product_id and the text "3" count like productId and a number: 10 - 3 = 7.
  EXPECT_EQ(level("p2"), 7);
  EXPECT_EQ(level("p4"), 8.5);
  auto p3_levels = query_rows_json(
      state_.data_dir, "SELECT COUNT(*) AS n FROM inventory_levels WHERE product_id = 'p3'", {});
  ASSERT_TRUE(p3_levels.ok());
  // Selling a product without a level creates none.
  EXPECT_EQ(p3_levels->front()["n"], 0);
  auto stamped = query_rows_json(state_.data_dir,
                                 "SELECT MIN(updated_at) AS t FROM inventory_levels WHERE "
                                 "location_id = 'local-store-main'",
                                 {});
  ASSERT_TRUE(stamped.ok());
  // MIN covers the three levels at this location, so a single unstamped row would fail. The bound
  // also rules out a stamp in seconds, which would be about a thousand times smaller.
  EXPECT_GT(stamped->front()["t"].get<int64_t>(), 1700000000000);
  EXPECT_TRUE(catalog_was_dropped());
}

TEST_F(DecrementSaleStockTest, LinesWithoutAProductOrAPositiveQuantityMoveNothing) {
  add_product("p1", "10");
  add_level("p1", "5");
  // Each entry breaks one rule: the quantity must be above 0 and readable as it stands (" 2" is
  // not trimmed), the id must be text, and the line must be an object.
  const std::vector<Json> unusable = {
      Json{{"productId", "p1"}, {"quantity", 0}},
      Json{{"productId", "p1"}, {"quantity", -1}},
      Json{{"productId", "p1"}},
      Json{{"productId", "p1"}, {"quantity", "abc"}},
      Json{{"productId", "p1"}, {"quantity", " 2"}},
      Json{{"productId", 7}, {"quantity", 2}},
      Json{{"quantity", 2}},
      Json("p1"),
  };
  cache_catalog_with_hidden_change();
  decrement_sale_stock(state_, unusable);
  EXPECT_EQ(level("p1"), 5);
  // With nothing moved, the cached catalog is still right and is kept.
  EXPECT_FALSE(catalog_was_dropped());

  std::vector<Json> with_one_sale = unusable;
  // Unusable lines are skipped one by one and do not stop the sale after them: 5 - 2 = 3.
  with_one_sale.push_back(Json{{"productId", "p1"}, {"quantity", 2}});
  decrement_sale_stock(state_, with_one_sale);
  EXPECT_EQ(level("p1"), 3);
  EXPECT_TRUE(catalog_was_dropped());
}

TEST_F(DecrementSaleStockTest, RestaurantTillsNeverMoveStock) {
  // The product has a level and the line is usable, so the industry alone keeps the 5 in place.
  use_industry("restaurant", 4);
  add_product("dish", "10");
  add_level("dish", "5");
  cache_catalog_with_hidden_change();
  decrement_sale_stock(state_, {Json{{"productId", "dish"}, {"quantity", 2}}});
  EXPECT_EQ(level("dish"), 5);
  EXPECT_FALSE(catalog_was_dropped());
}

TEST(ReadLanStockLine, RequiresTextIdsAndANumericQty) {
  std::optional<LanStockLine> full = read_lan_stock_line(Json::parse(
      R"({"productId":"p","locationId":"l","qty":2.5,"changeId":"o:p","availableHint":7})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->product_id, "p");
  EXPECT_EQ(full->location_id, "l");
  EXPECT_EQ(full->qty, 2.5);
  EXPECT_EQ(full->change_id, "o:p");
  EXPECT_EQ(full->available_hint, 7);

  // An empty productId is still text and is accepted. The optional fields never refuse a line: a
  // changeId or availableHint of the wrong type falls back to "" or 0.
  std::optional<LanStockLine> bare = read_lan_stock_line(
      Json::parse(R"({"productId":"","locationId":"l","qty":2,"availableHint":"3","changeId":4})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->product_id, "");
  EXPECT_EQ(bare->change_id, "");
  EXPECT_EQ(bare->available_hint, 0);

  for (const char* refused :
       {R"({"productId":"p","locationId":"l","qty":"2"})", R"({"productId":"p","locationId":"l"})",
        R"({"productId":1,"locationId":"l","qty":2})", R"({"productId":"p","qty":2})", R"([1])"}) {
    EXPECT_FALSE(read_lan_stock_line(Json::parse(refused))) << refused;
  }
}

// Only the boolean false drops a line. 0, "false", a missing mark and even an entry that is no
// object are kept, in their order.
TEST(RestockableReturnLines, DropsOnlyLinesMarkedNotRestocked) {
  std::vector<Json> lines = Json::parse(
      R"([{"id":"a","restocked":false},{"id":"b","restocked":0},{"id":"c","restocked":"false"},
          {"id":"d","restocked":true},{"id":"e"},7])");
  EXPECT_EQ(Json(restockable_return_lines(lines)),
            Json::parse(R"([{"id":"b","restocked":0},{"id":"c","restocked":"false"},
                            {"id":"d","restocked":true},{"id":"e"},7])"));
}

}  // namespace
}  // namespace pos
