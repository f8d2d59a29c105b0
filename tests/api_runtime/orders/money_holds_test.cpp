// The close-out figures and the stock count hold against what a careless or dishonest caller
// sends: amounts no reader may take, returns beyond the sale, a void on top of a return, the change of
// a cash tender, a closed shift and a transfer to its own location.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Drives the till over its API and then compares the session's figures, the stock and the row
// counts with what they were. In the amounts checked below, Tea costs 50 with 5 % tax and Cake 40
// without tax, and both start with 10 in stock.
class MoneyHolds : public testing_support::OrderChangeTest {
 protected:
  // Reads the session afresh on each call, so a result kept in a variable is a snapshot that later
  // requests do not change.
  Json current_session() {
    TestResponse current = send("GET", "/api/registersessions/current?registerId=" + register_);
    EXPECT_EQ(current.status, 200u) << current.body;
    return json_of(current);
  }
  // Takes the session id from the caller, so a test can also aim at a session that is already
  // closed.
  TestResponse cash_movement(const std::string& session_id, const Json& body) {
    return send("POST", "/api/registersessions/" + session_id + "/cash-movements", body.dump());
  }
  TestResponse return_against(const std::string& order_id, const Json& items) {
    return send("POST", "/api/returns/orders/" + order_id, Json{{"items", items}}.dump());
  }
  // Gives a return body of one line as an array, which callers extend with more lines or with
  // fields such as unitPrice and restock.
  static Json returned(const std::string& product_id, double quantity) {
    return Json::array({{{"productId", product_id}, {"quantity", quantity}}});
  }
};

// Sends unusable amounts through several routes and expects the same error code from each, with a
// message naming the field, and no trace in the books.
TEST_F(MoneyHolds, AmountsNoReaderMayTakeAreRefusedAndChangeNothing) {
  const std::string session_id = current_session()["id"];
  // One valid movement goes in first, so the check at the end can tell "nothing added" from
  // "nothing there".
  ASSERT_EQ(cash_movement(session_id, {{"type", 1}, {"amount", 100}}).status, 200u);
  // Left unpaid to give the payment case an order to pay; it is created before the snapshots so
  // that it does not count as a change.
  const std::string open_order = sell(tea_and_cake_lines(), 0);
  const Json before = current_session();
  const int64_t orders = count("orders");

  const Json tea = Json::array({line(p1_, "Tea", 1, 50)});
  // Holds the requests as functions, so they are sent in the loop below, after the snapshots, and
  // not while the table is being built. Amounts such as 2e12 and "1e300" are finite and still
  // refused, so the check has an upper bound as well as a test for NaN and infinity.
  struct Case {
    std::function<TestResponse()> send;
    const char* message;
  } cases[] = {
      {[&] { return cash_movement(session_id, {{"type", 2}, {"amount", "NaN"}}); },
       "The amount of the cash movement must be a number."},
      {[&] { return cash_movement(session_id, {{"type", 1}, {"amount", "inf"}}); },
       "The amount of the cash movement must be a number."},
      {[&] { return cash_movement(session_id, {{"type", 1}, {"amount", 2e12}}); },
       "The amount of the cash movement must be a number."},
      {[&] { return post_order({{"items", tea}, {"amountPaid", "Infinity"}}); },
       "The amountPaid of the order must be a number."},
      {[&] {
         return post_order({{"items", Json::array({{{"productId", p1_}, {"quantity", "1e300"}}})}});
       },
       "The quantity of line 1 must be a number."},
      {[&] {
         return post_order({{"items", tea}, {"payments", Json::array({{{"method", 1}, {"amount", -1000}}})}});
       },
       "The amount of payment 1 must not be negative."},
      {[&] {
         return send("POST", "/api/orders/" + open_order + "/payments",
                     Json{{"payments", Json::array({{{"method", 1}, {"amount", -1000}}})}}.dump());
       },
       "The amount of payment 1 must not be negative."},
      {[&] {
         return send("POST", "/api/inventory/location/" + location_ + "/adjust",
                     Json{{"productId", p1_}, {"quantityDelta", "1e308"}}.dump());
       },
       "The quantity change of the stock adjustment must be a number."},
      {[&] { return send("PUT", "/api/products/" + p1_, Json{{"price", "NaN"}}.dump()); },
       "The price of the product must be a number."},
  };
  for (const Case& c : cases) {
    expect_error(c.send(), 400, "invalid_amount", c.message);
  }

  EXPECT_EQ(count("orders"), orders);
  // The open order was sold with nothing paid, so a single row here would come from one of the
  // refused requests.
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(rows("SELECT price FROM products WHERE id = ?1", {p1_})[0]["price"], 50);
  const Json after = current_session();
  EXPECT_EQ(after["expectedCash"], before["expectedCash"]);
  EXPECT_EQ(after["movements"].size(), 1u);
}

// An expected cash figure that cannot be worked out must block the close, because reading the bad
// amount as 0 would hide a difference in the drawer.
TEST_F(MoneyHolds, AStoredAmountThatIsNoNumberStopsTheCloseInsteadOfCountingAsZero) {
  const std::string session_id = current_session()["id"];
  // Written straight into the table, since the cash movement route refuses "NaN". It takes the
  // session's own opening time as its created_at.
  run("INSERT INTO cash_movements (id, tenant_id, session_id, type, amount, reason, created_at) "
      "VALUES ('m1', ?1, ?2, 2, 'NaN', 'synced', ?3)",
      {tenant_id_, session_id, current_session()["openedAt"].get<std::string>()});
  expect_error(send("POST", "/api/registersessions/" + session_id + "/close",
                    Json{{"countedCash", 0}}.dump()),
               409, "register_expected_cash_unknown");
  // The refused close leaves the shift open (1).
  EXPECT_EQ(current_session()["status"], 1);
}

TEST_F(MoneyHolds, AReturnTakesBackNoMoreThanTheSaleLeftAtTheSoldPrice) {
  // 2 Tea for 80 in all: the line's discount leaves 40 a unit.
  Json discounted = line(p1_, "Tea", 2, 50);
  discounted["lineTotal"] = 80;
  // 80 and its 5 % tax come to 84, so the sale is paid in full.
  const std::string order_id = sell(Json::array({discounted}), 84);
  ASSERT_EQ(stock_of(p1_), 8);

  expect_error(return_against(order_id, returned(p1_, 100)), 409, "return_exceeds_sale",
               "Only 2 of Tea can still be returned from this order.");
  // A product that is not on the sale has nothing left to return and gets the same error.
  expect_error(return_against(order_id, returned(p2_, 1)), 409, "return_exceeds_sale");
  // Three lines of one unit each: none exceeds the 2 sold, but together they ask for 3, so the
  // limit has to hold for the product across the lines of a return.
  Json twice = returned(p1_, 1);
  twice.push_back(twice[0]);
  twice.push_back(twice[0]);
  expect_error(return_against(order_id, twice), 409, "return_exceeds_sale");
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(stock_of(p1_), 8);

  // The price sent along is ignored. The refund is 40 plus 2 tax, 42, from the sold line and not
  // from the 999 or the list price of 50.
  Json sent_price = returned(p1_, 1);
  sent_price[0]["unitPrice"] = 999;
  TestResponse first = return_against(order_id, sent_price);
  ASSERT_EQ(first.status, 201u) << first.body;
  EXPECT_EQ(json_of(first)["totalAmount"], 42.0) << "40 and its 5 % tax";
  // Takes the second and last unit, so the next request finds 0 left: earlier returns count
  // against the sale.
  ASSERT_EQ(return_against(order_id, returned(p1_, 1)).status, 201u);
  expect_error(return_against(order_id, returned(p1_, 1)), 409, "return_exceeds_sale",
               "Only 0 of Tea can still be returned from this order.");
  expect_error(return_against(order_id, returned(p1_, -1)), 400, "invalid_amount",
               "The quantity of return line 1 must not be negative.");
  EXPECT_EQ(count("returns"), 2);
  // 8 after the sale plus the two units returned; the refused requests moved no stock.
  EXPECT_EQ(stock_of(p1_), 10);
}

// The check of what is left and the storing of the return must act as one step. If two requests
// could both see the one unit, more than one would be stored and the stock would pass 10.
TEST_F(MoneyHolds, EightParallelReturnsOfTheOnlyUnitStoreOne) {
  const std::string order_id = sell(Json::array({line(p1_, "Tea", 1, 50)}), 52.5);
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them.
  std::vector<unsigned> statuses(8);
  std::vector<std::thread> racers;
  const std::string body = Json{{"items", returned(p1_, 1)}}.dump();
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run;
    // the rest is shared by reference and outlives them.
    racers.emplace_back([&, i] {
      statuses[i] = testing_support::send_to_till(port_, "POST", "/api/returns/orders/" + order_id,
                                                  body, token_)
                        .status;
    });
  }
  // All threads are joined before the answers are read, and before the vector is destroyed, since
  // destroying a joinable std::thread ends the program.
  for (std::thread& racer : racers) racer.join();
  // One 201 and seven 409 account for all eight requests, so a loser gets a plain refusal and not
  // a server error.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201u), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), 7);
  EXPECT_EQ(count("returns"), 1);
  EXPECT_EQ(stock_of(p1_), 10);
}

// Voiding after a return would undo the same units twice: the 2 Tea are already back, and putting
// them back again would raise the stock from 10 to 12.
TEST_F(MoneyHolds, ASaleWithAReturnIsNotVoidedOnTopOfIt) {
  const std::string order_id = sell(tea_and_cake_lines(), 155);
  ASSERT_EQ(stock_of(p1_), 8);
  Json back = returned(p1_, 2);
  // With restock false the cake is refunded but not counted back in, so its stock stays at 9.
  back.push_back({{"productId", p2_}, {"quantity", 1}, {"restock", false}});
  ASSERT_EQ(return_against(order_id, back).status, 201u);
  ASSERT_EQ(stock_of(p1_), 10);
  ASSERT_EQ(stock_of(p2_), 9) << "the cake came back damaged and stays out";

  expect_error(send("POST", "/api/orders/" + order_id + "/void", "{}"), 409, "order_has_returns",
               "This sale already has returns and cannot be voided; return the rest of it "
               "instead.");
  // The sale keeps its paid status (1), and both counts stay as the return left them.
  EXPECT_EQ(order_row(order_id)["status"], 1);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 9);
}

// Follows cash through three sales: one overpaid at once, one overpaid later and one split between
// card and cash.
TEST_F(MoneyHolds, TheDrawerCountsTheCashThatStaysNotTheChangeGivenBack) {
  const Json cake = Json::array({line(p2_, "Cake", 5, 40)});
  const std::string paid_at_once = sell(cake, 500);
  const std::string open_order = sell(cake, 0);
  // The 300 is sent as text and pays an order of 200, which moves to paid (1) even though more
  // than the due amount came in.
  TestResponse paid_later =
      send("POST", "/api/orders/" + open_order + "/payments",
           Json{{"payments", Json::array({{{"method", 1}, {"amount", "300"}}})}}.dump());
  ASSERT_EQ(paid_later.status, 200u) << paid_later.body;
  EXPECT_EQ(json_of(paid_later)["status"], 1);

  // Each sale is 5 Cake at 40, 200 due. The customers hand over 500 and 300, and 300 and 100 go
  // back as change, so 400 stays in the drawer.
  const Json session = current_session();
  EXPECT_EQ(session["cashSales"], 400.0);
  EXPECT_EQ(session["totalSales"], 400.0);
  EXPECT_EQ(session["nonCashSales"], 0.0);
  EXPECT_EQ(session["expectedCash"], 400.0);
  // The tender keeps what was due; what was handed over and the change stand beside it.
  auto tender = rows("SELECT amount, amount_paid, change_amount FROM payments WHERE order_id = ?1",
                     {paid_at_once});
  ASSERT_EQ(tender.size(), 1u);
  EXPECT_EQ(tender[0]["amount"], 200);
  EXPECT_EQ(tender[0]["amountPaid"], 500);
  EXPECT_EQ(tender[0]["changeAmount"], 300);

  // A card tender pays first; only the cash beyond what is due is change.
  const std::string split = sell(Json::array({line(p2_, "Cake", 1, 40)}), 0);
  // Of the 40 due the card covers 30, so 10 of the 50 in cash is kept and 40 is change. Cash sales
  // go from 400 to 410 and the other tenders to 30.
  ASSERT_EQ(send("POST", "/api/orders/" + split + "/payments",
                 Json{{"payments", Json::array({{{"method", 2}, {"amount", 30}},
                                                {{"method", 1}, {"amount", 50}}})}}
                     .dump())
                .status,
            200u);
  EXPECT_EQ(current_session()["cashSales"], 410.0);
  EXPECT_EQ(current_session()["nonCashSales"], 30.0);
}

// A movement entered after the close would change the expected cash the count was compared with,
// so it is refused and no row is stored.
TEST_F(MoneyHolds, AClosedShiftKeepsItsCount) {
  const std::string session_id = current_session()["id"];
  TestResponse closed = send("POST", "/api/registersessions/" + session_id + "/close",
                             Json{{"countedCash", 0}}.dump());
  ASSERT_EQ(closed.status, 200u) << closed.body;
  expect_error(cash_movement(session_id, {{"type", 2}, {"amount", 50}}), 409,
               "register_session_not_open");
  EXPECT_EQ(count("cash_movements"), 0);
}

TEST_F(MoneyHolds, ATransferNeedsTwoLocations) {
  Json body{{"fromLocationId", location_}, {"toLocationId", location_},
            {"items", Json::array({{{"productId", p1_}, {"quantityRequested", 1}}})}};
  expect_error(send("POST", "/api/inventory/transfers", body.dump()), 400, "transfer_same_location");
  // The body is reused with a different destination so that it gets past the same-location check,
  // and the unusable quantity is what gets refused.
  body["toLocationId"] = "elsewhere";
  body["items"][0]["quantityRequested"] = "NaN";
  expect_error(send("POST", "/api/inventory/transfers", body.dump()), 400, "invalid_amount");
  EXPECT_EQ(count("inventory_transfers"), 0);
}

}  // namespace
}  // namespace pos
