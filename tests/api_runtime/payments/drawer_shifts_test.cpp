// Money taken or handed back in one shift for a sale of another, through the till: a tab and a
// layaway paid in the next shift, a void of an earlier shift's sale, and a sale in the very
// second of a shift change. Each shift counts what its own drawer took and paid out, a closed
// shift reads as it was closed whatever comes later, an honest count closes at 0, and the
// z-report's drawer figures read a shift's window as the shift does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "core/base/time_ids.h"
#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class DrawerShifts : public testing_support::OrderTillTest {
 protected:
  void SetUp() override {
    OrderTillTest::SetUp();
    hold_clock();
    kettle_ = create_product({{"name", "Kettle"}, {"price", 300}, {"initialStock", 100}});
  }


  Json kettle() const { return Json::array({line(kettle_, "Kettle", 1, 300)}); }

  void pay(const std::string& order_id, double amount, int method = 1) {
    TestResponse paid =
        send("POST", "/api/orders/" + order_id + "/payments",
             Json{{"payments", Json::array({{{"method", method}, {"amount", amount}}})}}.dump());
    EXPECT_EQ(paid.status, 200u) << paid.body;
  }
  void void_order(const std::string& order_id) {
    TestResponse voided = send("POST", "/api/orders/" + order_id + "/void?reason=Wrong%20item", "{}");
    EXPECT_EQ(voided.status, 204u) << voided.body;
  }
  Json z_drawer(const std::string& from, const std::string& to) {
    TestResponse report =
        send("GET", "/api/reports/z-report/" + register_ + "?from=" + from + "&to=" + to);
    EXPECT_EQ(report.status, 200u) << report.body;
    return json_of(report)["drawer"];
  }

  std::string kettle_;
};

TEST_F(DrawerShifts, EachTenderCountsInTheShiftThatTookOrPaidItOut) {
  struct Case {
    const char* name;
    std::function<std::string()> first_shift;  // answers the order
    std::function<void(const std::string&)> second_shift;
    double first_cash;   // cash the first shift took
    double second_cash;  // cash the second shift took
    double second_back;  // cash the second shift handed back
  };
  const Case cases[] = {
      {"a tab paid in the next shift", [&] { return sell(kettle(), 0); },
       [&](const std::string& order) { pay(order, 300); }, 0, 300, 0},
      {"a layaway's second payment", [&] { return sell(kettle(), 100); },
       [&](const std::string& order) { pay(order, 200); }, 100, 200, 0},
      {"a void of the last shift's sale", [&] { return sell(kettle(), 300); },
       [&](const std::string& order) { void_order(order); }, 300, 0, 300},
      {"a tab paid over with change", [&] { return sell(kettle(), 50); },
       [&](const std::string& order) { pay(order, 500); }, 50, 250, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = open_shift(1000);
    later();
    const std::string order = c.first_shift();
    later();
    const Json first_closed = close_shift(first, 1000 + c.first_cash);
    EXPECT_EQ(first_closed["cashSales"], c.first_cash);
    EXPECT_EQ(first_closed["variance"], 0.0);
    EXPECT_EQ(listed_shift(first), first_closed);
    later();

    const std::string second = open_shift(500);
    later();
    const Json before = current_shift();
    c.second_shift(order);
    later();
    const Json now = current_shift();
    EXPECT_EQ(now["id"], second);
    // A void hands back against the sales, never as a refund.
    EXPECT_EQ(now["cashSales"].get<double>() - before["cashSales"].get<double>(),
              c.second_cash - c.second_back);
    EXPECT_EQ(now["cashVoids"], c.second_back);
    EXPECT_EQ(now["cashRefunds"], 0.0);
    EXPECT_EQ(now["expectedCash"], 500 + c.second_cash - c.second_back);
    EXPECT_EQ(listed_shift(first), first_closed) << "the closed shift reads as it was closed";

    const Json drawer = z_drawer(now["openedAt"].get<std::string>(), now_iso8601());
    EXPECT_EQ(drawer["cashSales"], now["cashSales"]);
    EXPECT_EQ(drawer["cashVoids"], now["cashVoids"]);
    EXPECT_EQ(drawer["cashRefunds"], now["cashRefunds"]);

    const Json second_closed = close_shift(second, 500 + c.second_cash - c.second_back);
    EXPECT_EQ(second_closed["variance"], 0.0) << "an honest count closes at 0";
    EXPECT_EQ(listed_shift(first), first_closed);
    later();
  }
}

// A voided sale's tender and its reversal each count where the cash moved; the reversal keeps
// what the sale kept, so change handed back at the sale is not handed back twice.
TEST_F(DrawerShifts, AVoidHandsBackWhatTheSaleKept) {
  const std::string shift = open_shift(1000);
  later();
  const std::string overpaid = sell(kettle(), 500);
  const std::string card = sell(kettle(), 300, 2);
  later();
  void_order(overpaid);
  void_order(card);
  void_order(card);  // a second void hands nothing back again
  auto reversals = rows("SELECT p.amount, p.method, p.status, p.created_by, t.id AS tender FROM "
                        "payments p JOIN payments t ON t.id = p.reversal_of_payment_id ORDER BY "
                        "p.rowid");
  ASSERT_EQ(reversals.size(), 2u);
  EXPECT_EQ(reversals[0]["amount"], -300);
  EXPECT_EQ(reversals[0]["method"], 1);
  EXPECT_EQ(reversals[0]["status"], "reversed");
  EXPECT_FALSE(reversals[0]["createdBy"].is_null());
  EXPECT_EQ(reversals[1]["amount"], -300);
  EXPECT_EQ(reversals[1]["method"], 2);

  // Each void takes its sale back off the sales; neither is a refund.
  const Json now = current_shift();
  EXPECT_EQ(now["id"], shift);
  EXPECT_EQ(now["cashSales"], 0.0);
  EXPECT_EQ(now["cashVoids"], 300.0);
  EXPECT_EQ(now["nonCashSales"], 0.0);
  EXPECT_EQ(now["totalVoids"], 600.0);
  EXPECT_EQ(now["totalRefunds"], 0.0);
  EXPECT_EQ(now["expectedCash"], 1000.0);
  // The z-report's drawer reads the same, and so do its sales and refunds.
  TestResponse z = send("GET", "/api/reports/z-report/" + register_);
  ASSERT_EQ(z.status, 200u) << z.body;
  EXPECT_EQ(json_of(z)["drawer"]["cashVoids"], 300.0);
  EXPECT_EQ(json_of(z)["drawer"]["nonCashSales"], 0.0);
  EXPECT_EQ(json_of(z)["refunds"]["refundCount"], 0);
  EXPECT_EQ(json_of(z)["sales"]["totalAmount"], 0.0);
  EXPECT_EQ(json_of(z)["sales"]["voidAmount"], 600.0);
  EXPECT_EQ(close_shift(shift, 1000)["variance"], 0.0);
}

// The clock stands still: a close, the next open and a sale on each side share one second.
TEST_F(DrawerShifts, ASaleInTheSecondOfAShiftChangeCountsInOneShift) {
  const std::string first = open_shift(1000);
  later();
  sell(kettle(), 300);
  const Json first_closed = close_shift(first, 1300);
  const std::string second = open_shift(500);
  EXPECT_EQ(first_closed["closedAt"], current_shift()["openedAt"]);
  sell(kettle(), 300);
  EXPECT_EQ(first_closed["cashSales"], 300.0);
  EXPECT_EQ(first_closed["variance"], 0.0);
  EXPECT_EQ(current_shift()["cashSales"], 300.0);
  EXPECT_EQ(listed_shift(first), first_closed);
  EXPECT_EQ(close_shift(second, 800)["variance"], 0.0);
}

}  // namespace
}  // namespace pos
