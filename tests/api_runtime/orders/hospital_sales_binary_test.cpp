// A hospital till's store keeps no stock tables: its checkout lists its products with no stock,
// and its product sales, a tab paid later and a void go through in the till executable and move
// no stock, where they once failed on the missing stock levels and stored nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

constexpr int kHospital = 7;

class HospitalSales : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(till_.ready());
    const Json context = json_of(till_.send("GET", "/api/terminals/context"));
    register_ = context["registers"][0]["id"].get<std::string>();
    location_ = context["locations"][0]["id"].get<std::string>();
    TestResponse product = till_.send("POST", "/api/products?locationId=" + location_,
                                      Json{{"name", "Dressing kit"}, {"price", 250}}.dump());
    ASSERT_EQ(product.status, 201u) << product.body;
    product_ = json_of(product)["id"].get<std::string>();
    TestResponse opened = till_.send("POST", "/api/registersessions/open",
                                     Json{{"registerId", register_}}.dump());
    ASSERT_EQ(opened.status, 200u) << opened.body;
  }

  Json lines(double quantity) const {
    return Json::array({{{"productId", product_}, {"productName", "Dressing kit"},
                         {"quantity", quantity}, {"unitPrice", 250},
                         {"lineTotal", quantity * 250}}});
  }
  TestResponse sell(const Json& body) {
    return till_.send("POST", "/api/orders?registerId=" + register_, body.dump());
  }
  Json order_row(const std::string& id) {
    Json rows = store_rows(till_, "SELECT status, amount_paid, total_amount FROM orders WHERE id = ?1", {id});
    return rows.size() == 1 ? rows[0] : Json();
  }

  OnboardedTill till_{kHospital};
  std::string register_;
  std::string location_;
  std::string product_;
};

TEST_F(HospitalSales, AProductSaleATabAndAVoidGoThroughWithoutStockTables) {
  ASSERT_TRUE(store_rows(till_, "SELECT name FROM sqlite_master WHERE name = 'inventory_levels'").empty())
      << "a hospital store keeps no stock levels";

  // The checkout lists the product to sell, with no stock to show, found by a search too.
  for (const std::string query : {"", "&search=Dressing", "&search=Dressing%20kit"}) {
    TestResponse listed = till_.send("GET", "/api/products?locationId=" + location_ + query);
    ASSERT_EQ(listed.status, 200u) << listed.body;
    const Json items = json_of(listed)["items"];
    ASSERT_EQ(items.size(), 1u) << query << " " << listed.body;
    EXPECT_EQ(items[0]["id"], product_);
    EXPECT_EQ(items[0]["quantity"], 0);
  }

  TestResponse paid = sell({{"items", lines(2)},
                            {"payments", Json::array({{{"method", 1}, {"amount", 500}}})}});
  ASSERT_EQ(paid.status, 201u) << paid.body;
  const std::string sale = json_of(paid)["id"].get<std::string>();
  EXPECT_EQ(order_row(sale), Json::parse(R"({"status":1,"amountPaid":500,"totalAmount":500})"));

  TestResponse opened = sell({{"items", lines(1)}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"].get<std::string>();
  TestResponse settled = till_.send("POST", "/api/orders/" + tab + "/payments",
                                    Json{{"payments", Json::array({{{"method", 2}, {"amount", 250}}})}}.dump());
  ASSERT_EQ(settled.status, 200u) << settled.body;
  EXPECT_EQ(order_row(tab)["status"], 1);

  TestResponse voided = till_.send("POST", "/api/orders/" + sale + "/void", R"({"reason":"Wrong patient"})");
  ASSERT_LT(voided.status, 300u) << voided.body;
  EXPECT_EQ(order_row(sale)["status"], 2);
}

}  // namespace
}  // namespace pos
