// Refunds in the sales reports, rung up and paid back through the till on a held clock: every
// report shows a refund beside the gross sales and its net figures less it, each refund counted
// at the time it was paid back; the payment method report and the z-report agree for any window;
// profit and loss takes the tax out of both sides of the margin and gives back the cost of the
// goods a return put back in stock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/time_ids.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

constexpr int64_t kMinute = 60'000;

class RefundReports : public testing_support::ReportsTillTest {
 protected:
  void SetUp() override {
    ReportsTillTest::SetUp();
    // From a second ahead of the real time, moved on by the test: the owner's token stays good.
    now_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count() +
              1000;
    platform::set_wall_clock_for_tests([this] { return platform::ticks_from_unix_ms(now_ms_.load()); });
    use_fallback_tax();
    open_session();
    lamp_ = create_product({{"name", "Lamp"}, {"price", 500}, {"taxRate", 0}, {"costPrice", 300},
                            {"initialStock", 10}});
    ASSERT_FALSE(lamp_.empty());
  }

  // The till's clock moved on by `ms`; answers the new time.
  int64_t later(int64_t ms) { return now_ms_ += ms; }

  TestResponse return_against(const std::string& order_id, const Json& body) {
    return send("POST", "/api/returns/orders/" + order_id, body.dump());
  }
  static Json returning(const std::string& product_id, double quantity) {
    return Json{{"items", Json::array({{{"productId", product_id}, {"quantity", quantity}}})}};
  }

  // `path` with the window [from, to] as the front end sends it.
  static std::string windowed(const std::string& path, int64_t from, int64_t to) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") +
           "from=" + iso8601_from_unix_ms(from) + "&to=" + iso8601_from_unix_ms(to);
  }

  // The card of `key` in the dashboard's list `list`.
  static Json card(const Json& board, const std::string& list, const std::string& key) {
    for (const Json& entry : board[list]) {
      if (entry.value("key", "") == key) return entry;
    }
    ADD_FAILURE() << "no " << key << " in " << list;
    return Json();
  }
  static Json method_row(const Json& report, const std::string& label) {
    for (const Json& row : report["rows"]) {
      if (row.value("paymentMethod", "") == label) return row;
    }
    return Json();
  }

  std::atomic<int64_t> now_ms_{0};
  std::string lamp_;
};

TEST_F(RefundReports, ASaleRefundedInFullReadsNetZeroInEveryReport) {
  const std::string sold = sell(Json::array({line(lamp_, "Lamp", 1, 500)}), 500);
  ASSERT_FALSE(sold.empty());
  // A voided sale counts in no figure, and what its void hands back is no refund.
  const std::string voided = sell(Json::array({line(lamp_, "Lamp", 2, 500)}), 1000);
  later(kMinute);
  ASSERT_EQ(send("POST", "/api/orders/" + voided + "/void", "{}").status, 204u);
  later(kMinute);
  TestResponse returned = return_against(sold, returning(lamp_, 1));
  ASSERT_EQ(returned.status, 201u) << returned.body;
  later(kMinute);

  const Json summary = get_json("/api/reports/sales")["summary"];
  EXPECT_EQ(summary["orderCount"], 1);
  EXPECT_EQ(summary["grossRevenue"], 500.0);
  EXPECT_EQ(summary["totalAmount"], 500.0);
  EXPECT_EQ(summary["refundAmount"], 500.0);
  EXPECT_EQ(summary["refundCount"], 1);
  EXPECT_EQ(summary["refundTaxAmount"], 0.0);
  EXPECT_EQ(summary["netRevenue"], 0.0);

  const Json profit_loss = get_json("/api/reports/profit-loss");
  EXPECT_EQ(profit_loss, (Json{{"costOfGoodsReturned", 300.0},
                               {"costOfGoodsSold", 300.0},
                               {"expenses", 0},
                               {"grossProfit", 0.0},
                               {"netProfit", 0.0},
                               {"refundsExcludingTax", 500.0},
                               {"revenue", 0.0},
                               {"salesExcludingTax", 500.0}}));

  const Json dashboard = get_json("/api/reports/dashboard");
  EXPECT_EQ(dashboard["sales"], summary);
  EXPECT_EQ(dashboard["profitLoss"], profit_loss);

  const Json board = get_json("/api/reports/executive-dashboard");
  EXPECT_EQ(card(board, "scorecards", "daily-sales")["value"], 0.0);
  EXPECT_EQ(card(board, "scorecards", "refunds")["value"], 500.0);
  EXPECT_EQ(card(board, "scorecards", "gross-margin")["value"], 0.0);
  EXPECT_EQ(card(board, "verticalMetrics", "sales")["value"], 0.0);
  EXPECT_EQ(card(board, "verticalMetrics", "refunds")["value"], 500.0);
  ASSERT_EQ(board["channelPerformance"].size(), 1u) << board["channelPerformance"];
  EXPECT_EQ(board["channelPerformance"][0]["totalSales"], 0.0);
  EXPECT_EQ(board["channelPerformance"][0]["refundAmount"], 500.0);
  EXPECT_EQ(board["channelPerformance"][0]["orderCount"], 1);
  EXPECT_EQ(board["channelPerformance"][0]["averageTicket"], 500.0);
  ASSERT_EQ(board["staffProductivity"].size(), 1u) << board["staffProductivity"];
  EXPECT_EQ(board["staffProductivity"][0]["totalSales"], 0.0);
  EXPECT_EQ(board["staffProductivity"][0]["refundAmount"], 500.0);

  const Json z = get_json("/api/reports/z-report/" + register_);
  EXPECT_EQ(z["sales"]["totalAmount"], 500.0);
  EXPECT_EQ(z["sales"]["refundAmount"], 500.0);
  EXPECT_EQ(z["sales"]["netRevenue"], 0.0);

  const Json document = get_json("/api/reports/generate?reportType=sales-summary");
  EXPECT_EQ(document["totals"]["totalAmount"], 500.0);
  EXPECT_EQ(document["totals"]["refundAmount"], 500.0);
  EXPECT_EQ(document["totals"]["netAmount"], 0.0);

  const Json methods = get_json("/api/reports/generate?reportType=payment-method-breakdown");
  ASSERT_EQ(methods["rows"].size(), 1u) << methods["rows"];
  EXPECT_EQ(method_row(methods, "Cash")["salesAmount"], 500.0);
  EXPECT_EQ(method_row(methods, "Cash")["refundAmount"], 500.0);
  EXPECT_EQ(method_row(methods, "Cash")["netAmount"], 0.0);
}

// Sales at one time and the refund ten minutes on: windows that end between them, start between
// them and hold both read the same in the payment method report and in the z-report.
TEST_F(RefundReports, TheBreakdownAndTheZReportAgreeForAWindowBetweenASaleAndItsRefund) {
  const int64_t opened = later(0) - kMinute;
  const std::string cash = sell(Json::array({line(lamp_, "Lamp", 1, 500)}), 500);
  ASSERT_FALSE(sell(Json::array({line(lamp_, "Lamp", 1, 500)}), 500, 2).empty());
  const int64_t between = later(5 * kMinute);
  later(5 * kMinute);
  ASSERT_EQ(return_against(cash, returning(lamp_, 1)).status, 201u);
  const int64_t closed = later(kMinute);

  struct Window {
    const char* name;
    int64_t from, to;
    double sales, refunds, cash_refunds;
  } windows[] = {
      {"the sales alone", opened, between, 1000, 0, 0},
      {"the refund alone", between, closed, 0, 500, 500},
      {"both", opened, closed, 1000, 500, 500},
  };
  for (const Window& w : windows) {
    const Json z = get_json(windowed("/api/reports/z-report/" + register_, w.from, w.to));
    const Json methods = get_json(windowed(
        "/api/reports/generate?reportType=payment-method-breakdown&registerId=" + register_, w.from,
        w.to));
    const Json& totals = methods["totals"];
    EXPECT_EQ(z["sales"]["totalAmount"], w.sales) << w.name;
    EXPECT_EQ(totals["salesAmount"], w.sales) << w.name;
    EXPECT_EQ(z["refunds"]["totalAmount"], w.refunds) << w.name;
    EXPECT_EQ(z["sales"]["refundAmount"], w.refunds) << w.name;
    EXPECT_EQ(totals["refundAmount"], w.refunds) << w.name;
    EXPECT_EQ(z["sales"]["netRevenue"], w.sales - w.refunds) << w.name;
    EXPECT_EQ(totals["netAmount"], w.sales - w.refunds) << w.name;
    EXPECT_EQ(z["refunds"]["cashAmount"], w.cash_refunds) << w.name;
    const Json cash_row = method_row(methods, "Cash");
    EXPECT_EQ(cash_row.is_object() ? cash_row["refundAmount"] : Json(0.0), w.cash_refunds) << w.name;
  }
}

// The sale of the margin: 1247.50 taxed at 16 % (199.60) and 1052.50 untaxed, 2499.60 in all,
// whose goods cost 1000 and 860.
TEST_F(RefundReports, ProfitAndLossTakesTaxOutOfTheMarginAndGivesBackTheCostOfReturnedGoods) {
  const std::string taxed = create_product({{"name", "Heater"}, {"price", 1247.5}, {"taxRate", 0.16},
                                            {"costPrice", 1000}, {"initialStock", 10}});
  const std::string plain = create_product({{"name", "Rug"}, {"price", 1052.5}, {"taxRate", 0},
                                            {"costPrice", 860}, {"initialStock", 10}});
  const int64_t day_start = later(0) - kMinute;
  const std::string sold = sell(
      Json::array({line(taxed, "Heater", 1, 1247.5), line(plain, "Rug", 1, 1052.5)}), 2499.6);
  ASSERT_FALSE(sold.empty());
  const int64_t day_end = later(10 * kMinute);
  const std::string first_day = windowed("/api/reports/profit-loss", day_start, day_end);

  Json figures = get_json(first_day);
  EXPECT_EQ(figures["salesExcludingTax"], 2300.0);
  EXPECT_EQ(figures["costOfGoodsSold"], 1860.0);
  EXPECT_EQ(figures["grossProfit"], 440.0);

  // The heater comes back the next window: its refund and its tax, its cost back in stock.
  later(kMinute);
  TestResponse returned = return_against(sold, returning(taxed, 1));
  ASSERT_EQ(returned.status, 201u) << returned.body;
  const int64_t next_end = later(kMinute);

  EXPECT_EQ(get_json(first_day), figures) << "the sale's window is as it was";
  EXPECT_EQ(get_json(windowed("/api/reports/profit-loss", day_end + 1, next_end)),
            (Json{{"costOfGoodsReturned", 1000.0},
                  {"costOfGoodsSold", 0.0},
                  {"expenses", 0},
                  {"grossProfit", -247.5},
                  {"netProfit", -247.5},
                  {"refundsExcludingTax", 1247.5},
                  {"revenue", -1247.5},
                  {"salesExcludingTax", -0.0}}));
  figures = get_json(windowed("/api/reports/profit-loss", day_start, next_end));
  EXPECT_EQ(figures["salesExcludingTax"], 2300.0);
  EXPECT_EQ(figures["refundsExcludingTax"], 1247.5);
  EXPECT_EQ(figures["revenue"], 1052.5);
  EXPECT_EQ(figures["costOfGoodsReturned"], 1000.0);
  EXPECT_EQ(figures["grossProfit"], 192.5) << "1052.50 of the rug less its 860";
  const Json summary = get_json(windowed("/api/reports/sales", day_start, next_end))["summary"];
  EXPECT_EQ(summary["refundAmount"], 1447.1);
  EXPECT_EQ(summary["refundTaxAmount"], 199.6);
  EXPECT_EQ(summary["netRevenue"], 1052.5);
  const Json board =
      get_json(windowed("/api/reports/executive-dashboard", day_start, next_end));
  EXPECT_EQ(card(board, "scorecards", "gross-margin")["value"], 192.5);
}

// A refund of an amount alone gives back the sale's tax in proportion, so the margin still
// carries no tax.
TEST_F(RefundReports, AnAmountRefundGivesBackItsShareOfTheSalesTax) {
  const std::string taxed = create_product({{"name", "Heater"}, {"price", 1000}, {"taxRate", 0.16},
                                            {"costPrice", 600}, {"initialStock", 10}});
  const std::string sold = sell(Json::array({line(taxed, "Heater", 1, 1000)}), 1160);
  later(kMinute);
  ASSERT_EQ(return_against(sold, Json{{"amount", 580}}).status, 201u);
  const Json summary = get_json("/api/reports/sales")["summary"];
  EXPECT_EQ(summary["refundAmount"], 580.0);
  EXPECT_EQ(summary["refundTaxAmount"], 80.0);
  const Json figures = get_json("/api/reports/profit-loss");
  EXPECT_EQ(figures["refundsExcludingTax"], 500.0);
  EXPECT_EQ(figures["costOfGoodsReturned"], 0.0) << "no goods came back";
  EXPECT_EQ(figures["grossProfit"], -100.0) << "1000 - 500 of revenue less 600 of cost";
}

}  // namespace
}  // namespace pos
