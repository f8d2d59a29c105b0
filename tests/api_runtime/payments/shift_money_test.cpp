// Two shifts of one register, the first closed between them, with every way money moves through
// the till: a sale paid over with change, one paid cash and card, a tab, a layaway, a void in the
// shift of its sale and one in the next, a tab and a layaway paid in the next shift, a return.
// Each shift's expected cash, the z-report of each window, the payment breakdown, the sales
// summary, profit and loss, both accounting files and the receipts agree to the cent with what
// was sold, paid, refunded and voided; a movement with no session open is refused and stores
// nothing; a blind cashier reads no cash amount while the shift is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/time_ids.h"
#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

constexpr const char* kCashierEmail = "cashier@till.test";
constexpr const char* kCashierPassword = "user-pass-1";

class ShiftMoney : public testing_support::OrderTillTest {
 protected:
  void SetUp() override {
    OrderTillTest::SetUp();
    hold_clock();
    kettle_ = create_product({{"name", "Kettle"}, {"price", 300}, {"initialStock", 100}});
    cup_ = create_product({{"name", "Cup"}, {"price", 50}, {"initialStock", 100}});
  }

  std::string now() const { return now_iso8601(); }

  Json kettles(int count) const { return Json::array({line(kettle_, "Kettle", count, 300)}); }

  std::string sell_with(const Json& lines, const Json& tenders) {
    Json body{{"items", lines}};
    if (!tenders.empty()) body["payments"] = tenders;
    TestResponse sold = post_order(body);
    EXPECT_EQ(sold.status, 201u) << sold.body;
    return json_of(sold).value("id", "");
  }
  static Json cash(double amount) { return Json{{"method", 1}, {"amount", amount}}; }
  static Json card(double amount) { return Json{{"method", 2}, {"amount", amount}}; }

  TestResponse pay(const std::string& order_id, const Json& tender) {
    return send("POST", "/api/orders/" + order_id + "/payments",
                Json{{"payments", Json::array({tender})}}.dump());
  }
  TestResponse void_order(const std::string& order_id) {
    return send("POST", "/api/orders/" + order_id + "/void?reason=Wrong%20item", "{}");
  }
  TestResponse return_kettle(const std::string& order_id) {
    return send("POST", "/api/returns/orders/" + order_id,
                Json{{"reason", "Faulty"},
                     {"refundMethod", 1},
                     {"items", Json::array({{{"productId", kettle_}, {"quantity", 1}}})}}
                    .dump());
  }
  Json get(const std::string& target) {
    TestResponse answer = send("GET", target);
    EXPECT_EQ(answer.status, 200u) << target << " " << answer.body;
    return json_of(answer);
  }
  static std::string window(const std::string& from, const std::string& to) {
    return "from=" + from + "&to=" + to;
  }
  Json z_report(const std::string& from, const std::string& to) {
    return get("/api/reports/z-report/" + register_ + "?" + window(from, to));
  }
  // The payment breakdown's rows by method label.
  std::map<std::string, Json> breakdown(const std::string& from, const std::string& to) {
    Json report = get("/api/reports/generate?reportType=payment-method-breakdown&" + window(from, to));
    std::map<std::string, Json> rows;
    for (const Json& row : report["rows"]) rows[row.value("paymentMethod", "")] = row;
    return rows;
  }
  // The sum of a column of a CSV or tab-separated file, its cells unquoted.
  static double column_sum(const std::string& text, char separator, size_t column,
                           const std::string& only_rows_starting = {}) {
    std::istringstream lines(text);
    std::string row;
    double sum = 0;
    std::getline(lines, row);  // the header
    while (std::getline(lines, row)) {
      if (!only_rows_starting.empty() && row.rfind(only_rows_starting, 0) != 0) continue;
      std::vector<std::string> cells;
      std::string cell;
      std::istringstream fields(row);
      while (std::getline(fields, cell, separator)) cells.push_back(cell);
      if (cells.size() <= column) continue;
      std::string value = cells[column];
      for (char drop : {'"', '\''}) value.erase(std::remove(value.begin(), value.end(), drop), value.end());
      sum += std::stod(value);
    }
    return sum;
  }
  size_t payment_rows() { return static_cast<size_t>(count("payments")); }
  int64_t order_status(const std::string& order_id) {
    auto found = rows("SELECT status FROM orders WHERE id = ?1", {order_id});
    return found.empty() ? -1 : found[0]["status"].get<int64_t>();
  }

  void add_cashier() {
    TestResponse created = send("POST", "/api/users",
                                Json{{"email", kCashierEmail}, {"role", 3},
                                     {"password", kCashierPassword}, {"firstName", "Pat"}}
                                    .dump());
    ASSERT_EQ(created.status, 201u) << created.body;
  }
  void sign_in(const std::string& email, const std::string& password) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", password}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }
  void sign_in_owner() {
    sign_in(testing_support::kTestOwnerEmail, testing_support::kTestOwnerPassword);
  }

  // Every number of `value` under a member named like money, with the path it sits at.
  static void money_members(const Json& value, const std::string& path,
                            std::vector<std::string>& found) {
    static const char* kMoney[] = {"amount",      "amountPaid",   "changeAmount", "amountTendered",
                                   "change",      "expectedCash", "variance",     "cashSales",
                                   "cashRefunds", "totalSales",   "totalRefunds", "nonCashSales",
                                   "nonCashRefunds", "cashVoids", "totalVoids"};
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        for (const char* key : kMoney) {
          if (it.key() == key && it.value().is_number()) found.push_back(path + "." + it.key());
        }
        money_members(it.value(), path + "." + it.key(), found);
      }
    } else if (value.is_array()) {
      for (size_t i = 0; i < value.size(); ++i) {
        money_members(value[i], path + "[" + std::to_string(i) + "]", found);
      }
    }
  }

  std::string kettle_;
  std::string cup_;
};

TEST_F(ShiftMoney, EveryReportAgreesWithWhatTheTwoShiftsTookPaidBackAndVoided) {
  ASSERT_NO_FATAL_FAILURE(add_cashier());

  // The first shift: 1000 float.
  const std::string first = open_shift(1000);
  const std::string first_from = now();
  later();
  const std::string change = sell_with(kettles(1), Json::array({cash(500)}));  // 200 back as change
  const std::string split = sell_with(kettles(2), Json::array({cash(400), card(200)}));
  const std::string tab = sell_with(kettles(1), Json::array());
  const std::string layaway = sell_with(kettles(2), Json::array({cash(100)}));
  const std::string mistake = sell_with(kettles(1), Json::array({cash(300)}));
  later();
  ASSERT_EQ(void_order(mistake).status, 204u);
  later();
  // Cash kept: 300 + 400 + 100 + 300, less the 300 voided.
  const Json first_open = current_shift();
  EXPECT_EQ(first_open["cashSales"], 800.0);
  EXPECT_EQ(first_open["totalSales"], 1000.0);
  EXPECT_EQ(first_open["totalVoids"], 300.0);
  EXPECT_EQ(first_open["totalRefunds"], 0.0) << "a void is not a refund";
  EXPECT_EQ(first_open["expectedCash"], 1800.0);
  const Json first_closed = close_shift(first, 1800);
  EXPECT_EQ(first_closed["variance"], 0.0);
  const std::string first_to = first_closed["closedAt"];
  const Json first_z = z_report(first_from, first_to);
  later();

  // Between the shifts nothing moves money, and nothing is stored.
  const size_t rows_before = payment_rows();
  const int64_t returns_before = count("returns");
  for (const TestResponse& refused :
       {pay(tab, cash(300)), void_order(split), return_kettle(split),
        // Down to two cups, the layaway's deposit would pay it: the update would complete a sale.
        send("PUT", "/api/orders/" + layaway,
             Json{{"items", Json::array({line(cup_, "Cup", 2, 50)})}}.dump()),
        post_order(Json{{"items", kettles(1)}, {"payments", Json::array({cash(300)})}})}) {
    EXPECT_EQ(refused.status, 409u) << refused.body;
    EXPECT_EQ(json_of(refused).value("error", ""), "register_session_required") << refused.body;
    EXPECT_EQ(json_of(refused).value("message", ""), "Open a register session before taking orders.");
  }
  EXPECT_EQ(payment_rows(), rows_before);
  EXPECT_EQ(count("returns"), returns_before);
  EXPECT_EQ(order_status(split), 1);
  EXPECT_EQ(order_status(layaway), 0);
  EXPECT_EQ(rows("SELECT total_amount FROM orders WHERE id = ?1", {layaway})[0]["totalAmount"], 600);

  // The second shift: 500 float. The tab is paid, the layaway finished by card, the split sale
  // returned in part and the first shift's change sale voided.
  const std::string second = open_shift(500);
  const std::string second_from = now();
  later();
  ASSERT_EQ(pay(tab, cash(300)).status, 200u);
  ASSERT_EQ(pay(layaway, card(500)).status, 200u);
  ASSERT_EQ(return_kettle(split).status, 201u);
  ASSERT_EQ(void_order(change).status, 204u);
  later();

  // A blind cashier reads the open shift: methods, never amounts.
  ASSERT_NO_FATAL_FAILURE(sign_in(kCashierEmail, kCashierPassword));
  std::vector<std::string> shown;
  money_members(get("/api/registersessions/current?registerId=" + register_), "current", shown);
  for (const std::string& list : {"/api/orders/register/" + register_,
                                  "/api/orders/register/" + register_ + "/summary",
                                  "/api/orders/register/" + register_ + "/open"}) {
    const Json orders = get(list);
    for (const Json& order : orders) money_members(order["payments"], list + " payments", shown);
  }
  for (const std::string& order : {change, split, tab, layaway}) {
    const Json view = get("/api/orders/" + order);
    ASSERT_FALSE(view["payments"].empty());
    EXPECT_TRUE(view["payments"][0]["method"].is_number());
    money_members(view["payments"], "order " + order, shown);
    const Json receipt = get("/api/orders/" + order + "/receipt");
    money_members(receipt["payments"], "receipt " + order, shown);
    for (const char* key : {"amountTendered", "change"}) {
      if (receipt[key].is_number()) shown.push_back("receipt " + order + " " + key);
    }
    EXPECT_EQ(send("GET", "/api/orders/" + order + "/receipt.escpos").status, 403u);
  }
  EXPECT_TRUE(shown.empty()) << shown.front();
  ASSERT_NO_FATAL_FAILURE(sign_in_owner());

  // The second shift's drawer: 300 taken for the tab, 300 voided of the first shift's sale and
  // 300 refunded, all in cash; the layaway's 500 by card.
  const Json second_open = current_shift();
  EXPECT_EQ(second_open["cashSales"], 0.0);
  EXPECT_EQ(second_open["nonCashSales"], 500.0);
  EXPECT_EQ(second_open["totalSales"], 500.0);
  EXPECT_EQ(second_open["cashVoids"], 300.0);
  EXPECT_EQ(second_open["cashRefunds"], 300.0);
  EXPECT_EQ(second_open["totalRefunds"], 300.0);
  EXPECT_EQ(second_open["expectedCash"], 200.0);
  EXPECT_EQ(listed_shift(first), first_closed) << "the closed shift reads as it was closed";
  const Json second_closed = close_shift(second, 200);
  EXPECT_EQ(second_closed["variance"], 0.0);
  const std::string second_to = second_closed["closedAt"];

  // The z-report of each window is its shift's drawer, and the first never changes.
  EXPECT_EQ(z_report(first_from, first_to), first_z);
  for (const auto& [z, shift] : {std::pair{first_z, first_closed},
                                 std::pair{z_report(second_from, second_to), second_closed}}) {
    EXPECT_EQ(z["drawer"]["cashSales"], shift["cashSales"]);
    EXPECT_EQ(z["drawer"]["totalSales"], shift["totalSales"]);
    EXPECT_EQ(z["drawer"]["totalRefunds"], shift["totalRefunds"]);
    EXPECT_EQ(z["sales"]["totalAmount"], shift["totalSales"]);
    EXPECT_EQ(z["sales"]["voidAmount"], shift["totalVoids"]);
    EXPECT_EQ(z["refunds"]["totalAmount"], shift["totalRefunds"]);
    EXPECT_EQ(z["sales"]["netRevenue"],
              shift["totalSales"].get<double>() - shift["totalRefunds"].get<double>());
  }

  // The day: 1500 sold (the split sale, the tab and the layaway), 300 refunded.
  const std::string day = window(first_from, second_to);
  const Json sales = get("/api/reports/sales?" + day)["summary"];
  EXPECT_EQ(sales["totalAmount"], 1500.0);
  EXPECT_EQ(sales["refundAmount"], 300.0);
  EXPECT_EQ(sales["netRevenue"], 1200.0);
  EXPECT_EQ(get("/api/reports/profit-loss?" + day)["revenue"], 1200.0);
  const Json whole_z = z_report(first_from, second_to);
  EXPECT_EQ(whole_z["sales"]["netRevenue"], 1200.0);

  // The breakdown: what each tender kept, the deposit in, the change out, a void off the sales.
  std::map<std::string, Json> methods = breakdown(first_from, second_to);
  EXPECT_EQ(methods["Cash"]["salesAmount"], 800.0);  // 300 + 400 + 100 + 300 − 300 + 300 − 300
  EXPECT_EQ(methods["Cash"]["refundAmount"], 300.0);
  EXPECT_EQ(methods["Cash"]["netAmount"], 500.0);
  EXPECT_EQ(methods["Credit card"]["salesAmount"], 700.0);
  EXPECT_EQ(methods["Credit card"]["netAmount"], 700.0);

  // The books: the sales at their time, the refund as a credit at its own.
  TestResponse ledger = send("GET", "/api/reports/export/general-ledger.csv?" + day);
  ASSERT_EQ(ledger.status, 200u) << ledger.body;
  EXPECT_DOUBLE_EQ(column_sum(ledger.body, ',', 3), 1200.0) << ledger.body;
  TestResponse iif = send("GET", "/api/reports/export/quickbooks.iif?" + day);
  ASSERT_EQ(iif.status, 200u) << iif.body;
  EXPECT_DOUBLE_EQ(column_sum(iif.body, '\t', 5, "TRNS\t"), 1200.0) << iif.body;
  EXPECT_NE(iif.body.find("TRNS\tCREDIT MEMO\t"), std::string::npos) << iif.body;
  const Json products =
      get("/api/reports/generate?reportType=product-sales&" + day)["rows"];
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0]["quantity"], 4.0);
  EXPECT_EQ(products[0]["totalAmount"], 1200.0);
  const Json customers = get("/api/reports/generate?reportType=customer-party&" + day)["rows"];
  ASSERT_EQ(customers.size(), 1u);
  EXPECT_EQ(customers[0]["totalAmount"], 1200.0);
  EXPECT_EQ(customers[0]["orderCount"], 3);

  // The receipts: every tender named, a void read as one, each void listed once.
  EXPECT_EQ(get("/api/orders/" + split + "/receipt")["paymentMethodLabel"], "Cash + Card");
  EXPECT_EQ(get("/api/orders/" + split + "/receipt")["amountTendered"], 600.0);
  TestResponse voided = send("GET", "/api/orders/" + change + "/receipt.escpos");
  ASSERT_EQ(voided.status, 200u) << voided.body;
  EXPECT_NE(voided.body.find("Void Cash"), std::string::npos) << voided.body;
  EXPECT_EQ(voided.body.find("Refund"), std::string::npos) << voided.body;
  std::map<std::string, int> listed_voids;
  for (const Json& row : get("/api/payments/reports/reversed-refunded?limit=-1")) {
    listed_voids[row.value("orderId", "")] += 1;
  }
  EXPECT_EQ(listed_voids[change], 1);
  EXPECT_EQ(listed_voids[mistake], 1);
}

// One drawer, one shift counting it: a second open of the register is refused with who holds it,
// while another register opens its own.
TEST_F(ShiftMoney, ARegisterHoldsOneOpenSessionAtATime) {
  run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
      "('register-two', ?1, ?2, 'Till two', 0, 0)",
      {tenant_id_, location_});
  const std::string held = open_shift(100);
  TestResponse again = send("POST", "/api/registersessions/open",
                            Json{{"registerId", register_}, {"openingFloat", 50}}.dump());
  EXPECT_EQ(again.status, 409u) << again.body;
  EXPECT_EQ(json_of(again).value("error", ""), "register_session_already_open");
  EXPECT_NE(json_of(again).value("message", "").find("already has an open session, held by "),
            std::string::npos)
      << again.body;
  EXPECT_EQ(rows("SELECT id FROM register_sessions WHERE status = 1").size(), 1u);
  EXPECT_EQ(current_shift()["id"], held);
  TestResponse other = send("POST", "/api/registersessions/open",
                            Json{{"registerId", "register-two"}, {"openingFloat", 50}}.dump());
  EXPECT_EQ(other.status, 200u) << other.body;
  close_shift(held, 100);
  EXPECT_EQ(send("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump()).status,
            200u);
}

// A movement for another register's order counts in the drawer that moved it: a sale of
// register two is paid, refunded and voided at this till, whose own session counts them.
TEST_F(ShiftMoney, MoneyCountsInTheDrawerThatMovedIt) {
  // A second till of the branch, as the branch's register list names it.
  run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
      "('register-two', ?1, ?2, 'Till two', 0, 0)",
      {tenant_id_, location_});
  const std::string own = open_shift(0);
  ASSERT_EQ(send("POST", "/api/registersessions/open",
                 Json{{"registerId", "register-two"}, {"openingFloat", 0}}.dump())
                .status,
            200u);
  TestResponse sold = send("POST", "/api/orders?registerId=register-two",
                           Json{{"items", kettles(2)}}.dump());
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order = json_of(sold)["id"];
  later();
  ASSERT_EQ(send("POST", "/api/orders/" + order + "/payments?registerId=" + register_,
                 Json{{"payments", Json::array({cash(600)})}}.dump())
                .status,
            200u);
  ASSERT_EQ(send("POST", "/api/returns/orders/" + order + "?registerId=" + register_,
                 Json{{"reason", "Faulty"},
                      {"refundMethod", 1},
                      {"items", Json::array({{{"productId", kettle_}, {"quantity", 1}}})}}
                     .dump())
                .status,
            201u);
  later();
  const Json here = current_shift();
  EXPECT_EQ(here["id"], own);
  EXPECT_EQ(here["cashSales"], 600.0);
  EXPECT_EQ(here["cashRefunds"], 300.0);
  EXPECT_EQ(here["expectedCash"], 300.0);
  const Json there = get("/api/registersessions/current?registerId=register-two");
  EXPECT_EQ(there["cashSales"], 0.0);
  EXPECT_EQ(there["expectedCash"], 0.0);
  const Json z = get("/api/reports/z-report/register-two");
  EXPECT_EQ(z["drawer"]["totalSales"], 0.0);
  EXPECT_EQ(z["refunds"]["totalAmount"], 0.0);
}

}  // namespace
}  // namespace pos
