// What a sale costs is worked out by the till, as a cashier without the override keys finds: a
// promotion weighs each line at its real quantity, a discount stored with a tab stands only for
// that same cart, each line is taxed at its product's own rate (or the universal mode's), and a
// tender's status, refund flag and time are the till's. Each way around is refused with its code,
// stores nothing and draws no receipt number; the ordinary sales beside them are paid.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/background_threads.h"
#include "tests/api_runtime/orders/order_change_fixture.h"
#include "tests/support/fake_authority.h"

namespace pos {
namespace {

using testing_support::TestResponse;

constexpr const char* kCashierEmail = "cashier@till.test";
constexpr const char* kLongAgo = "2001-01-01T00:00:00Z";

class SaleFigures : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    OrderChangeTest::SetUp();
    kettle_ = create_product({{"name", "Kettle"}, {"price", 5000}, {"initialStock", 10}});
    chai_ = create_product({{"name", "Chai"}, {"price", 100}, {"initialStock", 50}});
    heater_ = create_product(
        {{"name", "Heater"}, {"price", 1000}, {"taxRate", 0.16}, {"initialStock", 10}});
    for (const Json& promotion :
         {Json{{"name", "Members"}, {"type", 10}, {"value", 20}, {"isActive", true}},
          Json{{"name", "Hundred off"}, {"type", 1}, {"value", 100}, {"minimumSubtotal", 300},
               {"isActive", true}}}) {
      TestResponse created = send("POST", "/api/promotions", promotion.dump());
      ASSERT_LT(created.status, 300u) << created.body;
    }
    TestResponse customer = send("POST", "/api/customers",
                                 Json{{"firstName", "Sana"}, {"phoneNumber", "03001112223"}}.dump());
    ASSERT_LT(customer.status, 300u) << customer.body;
    member_ = json_of(customer)["id"];
    TestResponse cashier = send("POST", "/api/users",
                                Json{{"email", kCashierEmail}, {"role", 3},
                                     {"password", "user-pass-1"}, {"firstName", "Pat"}}
                                    .dump());
    ASSERT_EQ(cashier.status, 201u) << cashier.body;
    ASSERT_NO_FATAL_FAILURE(sign_in(kCashierEmail, "user-pass-1"));
    set_receipt_random_source([this]() -> std::optional<uint32_t> {
      ++receipt_draws_;
      return 7;
    });
  }

  void sign_in(const std::string& email, const std::string& password) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", password}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }
  // The tenant's tax settings, written straight to the store as the settings screen stores them.
  void use_tax_mode(const std::string& mode, const std::string& rate) {
    set_setting("tax.mode", mode);
    set_setting("tax.universalRate", rate);
  }

  static Json taxed(Json line, double rate) {
    line["taxRate"] = rate;
    return line;
  }
  static Json cash(double amount) { return Json::array({{{"method", 1}, {"amount", amount}}}); }

  // An open tab of 3 Chai at 100 with the "Hundred off" promotion's 100 taken off, no tender.
  std::string chai_tab() {
    TestResponse opened = post_order({{"items", Json::array({line(chai_, "Chai", 3, 100)})},
                                      {"discountAmount", 100}});
    EXPECT_EQ(opened.status, 201u) << opened.body;
    EXPECT_EQ(json_of(opened)["status"], 0);
    return json_of(opened).value("id", "");
  }

  struct Snapshot {
    int64_t orders, lines, tenders, draws;
    Json tab;
    std::vector<Json> tab_lines;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const std::string& tab) {
    return {count("orders"), count("order_items"), count("payments"), receipt_draws_.load(),
            order_row(tab), line_rows(tab)};
  }

  std::string kettle_, chai_, heater_, member_;
  std::atomic<int64_t> receipt_draws_{0};
};

TEST_F(SaleFigures, EachWayAroundTheTillsFiguresAsksForItsKeyAndStoresNothing) {
  struct Refusal {
    const char* name;
    const char* key;
    std::function<std::string()> open_tab;  // the order a PUT changes, opened before the check
    std::function<TestResponse(const std::string& tab)> act;
  };
  auto no_tab = [] { return std::string(); };
  const std::vector<Refusal> refusals = {
      {"0.2 of a 5000 kettle with a member's 1000 off", "discount.override", no_tab,
       [&](const std::string&) {
         return post_order({{"items", Json::array({line(kettle_, "Kettle", 0.2, 5000)})},
                            {"customerId", member_}, {"discountAmount", 1000}});
       }},
      {"a tab cut by PUT keeping its old discount", "discount.override",
       [&] { return chai_tab(); },
       [&](const std::string& tab) {
         return send("PUT", "/api/orders/" + tab,
                     Json{{"items", Json::array({line(chai_, "Chai", 1, 100)})}}.dump());
       }},
      {"tax 0 on a 16 % product", "price.override", no_tab,
       [&](const std::string&) {
         return post_order({{"items", Json::array({taxed(line(heater_, "Heater", 1, 1000), 0.16)})},
                            {"tax", 0}, {"payments", cash(1000)}});
       }},
      {"taxRate 0 on a 16 % product", "price.override", no_tab,
       [&](const std::string&) {
         return post_order({{"items", Json::array({taxed(line(heater_, "Heater", 1, 1000), 0)})},
                            {"payments", cash(1000)}});
       }},
      {"PUT with tax 0 in the universal mode", "price.override",
       [&] {
         use_tax_mode("universal_override", "0.16");
         TestResponse opened =
             post_order({{"items", Json::array({line(heater_, "Heater", 1, 1000)})}});
         EXPECT_EQ(json_of(opened)["taxAmount"], 160.0) << opened.body;
         return json_of(opened).value("id", "");
       },
       [&](const std::string& tab) {
         return send("PUT", "/api/orders/" + tab,
                     Json{{"items", Json::array({line(heater_, "Heater", 2, 1000)})}, {"tax", 0}}
                         .dump());
       }},
  };

  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    use_tax_mode("per_product", "0");
    const std::string tab = refusal.open_tab();
    const Snapshot before = snapshot(tab);
    expect_error(refusal.act(tab), 403, "permission_required",
                 std::string(permission_need(refusal.key)));
    EXPECT_TRUE(snapshot(tab) == before) << "something was stored or a receipt number drawn";
  }
}

TEST_F(SaleFigures, TheOrdinarySalesBesideThemArePaid) {
  // A member's 20 % on whole kettles: 2000 off 10000.
  TestResponse kettles = post_order({{"items", Json::array({line(kettle_, "Kettle", 2, 5000)})},
                                     {"customerId", member_}, {"discountAmount", 2000},
                                     {"payments", cash(8000)}});
  ASSERT_EQ(kettles.status, 201u) << kettles.body;
  EXPECT_EQ(json_of(kettles)["status"], 1);
  EXPECT_EQ(json_of(kettles)["discountAmount"], 2000.0);

  // The tab given one more Chai keeps the promotion's 100, which the new cart earns too.
  const std::string tab = chai_tab();
  TestResponse grown = send("PUT", "/api/orders/" + tab,
                            Json{{"items", Json::array({line(chai_, "Chai", 4, 100)})}}.dump());
  ASSERT_EQ(grown.status, 200u) << grown.body;
  EXPECT_EQ(json_of(grown)["totalAmount"], 300.0);
  TestResponse paid = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", cash(300)}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
  // Re-sent as it stands, a tab keeps its discount without a key.
  const std::string standing = chai_tab();
  EXPECT_EQ(send("PUT", "/api/orders/" + standing,
                 Json{{"items", Json::array({line(chai_, "Chai", 3, 100)})}, {"guestCount", 2}}
                     .dump())
                .status,
            200u);

  // Tax at the catalog's rate, paid by a split tender.
  TestResponse heater = post_order(
      {{"items", Json::array({taxed(line(heater_, "Heater", 1, 1000), 0.16)})},
       {"tax", 160},
       {"payments", Json::array({{{"method", 1}, {"amount", 500}}, {{"method", 2}, {"amount", 660}}})}});
  ASSERT_EQ(heater.status, 201u) << heater.body;
  EXPECT_EQ(json_of(heater)["status"], 1);
  EXPECT_EQ(json_of(heater)["taxAmount"], 160.0);
  EXPECT_EQ(json_of(heater)["totalAmount"], 1160.0);

  // In the universal mode a tab changed with the till's own tax.
  use_tax_mode("universal_override", "0.16");
  TestResponse opened = post_order({{"items", Json::array({line(heater_, "Heater", 1, 1000)})}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string universal = json_of(opened)["id"];
  TestResponse changed = send("PUT", "/api/orders/" + universal,
                              Json{{"items", Json::array({line(heater_, "Heater", 2, 1000)})},
                                   {"tax", 320}}
                                  .dump());
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(json_of(changed)["taxAmount"], 320.0);
  EXPECT_EQ(json_of(changed)["totalAmount"], 2320.0);
}

// The screen's promotion answer and the sale's own check agree on a fraction of a unit.
TEST_F(SaleFigures, APromotionWeighsAFractionAtItsRealQuantity) {
  TestResponse answer = send("POST", "/api/promotions/calculate",
                             Json{{"subtotalAmount", 1000},
                                  {"isMember", true},
                                  {"items", Json::array({{{"productId", kettle_},
                                                          {"unitPrice", 5000},
                                                          {"quantity", 0.2}}})}}
                                 .dump());
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(json_of(answer)["discountAmount"], 200.0);
  TestResponse sold = post_order({{"items", Json::array({line(kettle_, "Kettle", 0.2, 5000)})},
                                  {"customerId", member_}, {"discountAmount", 200},
                                  {"payments", cash(800)}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  EXPECT_EQ(json_of(sold)["status"], 1);
}

// Whatever rates and tax the body states, the stored figures and the filed invoice are the till's.
TEST_F(SaleFigures, TheStoredTaxAndTheFiledInvoiceAreTheTills) {
  ASSERT_NO_FATAL_FAILURE(sign_in(testing_support::kTestOwnerEmail,
                                  testing_support::kTestOwnerPassword));
  Json probe{{"items", Json::array({line(chai_, "Chai", 1, 100)})}};
  ASSERT_EQ(post_order(probe).status, 201u);  // the register's settings row exists from here
  testing_support::FakeAuthority authority(env_.root() / "authority");
  run("UPDATE hardware_configs SET fbr_enabled = 1, fbr_pos_id = 'P-1', fbr_local_base_url = ?1 "
      "WHERE register_id = ?2",
      {authority.origin(), register_});
  ASSERT_NO_FATAL_FAILURE(sign_in(kCashierEmail, "user-pass-1"));

  // A rate above the catalog's and a tax above it are not what is stored either.
  TestResponse sold = post_order(
      {{"items", Json::array({taxed(line(heater_, "Heater", 1, 1000), 0.2)})},
       {"taxAmount", 200},
       {"payments", cash(1201)}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string id = json_of(sold)["id"];
  EXPECT_EQ(json_of(sold)["status"], 1);
  EXPECT_EQ(order_row(id)["taxAmount"], 160);
  EXPECT_EQ(line_rows(id)[0]["taxRate"], 0.16);

  shutdown_background_threads(std::chrono::seconds(5));
  std::vector<Json> invoices = rows("SELECT tax_amount FROM fbr_invoices WHERE order_id = ?1", {id});
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_DOUBLE_EQ(invoices[0]["taxAmount"].get<double>(), 160);
  std::vector<testing_support::StubRequest> posts = authority.posts();
  ASSERT_EQ(posts.size(), 1u);
  Json filed = Json::parse(posts[0].body, nullptr, false);
  EXPECT_EQ(filed["TotalTaxCharged"], 160.0) << posts[0].body;
  EXPECT_EQ(filed["Items"][0]["TaxRate"], 16.0) << posts[0].body;
  EXPECT_EQ(filed["Items"][0]["TaxCharged"], 160.0) << posts[0].body;
}

// Whatever total a body states, a sale never comes to more than its own lines, tax, discount and
// charges: a higher total, or a subtotal above the lines that would carry it up, is the till's, for
// a new sale and for a tab changed by PUT alike; a total below them takes money off and asks for
// the discount key. A cashier signs in; every sale is 1 Heater at 1000, taxed 16 %.
TEST_F(SaleFigures, ATotalIsNeverAboveTheTillsFigures) {
  struct TotalCase {
    const char* name;
    const char* mode;  // tax.mode, at a universal rate of 0.16
    Json sent;         // the body's amount members
    bool refused;      // 403 for the POST and for the PUT
    double total = 0;  // stored and answered
    double subtotal = 1000;
  };
  const TotalCase cases[] = {
      {"no total is the till's", "per_product", Json::object(), false, 1160},
      {"the till's own total", "per_product", {{"totalAmount", 1160}}, false, 1160},
      {"a total above the till's gives way to the till's", "per_product", {{"totalAmount", 1500}},
       false, 1160},
      {"so does a `total` member sent as text", "per_product", {{"total", "1500"}}, false, 1160},
      {"a tax above the till's carries no total up", "per_product",
       {{"taxAmount", 200}, {"totalAmount", 1200}}, false, 1160},
      {"nor does a subtotal above the lines", "per_product", {{"subtotalAmount", 5000}}, false,
       1160},
      {"nor that subtotal with a total to match", "per_product",
       {{"subtotal", 5000}, {"totalAmount", 5800}}, false, 1160},
      {"noise above the till's cent is the till's cent", "per_product", {{"totalAmount", 1160.004}},
       false, 1160},
      {"a cent below, as the front end may round, stands", "per_product",
       {{"totalAmount", 1159.99}}, false, 1159.99},
      {"a total below the till's beyond the promotion's 100 asks for the discount key",
       "per_product", {{"totalAmount", 1000}}, true},
      {"a universal mode's total is the till's", "universal_override", {{"totalAmount", 1500}},
       false, 1160},
  };
  auto heater_sale = [&](const Json& sent) {
    Json body = sent;
    body["items"] = Json::array({taxed(line(heater_, "Heater", 1, 1000), 0.16)});
    return body;
  };
  for (const TotalCase& c : cases) {
    SCOPED_TRACE(c.name);
    use_tax_mode(c.mode, "0.16");
    const size_t orders_before = rows("SELECT id FROM orders").size();
    TestResponse sold = post_order(heater_sale(c.sent));
    TestResponse opened = post_order(heater_sale(Json::object()));
    ASSERT_EQ(opened.status, 201u) << opened.body;
    const std::string tab = json_of(opened)["id"];
    TestResponse changed = send("PUT", "/api/orders/" + tab, heater_sale(c.sent).dump());
    if (c.refused) {
      expect_error(sold, 403, "permission_required");
      expect_error(changed, 403, "permission_required");
      EXPECT_EQ(rows("SELECT id FROM orders").size(), orders_before + 1);
      EXPECT_EQ(order_row(tab)["totalAmount"], 1160);
      continue;
    }
    ASSERT_EQ(sold.status, 201u) << sold.body;
    ASSERT_EQ(changed.status, 200u) << changed.body;
    for (const TestResponse* answer : {&sold, &changed}) {
      const Json order = json_of(*answer);
      EXPECT_EQ(order["totalAmount"], c.total);
      EXPECT_EQ(order["subtotalAmount"], c.subtotal);
      EXPECT_EQ(order_row(order["id"])["totalAmount"], c.total);
      EXPECT_EQ(order_row(order["id"])["subtotalAmount"], c.subtotal);
    }
  }

  // The customer pays the till's total: cash handed over for the body's higher one comes back as
  // change, and a card for it is more than is owed.
  use_tax_mode("per_product", "0");
  Json overstated = heater_sale({{"totalAmount", 1500}});
  overstated["payments"] = cash(1500);
  TestResponse paid = post_order(overstated);
  ASSERT_EQ(paid.status, 201u) << paid.body;
  EXPECT_EQ(json_of(paid)["status"], 1);
  EXPECT_EQ(json_of(paid)["amountPaid"], 1160);
  EXPECT_EQ(json_of(paid)["payments"][0]["changeAmount"], 340);
  overstated["payments"] = Json::array({{{"method", 2}, {"amount", 1500}}});
  expect_error(post_order(overstated), 400, "tenders_exceed_due");
}

// A tender's status, refund flag and time come from the till on every way a tender enters.
TEST_F(SaleFigures, TenderRowsKeepOnlyWhatTheTillSets) {
  const Json stated = {{"isRefunded", true}, {"createdAt", kLongAgo}, {"status", "refunded"},
                       {"refundedAmount", 50}};
  auto tender = [&](int method, double amount) {
    Json sent = stated;
    sent["method"] = method;
    sent["amount"] = amount;
    return sent;
  };
  TestResponse sold = post_order({{"items", Json::array({line(chai_, "Chai", 2, 100)})},
                                  {"payments", Json::array({tender(1, 150), tender(2, 50)})}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const Json answered = json_of(sold);
  EXPECT_EQ(answered["status"], 1);
  for (const Json& shown : answered["payments"]) {
    EXPECT_EQ(shown["isRefunded"], false);
    EXPECT_EQ(shown["status"], "captured");
    EXPECT_NE(shown["createdAt"], kLongAgo);
  }

  const std::string tab = chai_tab();
  EXPECT_EQ(send("PUT", "/api/orders/" + tab,
                 Json{{"items", Json::array({line(chai_, "Chai", 3, 100)})},
                      {"payments", Json::array({tender(1, 200)})}}
                     .dump())
                .status,
            200u);
  TestResponse paid = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", Json::array({tender(1, 200)})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);

  std::vector<Json> stored =
      rows("SELECT order_id, status, is_refunded, refunded_amount, created_at FROM payments");
  ASSERT_EQ(stored.size(), 3u);
  for (const Json& row : stored) {
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["status"], "captured");
    EXPECT_EQ(row["isRefunded"], 0);
    EXPECT_EQ(row["refundedAmount"], 0);
    EXPECT_NE(row["createdAt"], kLongAgo);
  }
}

}  // namespace
}  // namespace pos
