// Changing an open order over the till's API: money-only updates that leave the lines alone, new
// lines and their totals to the cent, which line ids survive, the refusals that write nothing, a
// store abort that leaves the order as it was, a tab closed by its update as a sale (stock once, a
// later void puts back exactly that), and the restaurant's table columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class OrderUpdate : public testing_support::OrderChangeTest {
 protected:
  TestResponse put(const std::string& order_id, const Json& body) {
    return send("PUT", "/api/orders/" + order_id, body.dump());
  }
  // Call it before the request under test: the starter is looked up when a sale asks for its
  // thread, so earlier ones go uncounted. The thread is still started as usual.
  void count_after_sale_threads() {
    set_after_sale_thread_starter([this](std::function<void()> body) {
      ++after_sale_threads_;
      return start_background_thread(std::move(body));
    });
  }
  // Atomic because the API runs in this process and may raise it from a thread of its own while
  // the test reads it.
  std::atomic<int> after_sale_threads_{0};
};

TEST_F(OrderUpdate, AMoneyOnlyUpdateTotalsTheOrderAfreshAndLeavesTheLinesAlone) {
  // A tender of 0 sends no payments member, which leaves the order open at status 0 and so open to
  // change.
  const std::string order_id = sell(tea_and_cake_lines(), 0);
  const std::vector<Json> before = line_rows(order_id);
  ASSERT_EQ(before.size(), 2u);

  TestResponse updated = put(order_id, {{"discountAmount", 10}});
  ASSERT_EQ(updated.status, 200u) << updated.body;
  EXPECT_EQ(json_of(updated)["discountAmount"], 10.0);
  EXPECT_EQ(json_of(updated)["status"], 0);
  Json row = order_row(order_id);
  EXPECT_EQ(row["discountAmount"], 10);
  // The same lines are paid in full by 155 in RefusalsWriteNothing; less the discount of 10 that
  // leaves 145.
  EXPECT_EQ(row["totalAmount"], 145);
  EXPECT_EQ(json_of(updated)["totalAmount"], 145.0);
  // Compares whole rows, so deleting the lines and inserting equal ones again would fail here too.
  EXPECT_EQ(line_rows(order_id), before) << "same ids, rowids and values";
}

TEST_F(OrderUpdate, NewLinesWithoutMoneyMembersAreTotalledFromTheLines) {
  const std::string order_id = sell(tea_and_cake_lines(), 0);
  Json tea = line(p1_, "Tea", 2, 50);
  // Only the tea carries a rate: 2 x 50 x 0.05 is the tax of 5 expected below.
  tea["taxRate"] = 0.05;
  TestResponse updated =
      put(order_id, {{"items", Json::array({tea, line(p2_, "Cake", 1, 40)})}, {"discount", "5"}});
  ASSERT_EQ(updated.status, 200u) << updated.body;
  Json row = order_row(order_id);
  EXPECT_EQ(row["subtotalAmount"], 140);
  EXPECT_EQ(row["taxAmount"], 5);
  // 140 + 5 tax - 5 discount. It equals the subtotal only because tax and discount cancel out; the
  // discount was sent as text under its short name.
  EXPECT_EQ(row["totalAmount"], 140);
  EXPECT_EQ(row["status"], 0);
  std::vector<Json> lines = line_rows(order_id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["unitPrice"], 40);
  EXPECT_EQ(json_of(updated)["items"].size(), 2u);
}

// Lines of 0.10 and 0.20 add up to 0.30000000000000004 in binary: a changed tab's total is to the
// cent, as a new sale's is, so the exact tender pays it and the stored total reads 0.3.
TEST_F(OrderUpdate, AChangedTabIsTotalledToTheCentSoItsExactTenderPaysIt) {
  const std::string mint = create_product({{"name", "Mint"}, {"price", 0.1}, {"initialStock", 10}});
  const std::string lime = create_product({{"name", "Lime"}, {"price", 0.2}, {"initialStock", 10}});
  const std::string order_id = sell(Json::array({line(mint, "Mint", 1, 0.1)}), 0);

  TestResponse changed =
      put(order_id, {{"items", Json::array({line(mint, "Mint", 1, 0.1), line(lime, "Lime", 1, 0.2)})}});
  ASSERT_EQ(changed.status, 200u) << changed.body;
  // EXPECT_EQ is exact here on purpose: EXPECT_DOUBLE_EQ would also accept 0.30000000000000004,
  // the very value this test is there to exclude.
  EXPECT_EQ(json_of(changed)["totalAmount"], 0.3);
  EXPECT_EQ(order_row(order_id)["totalAmount"], 0.3);

  TestResponse paid = send("POST", "/api/orders/" + order_id + "/payments",
                           Json{{"payments", Json::array({{{"method", 1}, {"amount", 0.3}}})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  // Status 1 is a paid order. Against an unrounded total the tender of 0.3 would fall just short
  // and leave the tab open.
  EXPECT_EQ(order_row(order_id)["status"], 1);
}

TEST_F(OrderUpdate, ALineKeepsItsIdOnlyWhenItIsALineOfThisOrder) {
  const std::string order_id = sell(tea_and_cake_lines(), 0);
  const std::string other_id = sell(Json::array({line(p1_, "Tea", 1, 50)}), 0);
  const std::string own_line = line_rows(order_id)[0]["id"];
  const Json other_before = line_rows(other_id);
  const std::string other_line = other_before[0]["id"];

  Json kept = line(p1_, "Tea", 3, 50);
  kept["id"] = own_line;
  // Claims the same line id a second time. The first line to name it keeps it, and this one has to
  // be stored under a new id.
  Json again = line(p1_, "Tea", 1, 50);
  again["id"] = own_line;
  Json foreign = line(p2_, "Cake", 1, 50);
  // An id that exists, but in another order: honouring it could overwrite or move that order's
  // line, so it must be replaced.
  foreign["id"] = other_line;
  TestResponse updated =
      put(order_id, {{"items", Json::array({kept, line(p2_, "Cake", 1, 50), again, foreign})}});
  ASSERT_EQ(updated.status, 200u) << updated.body;

  std::vector<Json> lines = line_rows(order_id);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["id"], own_line);
  EXPECT_EQ(lines[0]["quantity"], 3);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i]["id"], own_line) << i;
    EXPECT_NE(lines[i]["id"], other_line) << i;
    // line() sends the product id as the line's id, as the front end does, and that must not be
    // stored as a line id either.
    EXPECT_NE(lines[i]["id"], p2_) << i;
    EXPECT_EQ(lines[i]["id"], json_of(updated)["items"][i]["id"]) << "the answer shows the stored id";
  }
  // The order whose line id was borrowed keeps its own line untouched.
  EXPECT_EQ(line_rows(other_id), other_before);
}

TEST_F(OrderUpdate, RefusalsWriteNothing) {
  const std::string open_id = sell(tea_and_cake_lines(), 0);
  const std::string paid_id = sell(tea_and_cake_lines(), 155);
  const std::string voided_id = sell(tea_and_cake_lines(), 0);
  ASSERT_EQ(send("POST", "/api/orders/" + voided_id + "/void", "{}").status, 204u);
  const Json open_before = order_row(open_id);
  const std::vector<Json> lines_before = line_rows(open_id);

  expect_error(put(paid_id, {{"discountAmount", 1}}), 409, "order_already_paid",
               "Cannot update a paid order.");
  expect_error(put(voided_id, {{"discountAmount", 1}}), 409, "order_voided",
               "Cannot update a voided order.");
  TestResponse missing = put("no-such-order", {{"discountAmount", 1}});
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  // The discount of 3 sent along is valid by itself, so the row comparison below shows that one
  // bad line also stops the money members from being written.
  Json ghost = line("ghost-product", "Ghost", 1, 5);
  expect_error(put(open_id, {{"items", Json::array({ghost})}, {"discountAmount", 3}}), 422,
               "order_item_unknown_product");
  // Goes through send() because put() takes a parsed Json and could not produce this cut-off text.
  expect_error(send("PUT", "/api/orders/" + open_id, "{"), 400, "invalid_json");
  EXPECT_EQ(order_row(open_id), open_before);
  EXPECT_EQ(line_rows(open_id), lines_before);
  EXPECT_EQ(order_row(paid_id)["discountAmount"], 0);
}

TEST_F(OrderUpdate, AnAbortedLineInsertLeavesTheOrderAndItsLinesAsTheyWere) {
  const std::string order_id = sell(tea_and_cake_lines(), 0);
  const Json order_before = order_row(order_id);
  const std::vector<Json> lines_before = line_rows(order_id);
  // Created after the sale, whose own line inserts it would refuse. RAISE(ABORT) undoes only the
  // failing statement in SQLite and keeps the transaction open, so the line changes made before it
  // vanish only if the update rolls its transaction back.
  run("CREATE TRIGGER refuse_new_line BEFORE INSERT ON order_items WHEN NEW.order_id = '" +
      order_id + "' BEGIN SELECT RAISE(ABORT, 'new line refused'); END");

  // The changed lines are written before the new one is refused; all of it rolls back.
  expect_error(put(order_id, {{"items", Json::array({line(p1_, "Tea", 1, 10),
                                                     line(p2_, "Cake", 1, 10),
                                                     line(p2_, "Cake", 2, 10)})},
                              {"discountAmount", 4}}),
               500, "order_update_failed", "new line refused");
  EXPECT_EQ(order_row(order_id), order_before);
  EXPECT_EQ(line_rows(order_id), lines_before);
}

TEST_F(OrderUpdate, ATabCutToWhatWasPaidIsASaleThatAVoidUndoesExactly) {
  count_after_sale_threads();
  const std::string order_id = sell(tea_and_cake_lines(), 100);
  ASSERT_EQ(order_row(order_id)["status"], 0);
  // A part payment takes no stock: 100 leaves the order open, and the cakes are still all there.
  ASSERT_EQ(stock_of(p2_), 10);

  // Two cakes at 50 come to exactly the 100 already paid, so the update completes the sale without
  // a new tender.
  TestResponse closed = put(order_id, {{"items", Json::array({line(p2_, "Cake", 2, 50)})}});
  ASSERT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(json_of(closed)["status"], 1);
  EXPECT_EQ(order_row(order_id)["status"], 1);
  EXPECT_EQ(order_row(order_id)["amountPaid"], 100);
  EXPECT_EQ(stock_of(p1_), 10);
  // Stock follows the lines as they stand at closing: 10 - 2 cakes, and nothing for the tea that
  // was taken off the tab.
  EXPECT_EQ(stock_of(p2_), 8);
  // The register files no fiscal invoices: nothing is left for after the sale.
  EXPECT_EQ(after_sale_threads_.load(), 0);

  expect_error(put(order_id, {{"discountAmount", 1}}), 409, "order_already_paid");
  ASSERT_EQ(send("POST", "/api/orders/" + order_id + "/void", "{}").status, 204u);
  // Still 10, not 12: the void returns what the sale took, not what the tab first listed.
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 10);
}

TEST_F(OrderUpdate, OfTwoUpdatesThatCloseTheSameTabOneCompletesIt) {
  count_after_sale_threads();
  const std::string order_id = sell(tea_and_cake_lines(), 100);
  // One cake at 100 matches the amount paid, so whichever request gets in first closes the tab and
  // the others meet a paid order.
  const Json body{{"items", Json::array({line(p2_, "Cake", 1, 100)})}};
  // Sized before the threads start and never resized while they run: each one writes only its own
  // element, so no lock is needed.
  std::vector<unsigned> statuses(4);
  std::vector<std::thread> racers;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // `i` is captured by value because the loop moves it on while the threads run; the rest can be
    // references, as all threads are joined before the test ends.
    racers.emplace_back([&, i] {
      statuses[i] = testing_support::send_to_till(port_, "PUT", "/api/orders/" + order_id,
                                                  body.dump(), token_)
                        .status;
    });
  }
  for (std::thread& racer : racers) racer.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), 3);
  // One cake gone out of 10; had each of the four requests completed the sale, 6 would be left.
  EXPECT_EQ(stock_of(p2_), 9);
  EXPECT_EQ(after_sale_threads_.load(), 0);
}

class RestaurantOrderUpdate : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    // Replaces the inherited SetUp instead of calling it, since start_till may run only once per
    // test and this one needs industry 4.
    start_till(4);
    // A failed ASSERT inside a helper only returns from that helper; this wrapper ends SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(open_session());
  }
};

TEST_F(RestaurantOrderUpdate, WritesTheTableColumns) {
  const std::string order_id = sell(tea_and_cake_lines(), 0);
  run("INSERT INTO dining_tables (id, tenant_id, location_id, name, created_at, updated_at) "
      "VALUES ('t-1', ?1, ?2, 'Patio', 0, 0)",
      {tenant_id_, location_});
  // The body is untidy on purpose: an id with spaces around it is trimmed, a blank label is stored
  // as NULL, and numbers sent as text are read as numbers.
  TestResponse updated =
      send("PUT", "/api/orders/" + order_id,
           Json{{"diningTableId", " t-1 "}, {"seatLabel", "  "}, {"guestCount", "4"},
                {"orderType", 3}, {"serviceCharge", 7}, {"deliveryChargeAmount", "2.5"}}
               .dump());
  ASSERT_EQ(updated.status, 200u) << updated.body;
  // The request names only the table's id; the name in the answer has to come from the
  // dining_tables row inserted above.
  EXPECT_EQ(json_of(updated)["tableName"], "Patio");
  Json row = order_row(order_id);
  EXPECT_EQ(row["diningTableId"], "t-1");
  EXPECT_TRUE(row["seatLabel"].is_null());
  EXPECT_EQ(row["guestCount"], 4);
  EXPECT_EQ(row["orderType"], 3);
  EXPECT_EQ(row["serviceChargeAmount"], 0) << "a delivery carries no service charge";
  EXPECT_EQ(row["deliveryChargeAmount"], 2.5);
  // 155 for the stored lines with their tax, plus 2.5 for delivery. Had the service charge of 7
  // been kept, it would read 164.5.
  EXPECT_EQ(row["totalAmount"], 157.5) << "the new charge is totalled with the stored lines";
}

}  // namespace
}  // namespace pos
