// Receiving against a purchase order through the till's API: the quantities added, the status
// that follows, the receipts that do not count, a receipt stored whole or not at all, and stock
// left alone.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/catalog/purchasing_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The tests post receipts for the lines of a purchase order, then compare the answered status with
// the rows the database holds. SetUp creates one order and keeps the ids of its two lines, and
// receipts() builds the request body that receive() sends. In the answers, status 3 means
// something is still outstanding and 4 means every line is complete.
class ReceivingTest : public testing_support::PurchasingTest {
 protected:
  // An order of a line A (ordered 10, already 4 received) and a line B (ordered 5).
  void SetUp() override {
    PurchasingTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the order would be created on a half-prepared fixture.
    if (HasFatalFailure()) return;
    Json order = create_order({{{"productId", p1_}, {"quantityOrdered", 10}, {"quantityReceived", 4}},
                               {{"productId", p2_}, {"quantityOrdered", 5}}});
    order_ = order["id"];
    // A line sent without an id of its own gets the order's id plus its position, counted from 0.
    a_ = order_ + ":item:0";
    b_ = order_ + ":item:1";
  }

  static std::string receipts(const Json& items, const Json& extra = Json::object()) {
    // Starting from a copy of extra puts fields such as notes beside the items; an "items" key in
    // extra would be overwritten.
    Json body = extra;
    body["items"] = items;
    return body.dump();
  }
  Json stored_order() { return rows("SELECT status, notes FROM purchase_orders WHERE id = ?1", {order_})[0]; }

  std::string order_;
  std::string a_;
  std::string b_;
};

TEST_F(ReceivingTest, QuantitiesAddUpAndTheStatusFollowsWithoutMovingStock) {
  // Whole tables are kept, sorted by id, so that the comparison at the end notices a changed,
  // added or removed row.
  Json stock_before = rows("SELECT * FROM inventory_levels ORDER BY id");
  Json ledger_before = rows("SELECT * FROM inventory_transactions ORDER BY id");

  // A goes from 4 to 4 + 6 = 10 of 10, but B is still at 0 of 5, so the order is only partly
  // received.
  TestResponse partly =
      receive(order_, receipts({{{"purchaseOrderItemId", a_}, {"quantityReceived", 6}}}));
  ASSERT_EQ(partly.status, 200u) << partly.body;
  EXPECT_EQ(json_of(partly)["status"], 3);
  EXPECT_FALSE(json_of(partly).contains("items"));
  EXPECT_EQ(stored_received(a_), 10);
  EXPECT_EQ(stored_received(b_), 0);

  // This receipt names its line by "id" instead of "purchaseOrderItemId" and gives the quantity as
  // text. B reaches 5 of 5, which completes the order.
  TestResponse full = receive(order_, receipts({{{"id", b_}, {"quantityReceived", "5"}}},
                                               {{"notes", " Got it "}}));
  ASSERT_EQ(full.status, 200u) << full.body;
  EXPECT_EQ(json_of(full)["status"], 4);
  // Notes sent with a receipt are stored trimmed, but this answer still has null; the next
  // receipt's answer shows them.
  EXPECT_TRUE(json_of(full)["notes"].is_null()) << full.body;
  EXPECT_EQ(stored_order(), (Json{{"status", 4}, {"notes", "Got it"}}));

  // Received again with nothing new: the status is worked out again and the notes kept.
  for (const std::string body : {R"({"notes":"  "})", "not json"}) {
    TestResponse again = receive(order_, body);
    ASSERT_EQ(again.status, 200u) << body;
    EXPECT_EQ(json_of(again)["status"], 4);
    EXPECT_EQ(json_of(again)["notes"], "Got it");
    EXPECT_EQ(stored_order(), (Json{{"status", 4}, {"notes", "Got it"}}));
  }

  EXPECT_EQ(rows("SELECT * FROM inventory_levels ORDER BY id"), stock_before);
  EXPECT_EQ(rows("SELECT * FROM inventory_transactions ORDER BY id"), ledger_before);
}

TEST_F(ReceivingTest, OnlyReceiptsAboveZeroForThisOrdersLinesCount) {
  Json other = create_order({{{"productId", p1_}, {"quantityOrdered", 3}}});
  std::string other_line = other["id"].get<std::string>() + ":item:0";

  // The later receipt of one line wins.
  TestResponse twice = receive(order_, receipts({{{"id", b_}, {"quantityReceived", 2}},
                                                 {{"id", b_}, {"quantityReceived", 3}}}));
  ASSERT_EQ(twice.status, 200u) << twice.body;
  // Two receipts for one line in the same body are not summed: B gets 0 + 3 = 3, not 5. Only
  // separate requests add up.
  EXPECT_EQ(stored_received(b_), 3);
  EXPECT_EQ(json_of(twice)["status"], 3);

  // A line of another order, a zero, a negative quantity and a word change nothing.
  const Json ignored[] = {
      {{"id", other_line}, {"quantityReceived", 1}},
      {{"id", a_}, {"quantityReceived", 0}},
      {{"id", a_}, {"quantityReceived", -5}},
      {{"id", a_}, {"quantityReceived", "some"}},
  };
  // Each receipt travels in its own request, and being ignored is not an error: the answer is
  // still 200 and A keeps its 4.
  for (const Json& receipt : ignored) {
    TestResponse answer = receive(order_, receipts({receipt}));
    ASSERT_EQ(answer.status, 200u) << receipt;
    EXPECT_EQ(json_of(answer)["status"], 3) << receipt;
    EXPECT_EQ(stored_received(a_), 4) << receipt;
    EXPECT_EQ(stored_received(other_line), 0) << receipt;
  }

  // A line id as a JSON integer matches its text; a fractional one is no id.
  Json numbered = create_order({{{"id", "17"}, {"productId", p1_}, {"quantityOrdered", 5}}});
  std::string numbered_id = numbered["id"];
  ASSERT_EQ(receive(numbered_id, R"({"items":[{"purchaseOrderItemId":17,"quantityReceived":2}]})").status,
            200u);
  EXPECT_EQ(stored_received("17"), 2);
  // 17.5 matches no line, so the receipt is dropped and the quantity stays at 2.
  ASSERT_EQ(receive(numbered_id, R"({"items":[{"purchaseOrderItemId":17.5,"quantityReceived":1}]})").status,
            200u);
  EXPECT_EQ(stored_received("17"), 2);
  // An unusable purchaseOrderItemId does not end the search: "id" is tried next, and 2 + 1 gives
  // 3.
  ASSERT_EQ(receive(numbered_id,
                    R"({"items":[{"purchaseOrderItemId":17.5,"id":"17","quantityReceived":1}]})")
                .status,
            200u);
  EXPECT_EQ(stored_received("17"), 3);
}

TEST_F(ReceivingTest, ACompleteLineStaysCompleteAndAnOrderWithoutLinesIsFullyReceived) {
  Json single = create_order({{{"productId", p1_}, {"quantityOrdered", 10}, {"quantityReceived", 10}}});
  std::string single_id = single["id"];
  // The -5 is ignored, not subtracted, so the line stays at 10 of 10 and the status comes out as
  // 4.
  TestResponse lowered =
      receive(single_id, receipts({{{"id", single_id + ":item:0"}, {"quantityReceived", -5}}}));
  ASSERT_EQ(lowered.status, 200u) << lowered.body;
  EXPECT_EQ(json_of(lowered)["status"], 4);
  EXPECT_EQ(stored_received(single_id + ":item:0"), 10);

  // With no lines nothing is outstanding, so the order becomes fully received although the receipt
  // matches nothing.
  std::string bare = create_order(Json::array())["id"];
  TestResponse received = receive(bare, receipts({{{"id", "anything"}, {"quantityReceived", 3}}}));
  ASSERT_EQ(received.status, 200u) << received.body;
  EXPECT_EQ(json_of(received)["status"], 4);
  EXPECT_EQ(rows("SELECT status FROM purchase_orders WHERE id = ?1", {bare})[0]["status"], 4);
}

TEST_F(ReceivingTest, ARefusedReceiptChangesNothing) {
  Json before = receiving_state();
  // 1e400 is too large for a double, and NaN is no finite amount. The good receipt for B comes
  // first, so a handler that stored lines one by one would leave B at 5.
  for (const char* quantity : {"1e400", "NaN"}) {
    TestResponse infinite = receive(
        order_, receipts({{{"id", b_}, {"quantityReceived", 5}}, {{"id", a_}, {"quantityReceived", quantity}}}));
    expect_error(infinite, 400, "invalid_amount");
    EXPECT_EQ(receiving_state(), before);
  }

  // The receipt names a real line of another order, which must stay as it was. Unlike the other
  // refusals, this one has an empty body.
  TestResponse unknown = receive("no-such-order", receipts({{{"id", a_}, {"quantityReceived", 1}}}));
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_TRUE(unknown.body.empty()) << unknown.body;
  EXPECT_EQ(receiving_state(), before);

  // The trigger makes the update of the order row fail, so B's new quantity must not survive on
  // its own. Its message is passed on in the answer.
  run("CREATE TRIGGER refuse_receipts BEFORE UPDATE ON purchase_orders "
      "BEGIN SELECT RAISE(ABORT, 'order updates are refused'); END");
  TestResponse refused = receive(order_, receipts({{{"id", b_}, {"quantityReceived", 5}}}));
  expect_error(refused, 500, "purchase_order_receive_failed");
  EXPECT_EQ(json_of(refused)["message"], "order updates are refused");
  EXPECT_EQ(receiving_state(), before);
  // Left in place, the trigger could cause the next failure too, and both failures carry the same
  // error code.
  run("DROP TRIGGER refuse_receipts");

  // Once the lines table is dropped, only the order rows can be compared; the notes "x" must not
  // have reached them.
  Json orders_before = rows("SELECT id, status, notes FROM purchase_orders ORDER BY id");
  run("DROP TABLE purchase_order_items");
  TestResponse no_lines = receive(order_, receipts({{{"id", b_}, {"quantityReceived", 5}}}, {{"notes", "x"}}));
  expect_error(no_lines, 500, "purchase_order_receive_failed");
  EXPECT_EQ(rows("SELECT id, status, notes FROM purchase_orders ORDER BY id"), orders_before);
}

TEST_F(ReceivingTest, TwoReceiptsAtOnceBothCount) {
  // Each thread waits here until the other has arrived, so the two requests overlap as closely as
  // possible. The bodies are built beforehand to keep that work out of the race.
  std::latch start(2);
  std::vector<unsigned> statuses(2);
  const double quantities[] = {3, 2};
  {
    std::vector<std::thread> callers;
    for (size_t i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it; what is captured by reference
      // outlives the joins. Each thread writes only its own element of statuses, so no lock is
      // needed.
      callers.emplace_back([&, i] {
        std::string body = receipts({{{"id", b_}, {"quantityReceived", quantities[i]}}});
        start.arrive_and_wait();
        statuses[i] = receive(order_, body).status;
      });
    }
    for (std::thread& caller : callers) caller.join();
  }
  EXPECT_EQ(statuses, (std::vector<unsigned>{200, 200}));
  // 3 + 2 = 5; if one request overwrote the other's sum, B would end at 3 or 2.
  EXPECT_EQ(stored_received(b_), 5);
}

}  // namespace
}  // namespace pos
