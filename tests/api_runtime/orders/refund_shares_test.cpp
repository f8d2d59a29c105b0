// What a return refunds and how its refund reads, over the till's API: each unit at its share of
// what the sale took, discounts, coupons and tax shared out, the last unit taking what is left, the
// return stored to the cent; and a refund never read as a tender by the receipt or the sales
// report's payment filter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Holds when the amount is already the double nearest to a whole number of cents. 23.19 passes,
// since 2319 / 100 gives the same double; 23.1884 fails, and so does a sum with binary residue
// such as 0.1 + 0.2.
bool in_cents(double amount) { return std::round(amount * 100) / 100 == amount; }

class RefundShares : public testing_support::OrderTillTest {
 protected:
  void SetUp() override {
    OrderTillTest::SetUp();
    // A fatal failure inside a called helper only leaves that helper, so the wrapper is what stops
    // the setup when no session opens.
    ASSERT_NO_FATAL_FAILURE(open_session());
  }

  // Hands back the raw answer without checking it, because callers expect 201 from some returns
  // and 409 from others. The method is the one the refund is paid in, which may differ from the
  // one the sale was paid in.
  TestResponse return_units(const std::string& order_id, const std::string& product_id,
                            double quantity, int method = 1) {
    return send("POST", "/api/returns/orders/" + order_id,
                Json{{"refundMethod", method},
                     {"items", Json::array({{{"productId", product_id}, {"quantity", quantity}}})}}
                    .dump());
  }
  // Rings up `body` (its lines and money members) paid in full in `method`; the stored order.
  Json sell_paid(Json body, int method = 1) {
    // The order is posted first and paid in a second request, so the payment can use the total the
    // till worked out and no case has to calculate discount or tax for itself.
    TestResponse quoted = post_order(body);
    EXPECT_EQ(quoted.status, 201u) << quoted.body;
    const Json open = json_of(quoted);
    if (!open.is_object()) return Json();
    TestResponse paid = send("POST", "/api/orders/" + open.value("id", "") + "/payments",
                             Json{{"payments", Json::array({{{"method", method},
                                                             {"amount", open["totalAmount"]}}})}}
                                 .dump());
    // Integer division accepts any 2xx status, for example 201 / 100 == 2.
    EXPECT_EQ(paid.status / 100, 2u) << paid.body;
    // Read again after the payment, so callers compare refunds with the stored amounts and not
    // with the answer to the first request.
    return get("/api/orders/" + open.value("id", ""));
  }
  Json get(const std::string& target) {
    TestResponse answer = send("GET", target);
    EXPECT_EQ(answer.status, 200u) << target << " " << answer.body;
    return json_of(answer);
  }
  // The query must bind the order id as ?1 and name its result "total". No row gives -1, which
  // cannot be mistaken for a sum of 0.
  double sum_of(const std::string& sql, const std::string& order_id) {
    std::vector<Json> found = rows(sql, {order_id});
    return found.empty() ? -1 : found[0]["total"].get<double>();
  }
};

// The sales the issue was filed with, and the cents that do not share out evenly.
TEST_F(RefundShares, UnitsReturnedOneByOneRefundExactlyWhatTheSaleTook) {
  // The coupon has to exist before the loop sells with it. Ten percent of 3 x 100 is the 30 that
  // case sends as its discount, leaving 270, or 90 a unit.
  TestResponse promotion = send("POST", "/api/promotions",
                                Json{{"name", "Ten percent"}, {"type", 5}, {"value", 10},
                                     {"couponCode", "SAVE10"}}
                                    .dump());
  ASSERT_EQ(promotion.status / 100, 2u) << promotion.body;
  const std::string mug = create_product({{"name", "Mug"}, {"price", 100}, {"initialStock", 10}});
  const std::string cup = create_product({{"name", "Cup"}, {"price", 19.99}, {"initialStock", 10}});
  const std::string jar = create_product({{"name", "Jar"}, {"price", 50}, {"initialStock", 10}});
  const std::string pot = create_product({{"name", "Pot"}, {"price", 33.33}, {"initialStock", 10}});

  // A case either lists its refunds or leaves them empty and gives the number of units. Listed
  // ones are worked out by hand: 2 x 19.99 at 16 % is 46.3768, so 46.38 and 23.19 a unit; 3 x
  // 33.33 less 0.01 is 99.98, whose third rounds to 33.33, leaving 33.32 for the last unit.
  struct Case {
    const char* name;
    std::string product;
    Json body;
    const char* tax_mode;  // nullptr: the per-line mode
    double rate;
    // One unit at a time; none: the units share what the sale took evenly, to the cent, the
    // last one taking the rest.
    std::vector<double> refunds;
    // Read only when no refunds are listed, which is why the other cases can leave it at 0.
    size_t units;
  } cases[] = {
      {"2 x 100 with 100 off", mug,
       {{"items", Json::array({line(mug, "Mug", 2, 100)})}, {"discountAmount", 100}}, nullptr, 0,
       {50, 50}, 0},
      {"3 x 100 with a 10 % coupon", mug,
       {{"items", Json::array({line(mug, "Mug", 3, 100)})}, {"couponCode", "SAVE10"},
        {"discountAmount", 30}},
       nullptr, 0, {90, 90, 90}, 0},
      {"2 x 19.99 taxed at 16 %", cup, {{"items", Json::array({line(cup, "Cup", 2, 19.99)})}},
       "universal_override", 0.16, {23.19, 23.19}, 0},
      {"3 x 33.33 with 0.01 off: the last unit is a cent short", pot,
       {{"items", Json::array({line(pot, "Pot", 3, 33.33)})}, {"discountAmount", 0.01}}, nullptr,
       0, {33.33, 33.33, 33.32}, 0},
      {"3 x 50 taxed at 17 % with 20 off", jar,
       {{"items", Json::array({line(jar, "Jar", 3, 50)})}, {"discountAmount", 20}},
       "universal_override", 0.17, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tax_mode != nullptr) {
      set_setting("tax.mode", c.tax_mode);
      set_setting("tax.universalRate", std::to_string(c.rate));
    } else {
      // Settings outlive a case, so the mode is written back each time. Without this the pot case
      // would still run under the universal mode the cup case set.
      set_setting("tax.mode", "per_line");
    }
    const Json order = sell_paid(c.body);
    const std::string order_id = order.value("id", "");
    ASSERT_FALSE(order_id.empty());
    const double took = order["totalAmount"].get<double>();
    std::vector<double> refunds = c.refunds;
    if (refunds.empty()) {
      // Every unit but the last takes the rounded even share and the last takes the remainder. A
      // total of 100 over three units would give 33.33, 33.33 and 33.34.
      const double each = std::round(took / static_cast<double>(c.units) * 100) / 100;
      refunds.assign(c.units - 1, each);
      refunds.push_back(std::round((took - each * static_cast<double>(c.units - 1)) * 100) / 100);
    }
    // Each unit is a separate request, so the till has to take the earlier returns into account to
    // give the last unit the right remainder.
    for (size_t unit = 0; unit < refunds.size(); ++unit) {
      TestResponse returned = return_units(order_id, c.product, 1);
      ASSERT_EQ(returned.status, 201u) << returned.body;
      const Json document = json_of(returned);
      EXPECT_EQ(document["totalAmount"], refunds[unit]) << "unit " << unit + 1;
      for (const char* key : {"subtotalAmount", "taxAmount", "totalAmount"}) {
        EXPECT_TRUE(in_cents(document[key].get<double>())) << key << " " << document[key];
      }
    }
    // Refunds are stored as payments with a negative amount, hence the sign change and the filter.
    // The comparison allows a few units of rounding in the last place, because adding cents as
    // doubles can leave residue.
    EXPECT_DOUBLE_EQ(sum_of("SELECT COALESCE(SUM(-amount), 0) AS total FROM payments WHERE order_id "
                            "= ?1 AND amount < 0",
                            order_id),
                     took)
        << "returning everything refunds what was paid";
    EXPECT_DOUBLE_EQ(sum_of("SELECT COALESCE(SUM(tax_amount), 0) AS total FROM returns WHERE "
                            "original_order_id = ?1",
                            order_id),
                     order["taxAmount"].get<double>())
        << "and the tax it was charged";
    // One row for each returned line, with its return's total. The columns are read back under
    // camelCase keys, so line_total becomes lineTotal.
    for (const Json& stored : rows("SELECT r.total_amount AS total, ri.total_amount AS line_total, "
                                   "ri.tax_amount AS line_tax, ri.unit_price AS unit_price FROM "
                                   "returns r JOIN return_items ri ON ri.return_id = r.id WHERE "
                                   "r.original_order_id = ?1",
                                   {order_id})) {
      for (const char* key : {"total", "lineTotal", "lineTax", "unitPrice"}) {
        EXPECT_TRUE(in_cents(stored[key].get<double>())) << key << " " << stored[key];
      }
    }
    // An amount without items asks for money only. Refusing even one cent shows that rounding left
    // nothing refundable.
    TestResponse beyond = send("POST", "/api/returns/orders/" + order_id, Json{{"amount", 0.01}}.dump());
    EXPECT_EQ(beyond.status, 409u) << beyond.body;
  }
}

// Money paid back before the goods came (two 100s of a 270 sale): units that would take more
// than is left are refused, and the sale's last units take the 70 left. Once nothing is left, no
// return pays out again.
TEST_F(RefundShares, TheLastUnitsTakeWhatIsLeftAfterAmountsWerePaidBack) {
  const std::string mug = create_product({{"name", "Mug"}, {"price", 100}, {"initialStock", 10}});
  const Json order = sell_paid(
      Json{{"items", Json::array({line(mug, "Mug", 3, 100)})}, {"discountAmount", 30}});
  const std::string order_id = order.value("id", "");
  ASSERT_EQ(order["totalAmount"], 270.0);
  // These returns name no items, so all three mugs can still come back while only 270 - 200 = 70
  // is left to refund.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(send("POST", "/api/returns/orders/" + order_id, Json{{"amount", 100}}.dump()).status,
              201u);
  }

  // At 90 a unit, two mugs would take 180, more than the 70 left, and a third mug would still be
  // out. The refusal must also leave the units returnable, since the next request returns all
  // three.
  TestResponse two = return_units(order_id, mug, 2);
  EXPECT_EQ(two.status, 409u) << two.body;
  EXPECT_EQ(json_of(two).value("message", ""), "Only 70.00 can still be refunded from this order.");
  TestResponse all = return_units(order_id, mug, 3);
  ASSERT_EQ(all.status, 201u) << all.body;
  EXPECT_EQ(json_of(all)["totalAmount"], 70.0);

  // The same rule at its limit: the only unit is also the last one, but with 0 left the return is
  // refused instead of being stored with a zero refund.
  const Json refunded = sell_paid(Json{{"items", Json::array({line(mug, "Mug", 1, 100)})}});
  const std::string refunded_id = refunded.value("id", "");
  ASSERT_EQ(send("POST", "/api/returns/orders/" + refunded_id, Json{{"amount", 100}}.dump()).status,
            201u);
  TestResponse after = return_units(refunded_id, mug, 1);
  EXPECT_EQ(after.status, 409u) << after.body;
  EXPECT_EQ(json_of(after).value("message", ""), "Only 0.00 can still be refunded from this order.");
}

TEST_F(RefundShares, ACardSaleRefundedInCashStaysACardSale) {
  const std::string mug = create_product({{"name", "Mug"}, {"price", 210}, {"initialStock", 10}});
  const Json card_sale = sell_paid(Json{{"items", Json::array({line(mug, "Mug", 2, 210)})}}, 2);
  const std::string card_id = card_sale.value("id", "");
  // Gives the filter for method 1 a sale it must list, so leaving out the card sale is not just an
  // empty report.
  const Json cash_sale = sell_paid(Json{{"items", Json::array({line(mug, "Mug", 1, 210)})}}, 1);
  const std::string cash_id = cash_sale.value("id", "");
  // Both mugs are refunded in method 1, so the order now holds a payment in method 2 and a refund
  // in method 1.
  TestResponse refunded = return_units(card_id, mug, 2, 1);
  ASSERT_EQ(refunded.status, 201u) << refunded.body;
  EXPECT_EQ(json_of(refunded)["totalAmount"], 420.0);

  // A report without "orders" yields an empty list, which fails the comparisons below. Comparing
  // whole lists also catches an extra or repeated order.
  const auto listed_ids = [&](const std::string& method) {
    std::vector<std::string> ids;
    const Json report = get("/api/reports/sales?paymentMethod=" + method);
    for (const Json& listed : report.value("orders", Json::array())) {
      ids.push_back(listed.value("id", ""));
    }
    return ids;
  };
  // A filter matching any payment row, whatever its sign, would list the card sale here as well.
  EXPECT_EQ(listed_ids("1"), std::vector<std::string>{cash_id}) << "its refund was not a cash tender";
  EXPECT_EQ(listed_ids("2"), std::vector<std::string>{card_id});

  // The receipt reads what was handed over at the sale: no cash, 420 paid.
  const Json receipt = get("/api/orders/" + card_id + "/receipt");
  // Netting the refund against the payment would give 0 here, and counting it as cash would fill
  // in the tendered amount.
  EXPECT_EQ(receipt["amountPaid"], 420.0);
  EXPECT_TRUE(receipt["amountTendered"].is_null());
  EXPECT_EQ(receipt["change"], 0.0);
  EXPECT_EQ(receipt["paymentMethod"], 2.0);
  EXPECT_EQ(receipt["paymentMethodLabel"], "Card");
}

}  // namespace
}  // namespace pos
