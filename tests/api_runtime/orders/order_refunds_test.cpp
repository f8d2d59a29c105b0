// What returns and voids pay back, over the till's API: one refund ceiling per paid sale, the
// refund as a payment row that the drawer, the z-report and the payment figures count, store
// credit on the customer's balance, and a void that reverses the tenders and leaves the sales.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/time_ids.h"
#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Drives returns and voids through a running till's HTTP API, then checks the answer, the payment
// rows read by SQL, the register session and the reports against each other. Before each test the
// fixture opens a session with a float of 5000 and creates two products, so the expected drawer
// figures start from that float. A test sells first, then returns or voids, then reads the
// figures, because what can be paid back depends on what the sale took. Two tests also move the
// till's wall clock, to spread shifts over several minutes or across midnight.
class OrderRefunds : public testing_support::OrderTillTest {
 protected:
  void SetUp() override {
    OrderTillTest::SetUp();
    TestResponse opened = send("POST", "/api/registersessions/open",
                               Json{{"registerId", register_}, {"openingFloat", 5000}}.dump());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
    // open drawer or with an id read from an error answer.
    ASSERT_EQ(opened.status, 200u) << opened.body;
    session_id_ = json_of(opened)["id"];
    shirt_ = create_product({{"name", "Shirt"}, {"price", 420}, {"initialStock", 10}});
    scarf_ = create_product({{"name", "Scarf"}, {"price", 876.6}, {"initialStock", 10}});
  }

  // 2 Shirts at 420 and a Scarf at 876.60: 1716.60.
  Json shirts_and_scarf() const {
    return Json::array({line(shirt_, "Shirt", 2, 420), line(scarf_, "Scarf", 1, 876.6)});
  }
  TestResponse return_against(const std::string& order_id, const Json& body) {
    return send("POST", "/api/returns/orders/" + order_id, body.dump());
  }
  // Builds the body for returning one unit of a product. The keys of `extra` are merged in beside
  // `items`, not into the item, and replace a key of the same name.
  static Json one(const std::string& product_id, const Json& extra = Json::object()) {
    Json body{{"items", Json::array({{{"productId", product_id}, {"quantity", 1}}})}};
    body.update(extra);
    return body;
  }
  // An empty `message` leaves the wording unchecked and compares only the status and the error
  // code.
  void expect_error(const TestResponse& answer, unsigned status, const std::string& code,
                    const std::string& message = {}) {
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = json_of(answer);
    EXPECT_EQ(body.is_object() ? body.value("error", "") : "", code) << answer.body;
    if (!message.empty()) {
      EXPECT_EQ(body.value("message", ""), message);
    }
  }
  // Reads the register's current session afresh on each call, so call it after the sales and
  // refunds whose figures are wanted.
  Json session() {
    TestResponse current = send("GET", "/api/registersessions/current?registerId=" + register_);
    EXPECT_EQ(current.status, 200u) << current.body;
    return json_of(current);
  }
  // Uses EXPECT because an ASSERT returns void and cannot stand in a helper that returns a value.
  // A wrong status is therefore reported with its target and the caller carries on.
  Json get(const std::string& target) {
    TestResponse answer = send("GET", target);
    EXPECT_EQ(answer.status, 200u) << target << " " << answer.body;
    return json_of(answer);
  }
  // The payment-method report's row of `label` for the register.
  Json method_row(const std::string& label) {
    Json report = get("/api/reports/generate?reportType=payment-method-breakdown&registerId=" + register_);
    for (const Json& row : report["rows"]) {
      if (row.value("paymentMethod", "") == label) return row;
    }
    // A null value tells the caller that the report has no row for the method; a test can catch
    // that with is_object() before it reads any amounts.
    return Json();
  }
  // Gives -1 unless exactly one order has the id, so a missing order cannot pass for status 0,
  // which an open sale has, or 1, which a paid one has.
  int64_t order_row_status(const std::string& order_id) {
    auto found = rows("SELECT status FROM orders WHERE id = ?1", {order_id});
    return found.size() == 1 ? found[0]["status"].get<int64_t>() : -1;
  }
  // Adds up the negative payment rows and flips the sign, so a refund of 420 reads as 420 and an
  // order without refunds as 0. The row a void writes is negative too, so on a voided order this
  // would count the voided tender as well.
  double refunded_on(const std::string& order_id) {
    auto found = rows("SELECT COALESCE(SUM(-amount), 0) AS refunded FROM payments WHERE order_id = "
                      "?1 AND amount < 0",
                      {order_id});
    return found.empty() ? -1 : found[0]["refunded"].get<double>();
  }

  // The session SetUp opened. A test that needs shifts of its own closes this one first.
  std::string session_id_;
  std::string shirt_;
  std::string scarf_;
};

// Runs a table of refused returns against four sales: one fully refunded, one open, one voided and
// one untouched. Bad amounts answer 400, while a wrong order state or too high a sum answers 409,
// and none of them may leave a row behind.
TEST_F(OrderRefunds, NothingIsRefundedBeyondAPaidSaleOrWithAnAmountNoReaderMayTake) {
  const std::string paid = sell(Json::array({line(shirt_, "Shirt", 2, 100)}), 200);
  // A bare amount uses up the whole 200 while neither shirt has come back. The first case below is
  // therefore refused for want of money, although units are still left to return.
  ASSERT_EQ(return_against(paid, {{"amount", 200}}).status, 201u);
  // A tender of 0 leaves the order open, so there is no paid sale to refund.
  const std::string open_order = sell(Json::array({line(shirt_, "Shirt", 1, 100)}), 0);
  const std::string voided = sell(Json::array({line(shirt_, "Shirt", 1, 100)}), 100);
  ASSERT_EQ(send("POST", "/api/orders/" + voided + "/void", "{}").status, 204u);
  // Stays unrefunded through the whole table, which lets the last case ask for 100.01 against a
  // ceiling of 100.00 and be refused over a single cent.
  const std::string fresh = sell(Json::array({line(shirt_, "Shirt", 1, 100)}), 100);

  struct Case {
    std::string order_id;
    Json body;
    unsigned status;
    const char* code;
    const char* message;
  } cases[] = {
      {paid, one(shirt_), 409, "return_exceeds_sale", "Only 0.00 can still be refunded from this order."},
      {paid, {{"refundAmount", 1}}, 409, "return_exceeds_sale", nullptr},
      {open_order, {{"amount", 100}}, 409, "order_not_returnable", "Only a paid sale can be returned."},
      {voided, one(shirt_), 409, "order_not_returnable", "Only a paid sale can be returned."},
      {fresh, {{"amount", -5000}}, 400, "invalid_amount", "The amount of the return must be above 0."},
      {fresh, {{"amount", 0}}, 400, "invalid_amount", "The amount of the return must be above 0."},
      {fresh, {{"amount", "NaN"}}, 400, "invalid_amount", "The amount of the return must be a number."},
      {fresh, {{"refundAmount", 1e300}}, 400, "invalid_amount", nullptr},
      {fresh, {{"refundAmount", "-1"}}, 400, "invalid_amount", nullptr},
      {fresh, Json::object(), 400, "invalid_amount", "The amount of the return must be above 0."},
      {fresh, {{"items", Json::array({{{"productId", shirt_}, {"quantity", 0}}})}}, 400, "invalid_amount",
       "The quantity of return line 1 must be above 0."},
      {fresh, {{"amount", 100.01}}, 409, "return_exceeds_sale", "Only 100.00 can still be refunded from this order."},
  };
  // Counted after the setup's own return and void, so the comparison after the loop sees only what
  // the refused requests wrote.
  const int64_t returns = count("returns");
  const int64_t payments = count("payments");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // A null message becomes an empty string, which skips the wording check; a std::string must
    // not be built from a null pointer.
    expect_error(return_against(c.order_id, c.body), c.status, c.code, c.message ? c.message : "");
  }
  EXPECT_EQ(count("returns"), returns);
  EXPECT_EQ(count("payments"), payments);
  EXPECT_EQ(refunded_on(paid), 200);
  EXPECT_EQ(order_row_status(paid), 1) << "a refunded sale stays paid";
}

// The method has to be a whole number from 1 to 7. Anything else is refused before a return or a
// payment is stored, whether the body gives an amount or items.
TEST_F(OrderRefunds, ARefundIsPaidBackOnlyInOneOfTheTillsPaymentMethods) {
  const std::string order_id = sell(Json::array({line(shirt_, "Shirt", 2, 100)}), 200);
  const std::string message =
      "The refund method must be one of the till's payment methods: 1 Cash, 2 Credit card, 3 Debit "
      "card, 4 JazzCash, 5 EasyPaisa, 6 Stripe or 7 Store credit.";
  // Covers both sides of the range (0 and 8), a fraction, other JSON types, and numbers too large
  // for a small integer. The largest unsigned 64-bit value would turn into -1 if it were narrowed
  // to a signed one.
  const Json refused[] = {-4, 0, 8, 2.5, "2", nullptr, true, Json::array({1}),
                          9223372036854775807LL, 18446744073709551615ULL, 1e300, -1.0};
  for (const Json& method : refused) {
    SCOPED_TRACE(method.dump());
    expect_error(return_against(order_id, {{"amount", 10}, {"refundMethod", method}}), 400,
                 "invalid_refund_method", message);
    expect_error(return_against(order_id, one(shirt_, {{"refundMethod", method}})), 400,
                 "invalid_refund_method", message);
  }
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(refunded_on(order_id), 0);

  // The dialog's card refund, sent as a float without a fraction, goes back on the card.
  TestResponse card = return_against(order_id, {{"amount", 10}, {"refundMethod", 2.0}});
  ASSERT_EQ(card.status, 201u) << card.body;
  EXPECT_EQ(json_of(card)["refundMethod"], 2);
  // Reads the stored row as well as the answer, since the reports and the drawer count payments
  // and not the return document.
  auto written = rows("SELECT method FROM payments WHERE order_id = ?1 AND amount < 0", {order_id});
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["method"], 2);
}

// Sends eight returns at once against a sale of 200. Each would fit alone, so the ceiling holds
// only if checking what is left and writing the refund cannot interleave with another return.
TEST_F(OrderRefunds, EightReturnsAtOnceThatEachFitAloneNeverRefundMoreThanTheSaleTook) {
  const std::string order_id = sell(Json::array({line(shirt_, "Shirt", 2, 100)}), 200);
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element, with no lock needed.
  std::vector<unsigned> statuses(8);
  std::vector<std::thread> racers;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // Half of them return a unit, half an amount: both count against the one ceiling.
    const Json body = i % 2 == 0 ? Json{{"amount", 150}}
                                 : Json{{"items", Json::array({{{"productId", shirt_}, {"quantity", 1}}})}};
    // `i` and `body` are copied because both change or end with the loop's turn while the thread
    // may still be running. The rest is captured by reference and outlives the join below.
    racers.emplace_back([&, i, body] {
      statuses[i] =
          testing_support::send_to_till(port_, "POST", "/api/returns/orders/" + order_id, body.dump(), token_)
              .status;
    });
  }
  // Every thread must be joined before the statuses and the database are read.
  for (std::thread& racer : racers) racer.join();
  // Which come through depends on their order: a unit then the last unit (which takes what is
  // left) both fit, an amount of 150 leaves room for no unit but the last. Never more than 200.
  const auto taken = std::count(statuses.begin(), statuses.end(), 201u);
  // The first return to arrive always fits. Two units of 100 reach 200 exactly, and nothing is
  // left for a third return.
  EXPECT_GE(taken, 1);
  EXPECT_LE(taken, 2);
  // Each of the eight is either taken or refused with 409, so a server error or a lost request
  // would make this sum fall short.
  EXPECT_EQ(taken + std::count(statuses.begin(), statuses.end(), 409u), 8);
  EXPECT_EQ(count("returns"), taken);
  EXPECT_LE(refunded_on(order_id), 200);
  // One payment row for each accepted return: a refused one must leave no refund behind, and an
  // accepted one must not lack its own.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM payments WHERE amount < 0")[0]["n"], taken);
}

// Follows one cash refund of 420 through the session, the payment row, the z-report, the
// payment-method report, the refund list and the close, which must all agree on it.
TEST_F(OrderRefunds, ACashRefundLeavesTheDrawerAndEveryReportCountsIt) {
  const std::string order_id = sell(shirts_and_scarf(), 1716.6);
  TestResponse returned = return_against(order_id, one(shirt_, {{"reason", "Too small"}}));
  ASSERT_EQ(returned.status, 201u) << returned.body;
  EXPECT_EQ(json_of(returned)["totalAmount"], 420.0);

  const Json now = session();
  // Sales stay gross: the refund is shown beside them and not taken off them.
  EXPECT_EQ(now["cashSales"], 1716.6);
  EXPECT_EQ(now["cashRefunds"], 420.0);
  EXPECT_EQ(now["totalRefunds"], 420.0);
  EXPECT_EQ(now["nonCashRefunds"], 0.0);
  // 5000 float + 1716.60 sold in cash - 420 refunded = 6296.60.
  EXPECT_EQ(now["expectedCash"], 6296.6);

  // Joins the refund to the payment it reverses, so the query shows both the negative row and the
  // amount of the original tender.
  auto refund = rows("SELECT p.method, p.amount, p.status, p.reversal_of_payment_id AS reverses, "
                     "t.amount AS tender FROM payments p LEFT JOIN payments t ON t.id = "
                     "p.reversal_of_payment_id WHERE p.order_id = ?1 AND p.amount < 0",
                     {order_id});
  ASSERT_EQ(refund.size(), 1u);
  EXPECT_EQ(refund[0]["method"], 1);
  EXPECT_EQ(refund[0]["amount"], -420);
  EXPECT_EQ(refund[0]["status"], "refunded");
  EXPECT_EQ(refund[0]["tender"], 1716.6) << "it reverses the cash tender of the sale";
  EXPECT_EQ(order_row_status(order_id), 1);

  const Json z = get("/api/reports/z-report/" + register_);
  EXPECT_EQ(z["refunds"]["cashAmount"], 420.0);
  EXPECT_EQ(z["refunds"]["totalAmount"], 420.0);
  EXPECT_EQ(z["refunds"]["refundCount"], 1);
  EXPECT_EQ(z["sales"]["totalAmount"], 1716.6) << "a refund is not a sale";

  const Json cash = method_row("Cash");
  ASSERT_TRUE(cash.is_object());
  EXPECT_EQ(cash["salesAmount"], 1716.6);
  EXPECT_EQ(cash["refundAmount"], 420.0);
  // 1716.60 taken - 420 refunded = 1296.60.
  EXPECT_EQ(cash["netAmount"], 1296.6);

  Json listed = get("/api/payments/reports/reversed-refunded");
  ASSERT_EQ(listed.size(), 1u);
  // A refund is listed by its own negative row, whereas a void is listed by the positive tender it
  // reversed.
  EXPECT_EQ(listed[0]["amount"], -420);
  EXPECT_EQ(listed[0]["orderId"], order_id);

  // An honest count of what the drawer holds closes without a note.
  TestResponse closed = send("POST", "/api/registersessions/" + session_id_ + "/close",
                             Json{{"countedCash", 6296.6}}.dump());
  ASSERT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(json_of(closed)["variance"], 0.0);
}

// Sells in one shift and refunds in the next. The refund must lower the drawer that is open when
// the money goes out, and the closed shift must keep the figures it was counted with.
TEST_F(OrderRefunds, ARefundOfAnEarlierShiftsSaleLeavesTheDrawerItIsPaidFrom) {
  // From now, a minute a step: the owner's token stays good.
  std::atomic<int64_t> now_ms{std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() +
                              1000};
  // The lambda reads `now_ms` by reference, so raising the counter moves the till's clock without
  // installing it again.
  platform::set_wall_clock_for_tests([&] { return platform::ticks_from_unix_ms(now_ms.load()); });
  const auto later = [&] { now_ms += 60'000; };
  // Closes the session from SetUp at its untouched float of 5000, so that the register is free for
  // the shifts of this test.
  TestResponse reopened = send("POST", "/api/registersessions/" + session_id_ + "/close",
                               Json{{"countedCash", 5000}}.dump());
  ASSERT_EQ(reopened.status, 200u) << reopened.body;
  later();
  TestResponse first = send("POST", "/api/registersessions/open",
                            Json{{"registerId", register_}, {"openingFloat", 1000}}.dump());
  ASSERT_EQ(first.status, 200u) << first.body;
  later();
  const std::string order_id = sell(Json::array({line(shirt_, "Shirt", 2, 420)}), 840);
  later();
  // 1000 float + 840 sold = 1840, so the first shift closes with no variance.
  ASSERT_EQ(send("POST", "/api/registersessions/" + json_of(first)["id"].get<std::string>() + "/close",
                 Json{{"countedCash", 1840}}.dump())
                .status,
            200u);
  later();
  ASSERT_EQ(send("POST", "/api/registersessions/open", Json{{"registerId", register_}, {"openingFloat", 1000}}.dump())
                .status,
            200u);
  later();
  ASSERT_EQ(return_against(order_id, one(shirt_)).status, 201u);

  const Json today = session();
  EXPECT_EQ(today["cashSales"], 0.0);
  EXPECT_EQ(today["cashRefunds"], 420.0);
  // 1000 float - 420 refunded = 580, with no sale in this shift to make up for it.
  EXPECT_EQ(today["expectedCash"], 580.0);
  // Counts the matches, because the loop would check nothing and still pass if the list lacked the
  // first shift.
  int found = 0;
  for (const Json& earlier : get("/api/registersessions/recent?registerId=" + register_)) {
    if (earlier["id"] != json_of(first)["id"]) continue;
    ++found;
    EXPECT_EQ(earlier["cashRefunds"], 0.0) << "the shift that sold it had counted its drawer";
    EXPECT_EQ(earlier["variance"], 0.0);
  }
  EXPECT_EQ(found, 1);
  // The installed clock refers to the local `now_ms`, so it is replaced before that variable goes
  // out of scope.
  platform::set_wall_clock_for_tests({});
}

TEST_F(OrderRefunds, TheZReportCountsARefundOnTheDayItWasPaidBackAsTheDrawerDoes) {
  // Two minutes before the next midnight (UTC), held; the owner signs in again at that time.
  const int64_t day = 86'400'000;
  // Whole-number division drops the part of the day already gone, and adding 1 gives the next
  // midnight. At 1.5 days since the epoch, 1.5 becomes 1, then 2 days.
  const int64_t midnight =
      (std::chrono::duration_cast<std::chrono::milliseconds>(
           std::chrono::system_clock::now().time_since_epoch())
           .count() /
           day +
       1) *
      day;
  std::atomic<int64_t> now_ms{midnight - 120'000};
  platform::set_wall_clock_for_tests([&] { return platform::ticks_from_unix_ms(now_ms.load()); });
  token_ = testing_support::sign_in_owner(port_);
  ASSERT_FALSE(token_.empty());
  ASSERT_EQ(send("POST", "/api/registersessions/" + session_id_ + "/close",
                 Json{{"countedCash", 5000}}.dump())
                .status,
            200u);
  TestResponse evening = send("POST", "/api/registersessions/open",
                              Json{{"registerId", register_}, {"openingFloat", 1000}}.dump());
  ASSERT_EQ(evening.status, 200u) << evening.body;
  // The steps run from midnight: shift opened at -120 s, sale at -90 s, close at -60 s, new shift
  // at +60 s, refund at +90 s. Sale and refund thus fall on different UTC days, only three minutes
  // apart.
  now_ms += 30'000;
  const std::string order_id = sell(Json::array({line(shirt_, "Shirt", 2, 420)}), 840);
  now_ms += 30'000;
  ASSERT_EQ(send("POST", "/api/registersessions/" + json_of(evening)["id"].get<std::string>() + "/close",
                 Json{{"countedCash", 1840}}.dump())
                .status,
            200u);
  now_ms = midnight + 60'000;
  ASSERT_EQ(send("POST", "/api/registersessions/open", Json{{"registerId", register_}, {"openingFloat", 1000}}.dump())
                .status,
            200u);
  now_ms += 30'000;
  ASSERT_EQ(return_against(order_id, one(shirt_)).status, 201u);

  // The range ends on the day's last millisecond, so two neighbouring days share no instant and no
  // payment can count in both.
  const auto z_report_of = [&](int64_t day_start) {
    return get("/api/reports/z-report/" + register_ + "?from=" + iso8601_from_unix_ms(day_start) +
               "&to=" + iso8601_from_unix_ms(day_start + day - 1));
  };
  const Json yesterday = z_report_of(midnight - day);
  EXPECT_EQ(yesterday["sales"]["totalAmount"], 840.0);
  EXPECT_EQ(yesterday["refunds"]["refundCount"], 0) << "the refund was paid back today";
  EXPECT_EQ(yesterday["refunds"]["totalAmount"], 0.0);
  const Json today = z_report_of(midnight);
  // The sale belongs to the day before, so today shows a refund with no sales to set it against.
  EXPECT_EQ(today["sales"]["totalAmount"], 0.0);
  EXPECT_EQ(today["refunds"]["refundCount"], 1);
  EXPECT_EQ(today["refunds"]["cashAmount"], 420.0);
  EXPECT_EQ(today["refunds"]["cashAmount"], session()["cashRefunds"]) << "as the drawer counts it";
  platform::set_wall_clock_for_tests({});
}

// An order's tax is one figure, however many methods its tenders and refunds were in.
TEST_F(OrderRefunds, ThePaymentMethodFiguresCountEachOrdersTaxOnce) {
  // Turns on a tax, without which the sums below would compare zero with zero.
  use_fallback_tax();
  const auto tea = [&] { return Json::array({line(p1_, "Tea", 2, 50)}); };
  const std::string refunded = sell(tea(), 105);
  ASSERT_EQ(return_against(refunded, one(p1_, {{"refundMethod", 2}})).status, 201u);
  // The same 105 as the first sale, split into 60 in cash and 45 on the card, so one order appears
  // under two methods.
  Json split_sale{{"items", tea()},
                  {"payments", Json::array({{{"method", 1}, {"amount", 60}}, {{"method", 2}, {"amount", 45}}})}};
  ASSERT_EQ(post_order(split_sale).status, 201u);
  const double tax = get("/api/orders/" + refunded)["taxAmount"].get<double>();
  ASSERT_GT(tax, 0);

  const Json report = get("/api/reports/generate?reportType=payment-method-breakdown&registerId=" + register_);
  double rows_tax = 0;
  for (const Json& row : report["rows"]) rows_tax += row["taxAmount"].get<double>();
  // Two orders of equal tax give 2 * tax. Counting the tax once per payment row would give more,
  // since the first order has a tender and a refund and the second has two tenders.
  EXPECT_DOUBLE_EQ(rows_tax, 2 * tax);
  EXPECT_DOUBLE_EQ(report["totals"]["taxAmount"].get<double>(), 2 * tax);
  EXPECT_DOUBLE_EQ(method_row("Cash")["taxAmount"].get<double>(), 2 * tax) << "both were tendered in cash first";
  EXPECT_EQ(method_row("Credit card")["taxAmount"], 0.0);
  // One of the two teas went back: 50 plus half of the order's tax.
  EXPECT_EQ(method_row("Credit card")["refundAmount"], tax / 2 + 50);
  // The card touched both orders: it refunded the first and paid part of the second.
  EXPECT_EQ(method_row("Credit card")["orderCount"], 2);
}

// Store credit can be asked for by flag or as method 7. Either way it needs a customer on the
// sale, and it raises that customer's balance and not the drawer's refunds.
TEST_F(OrderRefunds, StoreCreditGoesToTheSalesCustomerAndNeedsOne) {
  TestResponse created = send("POST", "/api/customers", Json{{"firstName", "Ayesha"}, {"lastName", "Khan"}}.dump());
  ASSERT_EQ(created.status / 100, 2u) << created.body;
  const std::string customer = json_of(created)["id"];
  const std::string with_customer = sell(shirts_and_scarf(), 1716.6, 1, customer);
  const std::string walk_in = sell(shirts_and_scarf(), 1716.6);

  expect_error(return_against(walk_in, one(shirt_, {{"issueStoreCredit", true}})), 400, "customer_required");
  expect_error(return_against(walk_in, one(shirt_, {{"refundMethod", 7}})), 400, "customer_required");
  EXPECT_EQ(refunded_on(walk_in), 0);

  TestResponse credited = return_against(with_customer, one(shirt_, {{"issueStoreCredit", true}}));
  ASSERT_EQ(credited.status, 201u) << credited.body;
  EXPECT_EQ(json_of(credited)["refundMethod"], 7);
  ASSERT_EQ(return_against(with_customer, {{"amount", 80.5}, {"refundMethod", 7}}).status, 201u);

  Json balance = get("/api/customers/" + customer + "/store-credit");
  // 420 + 80.50 = 500.50, held as 50050 cents.
  EXPECT_EQ(balance["storeCreditCents"], 50050.0);
  // Both entries are credits, so ordering by the balance afterwards puts them in the order they
  // were made: 42000, then 50050.
  auto ledger = rows("SELECT direction, amount_cents, balance_after_cents, reference_type FROM "
                     "store_credit_ledger WHERE customer_id = ?1 ORDER BY balance_after_cents",
                     {customer});
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0]["amountCents"], 42000);
  EXPECT_EQ(ledger[0]["direction"], "credit");
  EXPECT_EQ(ledger[0]["referenceType"], "return");
  EXPECT_EQ(ledger[1]["balanceAfterCents"], 50050);

  // Store credit does not leave the drawer.
  const Json now = session();
  EXPECT_EQ(now["cashRefunds"], 0.0);
  EXPECT_EQ(now["nonCashRefunds"], 500.5);
  // Both sales were paid in cash, so the drawer keeps the full 5000 + 3433.20 = 8433.20.
  EXPECT_EQ(now["expectedCash"], 5000 + 2 * 1716.6);
}

// Voids one sale paid by card and one partly paid in cash, beside a kept sale of 420. That kept
// sale must be all that the sales figures and the unsettled list still show.
TEST_F(OrderRefunds, AVoidReversesTheTendersAndLeavesEverySalesFigure) {
  const std::string kept = sell(Json::array({line(shirt_, "Shirt", 1, 420)}), 420);
  const std::string voided = sell(shirts_and_scarf(), 1716.6, 2);
  ASSERT_EQ(send("POST", "/api/orders/" + voided + "/void?reason=Wrong%20customer", "{}").status, 204u);

  auto tender = rows("SELECT status, reversed_at FROM payments WHERE order_id = ?1 AND amount > 0",
                     {voided});
  ASSERT_EQ(tender.size(), 1u);
  EXPECT_EQ(tender[0]["status"], "reversed");
  EXPECT_TRUE(tender[0]["reversedAt"].is_string());

  Json unsettled = get("/api/payments/reports/unsettled");
  ASSERT_EQ(unsettled.size(), 1u);
  EXPECT_EQ(unsettled[0]["orderId"], kept);
  // The void listed once, by the tender it reversed; both rows are out of every settlement.
  Json reversed = get("/api/payments/reports/reversed-refunded");
  ASSERT_EQ(reversed.size(), 1u);
  EXPECT_EQ(reversed[0]["orderId"], voided);
  EXPECT_EQ(reversed[0]["status"], "reversed");
  EXPECT_EQ(reversed[0]["amount"], 1716.6);
  // The void also writes an opposite row in the tender's own method, so the card's payments add up
  // to zero.
  auto handed_back = rows("SELECT amount, method FROM payments WHERE order_id = ?1 AND amount < 0",
                          {voided});
  ASSERT_EQ(handed_back.size(), 1u);
  EXPECT_EQ(handed_back[0]["amount"], -1716.6);
  EXPECT_EQ(handed_back[0]["method"], 2);

  // A part payment of an open sale went back with it too.
  const std::string part_paid = sell(shirts_and_scarf(), 100);
  ASSERT_EQ(order_row_status(part_paid), 0);
  ASSERT_EQ(send("POST", "/api/orders/" + part_paid + "/void", "{}").status, 204u);
  EXPECT_EQ(rows("SELECT status FROM payments WHERE order_id = ?1 AND amount > 0", {part_paid})[0]["status"],
            "reversed");
  EXPECT_EQ(get("/api/payments/reports/unsettled").size(), 1u);

  EXPECT_EQ(get("/api/reports/sales?registerId=" + register_)["summary"]["totalAmount"], 420.0);
  EXPECT_EQ(get("/api/reports/z-report/" + register_)["sales"]["totalAmount"], 420.0);
  // The breakdown took the card in and handed it back: nothing sold, nothing refunded.
  EXPECT_EQ(method_row("Credit card")["salesAmount"], 0.0);
  EXPECT_EQ(method_row("Credit card")["refundAmount"], 0.0);
  EXPECT_EQ(method_row("Credit card")["netAmount"], 0.0);
  // The drawer took the voided tenders in and handed them back within this shift: the voids come
  // off the sales, and are no refund.
  const Json now = session();
  EXPECT_EQ(now["totalSales"], 420.0);
  // The voided tenders are counted, not the order totals: 1716.60 by card and the 100 paid on the
  // open sale, of which only the 100 was cash.
  EXPECT_EQ(now["totalVoids"], 1716.6 + 100);
  EXPECT_EQ(now["cashVoids"], 100.0);
  EXPECT_EQ(now["totalRefunds"], 0.0);
  // 5000 float + 420 kept sale = 5420; the voided 100 came in and went out again.
  EXPECT_EQ(now["expectedCash"], 5420.0);
}

}  // namespace
}  // namespace pos
