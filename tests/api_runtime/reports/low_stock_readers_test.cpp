// Every reader of low stock counts by one rule: a level at or below its reorder point, of a product
// the shop keeps stock of. A dish made to order is sold through the till and never counts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using LowStockReaders = testing_support::OrderTillTest;

TEST_F(LowStockReaders, AMadeToOrderDishIsLowNowhereAndAKeptItemUnderItsPointEverywhere) {
  open_session();
  const std::string dish = create_product({{"name", "Chicken Karahi"},
                                           {"price", 500},
                                           {"trackInventory", false},
                                           {"reorderPoint", 10},
                                           {"initialStock", 0}});
  const std::string rice =
      create_product({{"name", "Rice"}, {"price", 20}, {"reorderPoint", 10}, {"initialStock", 12}});
  sell(Json::array({line(rice, "Rice", 3, 20), line(dish, "Chicken Karahi", 1, 500)}), 1000);
  ASSERT_EQ(stock_of(rice), 9);

  for (const std::string& query : {std::string(), "?locationId=" + location_}) {
    testing_support::TestResponse answer = send("GET", "/api/reports/executive-dashboard" + query);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    Json board = json_of(answer);
    EXPECT_EQ(board["health"]["inventory"]["lowStockCount"], 1) << query;
    // Nor is a dish with nothing on hand out of stock: it is made when ordered.
    EXPECT_EQ(board["health"]["inventory"]["outOfStockCount"], 0) << query;
    std::set<std::string> low;
    for (const Json& entry : board["exceptions"]) {
      if (entry["type"] == "low-stock") low.insert(entry["sourceId"].get<std::string>());
    }
    EXPECT_EQ(low, std::set<std::string>{rice}) << query;
  }

  testing_support::TestResponse generated = send(
      "POST", "/api/inventory/reorder-suggestions/generate", Json{{"locationId", location_}}.dump());
  ASSERT_EQ(generated.status, 201u) << generated.body;
  Json suggestions = json_of(generated);
  ASSERT_EQ(suggestions.size(), 1u) << generated.body;
  EXPECT_EQ(suggestions[0]["productId"], rice);
  EXPECT_EQ(suggestions[0]["currentQuantity"], 9.0);

  // The screens count by the same rule, so the stock list tells them which items keep stock.
  Json stock = json_of(send("GET", "/api/inventory/location/" + location_));
  Json rows = stock.is_array() ? stock : stock["items"];
  std::map<std::string, Json> kept;
  for (const Json& row : rows) {
    if (row.value("id", "") == dish || row.value("id", "") == rice) kept[row.value("name", "")] = row["trackInventory"];
  }
  EXPECT_EQ(kept, (std::map<std::string, Json>{{"Chicken Karahi", 0}, {"Rice", 1}})) << stock.dump();
}

}  // namespace
}  // namespace pos
