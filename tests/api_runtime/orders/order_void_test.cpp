// Voiding an order over the till's API: where the reason comes from, the stock a paid sale gets
// back exactly once (also when voids race), and the voids that move no stock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Sells and voids over HTTP, then reads the stored rows and stock to see what the void did. Both
// products start at 10 in stock, so a full restock shows as 10 again.
class OrderVoid : public testing_support::OrderChangeTest {
 protected:
  // The query is appended as it stands, so it must bring its own "?" and be percent-encoded. With
  // both defaults no reason is given, and the stored one is "Manual void".
  TestResponse void_it(const std::string& order_id, const std::string& query = {},
                       const std::string& body = "{}") {
    return send("POST", "/api/orders/" + order_id + "/void" + query, body);
  }
  // 2 Tea and 3 Cake, paid in full: the stock is 8 and 7 afterwards.
  std::string paid_sale() {
    // The stock is checked here so that a later 10 proves a restock and not a sale that took
    // nothing. These are EXPECT checks because ASSERT macros cannot be used in a function that
    // returns a value.
    std::string order_id =
        sell(Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 3, 40)}), 225);
    EXPECT_EQ(stock_of(p1_), 8);
    EXPECT_EQ(stock_of(p2_), 7);
    return order_id;
  }
};

TEST_F(OrderVoid, TheReasonComesFromTheQueryThenTheBodyThenTheDefault) {
  // Blank reasons are passed over, not stored: in the second case "%20%20" decodes to two spaces
  // and voidReason is blank too, so the trimmed "reason" wins. A body that is not JSON is treated
  // like an empty one and the void still succeeds.
  struct Case {
    const char* query;
    const char* body;
    const char* stored;
  } cases[] = {
      {"?reason=Customer%20left", R"({"voidReason":"body","reason":"r"})", "Customer left"},
      {"?reason=%20%20", R"({"voidReason":"  ","reason":" Wrong item "})", "Wrong item"},
      {"", R"({"voidReason":" Changed mind "})", "Changed mind"},
      {"", "{}", "Manual void"},
      {"", "not json", "Manual void"},
  };
  for (const Case& c : cases) {
    const std::string order_id = sell(tea_and_cake_lines(), 0);
    TestResponse voided = void_it(order_id, c.query, c.body);
    EXPECT_EQ(voided.status, 204u) << c.query << " " << c.body;
    EXPECT_EQ(voided.body, "");
    Json row = order_row(order_id);
    EXPECT_EQ(row["status"], 2);
    EXPECT_EQ(row["voidReason"], c.stored) << c.query << " " << c.body;
  }
  EXPECT_EQ(stock_of(p1_), 10) << "open orders move no stock";
}

TEST_F(OrderVoid, APaidSaleGetsItsStockBackOnce) {
  const std::string order_id = paid_sale();
  ASSERT_EQ(void_it(order_id, "?reason=Refund").status, 204u);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 10);
  // A repeated void answers 204 like the first and replaces the reason "Refund" with the default,
  // but it must not add stock: a second restock would bring Tea to 12.
  ASSERT_EQ(void_it(order_id).status, 204u);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 10);
  Json row = order_row(order_id);
  EXPECT_EQ(row["voidReason"], "Manual void");
  // The paid figure still shows what the sale took; the money handed back is a payment row of its
  // own.
  EXPECT_EQ(row["amountPaid"], 225);
  // The tender and the one row that hands it back: the second void hands nothing back again.
  EXPECT_EQ(count("payments"), 2);
  // The refund is stored as a negative amount, so it is negated here to compare with the order's
  // total.
  const auto back = rows("SELECT -amount AS back FROM payments WHERE order_id = ?1 AND amount < 0",
                         {order_id});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]["back"], row["totalAmount"]);
}

TEST_F(OrderVoid, RacingVoidsPutTheStockBackOnce) {
  const std::string order_id = paid_sale();
  // Sized before the threads start: each racer writes its own element, so no lock is needed.
  // Growing the vector from the threads would be a data race.
  std::vector<unsigned> statuses(4);
  std::vector<std::thread> racers;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    racers.emplace_back([&, i] {
      statuses[i] = testing_support::send_to_till(port_, "POST", "/api/orders/" + order_id + "/void",
                                                  "{}", token_)
                        .status;
    });
  }
  // The statuses may be read only after every racer has joined.
  for (std::thread& racer : racers) racer.join();
  for (unsigned status : statuses) EXPECT_EQ(status, 204u);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 10);
}

TEST_F(OrderVoid, AnUnknownIdIsNotFoundAndAFailedVoidChangesNothing) {
  TestResponse unknown = void_it("no-such-order");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
  EXPECT_EQ(count("orders"), 0);

  const std::string order_id = paid_sale();
  // Created after the sale, so the void is what runs into it. The abort makes the restock fail,
  // and the checks below show that the status change does not outlast it: the order is still 1 and
  // Tea still 8.
  run("CREATE TRIGGER refuse_restock BEFORE UPDATE ON inventory_levels BEGIN SELECT "
      "RAISE(ABORT, 'restock refused'); END");
  expect_error(void_it(order_id), 500, "order_void_failed", "restock refused");
  EXPECT_EQ(order_row(order_id)["status"], 1);
  EXPECT_EQ(stock_of(p1_), 8);
}

class RestaurantOrderVoid : public OrderVoid {
 protected:
  // Replaces the inherited SetUp without calling it, so the till and the session are both started
  // here. A fatal failure in open_session() ends the setup, and the test body is then skipped.
  void SetUp() override {
    start_till(4);
    ASSERT_NO_FATAL_FAILURE(open_session());
  }
};

TEST_F(RestaurantOrderVoid, APaidTabIsVoidedWithoutStockMovement) {
  // Sells the same lines as paid_sale(), which cannot be used here because it expects the stock to
  // drop to 8 and 7.
  const std::string order_id =
      sell(Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 3, 40)}), 225);
  ASSERT_EQ(void_it(order_id).status, 204u);
  EXPECT_EQ(order_row(order_id)["status"], 2);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 10);
}

}  // namespace
}  // namespace pos
