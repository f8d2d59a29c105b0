// Every amount that moves value has its sign: a negative, zero, "NaN" or 1e308 amount sent to a
// route that issues, charges, pays, settles, converts, discounts or moves stock is refused with
// 400 or 409 and changes no balance, session count, stock level or invoice, in the till
// executable of each industry that serves the route.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::json_of;
using testing_support::OnboardedTill;
using testing_support::store_rows;
using testing_support::TestResponse;

// The list mixes JSON numbers with text, because the routes also read amounts sent as strings: the
// invoice test pays "600" and gets 200. So "NaN" and "-1e9" must be refused after parsing, not
// merely for being text. 1e308 is still a finite double, so a check for infinity alone would let
// it through.
const Json kBadAmounts[] = {-500, 0, "NaN", 1e308, "-1e9"};

// One route with one field under test. The body function wraps the bad amount in a request whose
// other fields are filled in, so that the refusal can be put down to that amount.
struct AmountRoute {
  std::string target;
  std::function<Json(const Json& amount)> body;
  bool zero_allowed = false;  // a value that may be nothing ("0 or above")
};

// Each bad amount on each route: 400 or 409, and `stored` reads the same before and after.
void expect_refused(const OnboardedTill& till, const std::vector<AmountRoute>& routes,
                    const std::function<Json()>& stored) {
  for (const AmountRoute& route : routes) {
    for (const Json& amount : kBadAmounts) {
      // Skips just the numeric 0 of the list. The two text entries never compare equal to a
      // number, so they are sent to these routes as well.
      if (route.zero_allowed && amount == 0) continue;
      const std::string body = route.body(amount).dump();
      // The snapshot is taken anew for each request, so a change is reported against the request
      // that made it and does not fail the ones after it.
      const Json before = stored();
      TestResponse answer = till.send("POST", route.target, body);
      // Both statuses count because some refusals depend on what is stored: a promotion value of
      // 150 is a 400 by itself, while taking 7 units is a 409 because just 6 are there.
      EXPECT_TRUE(answer.status == 400u || answer.status == 409u)
          << route.target << " " << body << " answered " << answer.status << " " << answer.body;
      EXPECT_EQ(stored(), before) << route.target << " " << body;
    }
  }
}

// A failed request is recorded but does not stop the test, and an answer without an id gives an
// empty string. Tests that build paths from the id assert that it is not empty, otherwise a
// refusal could come from a broken path instead of the amount.
std::string id_of(const TestResponse& answer) {
  EXPECT_LT(answer.status, 300u) << answer.body;
  return json_of(answer).value("id", std::string());
}

// Sets up a real location, a product with 6 units and a settlement batch, sends the bad amounts to
// each route, then checks the edges of what is accepted. The order matters: the stock checks at
// the end count on the 6 units having survived all the refused adjustments and transfers.
TEST(SignedAmounts, RetailGiftCardsRatesPromotionsSettlementsAndStock) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  const std::string location =
      json_of(till.send("GET", "/api/terminals/context"))["locations"][0].value("id", "");
  const std::string product =
      id_of(till.send("POST", "/api/products?locationId=" + location,
                      R"({"name":"Tea","price":50,"initialStock":6})"));
  // The close route needs an existing batch, so that it is the settled amount that gets refused.
  const std::string batch = id_of(till.send("POST", "/api/payments/settlements", "{}"));
  ASSERT_FALSE(product.empty());
  ASSERT_FALSE(batch.empty());

  // The gift card appears twice because its amount can arrive under two names, and each must be
  // checked. Zero is left out for the promotion value, the minimum subtotal and the settled
  // amount, where it is a valid entry. The lambdas that capture by reference use the ids above,
  // which live as long as this list.
  const std::vector<AmountRoute> routes = {
      {"/api/gift-cards", [](const Json& v) { return Json{{"amount", v}}; }},
      {"/api/gift-cards", [](const Json& v) { return Json{{"initialBalance", v}}; }},
      {"/api/fxrates", [](const Json& v) { return Json{{"from", "USD"}, {"rate", v}}; }},
      {"/api/promotions", [](const Json& v) { return Json{{"type", 1}, {"value", v}}; }, true},
      {"/api/promotions",
       [](const Json& v) { return Json{{"type", 2}, {"minimumSubtotal", v}}; }, true},
      {"/api/inventory/location/" + location + "/adjust",
       [&](const Json& v) { return Json{{"productId", product}, {"quantityDelta", v}}; }},
      {"/api/inventory/transfers",
       [&](const Json& v) {
         // The bad amount sits inside an item of the list here, so the check has to reach nested
         // quantities and not just top-level fields.
         return Json{{"fromLocationId", location},
                     {"toLocationId", "elsewhere"},
                     {"items", Json::array({{{"productId", product}, {"quantityRequested", v}}})}};
       }},
      {"/api/payments/settlements/" + batch + "/close",
       [](const Json& v) { return Json{{"settledAmount", v}}; }, true},
  };
  // Joins the rows of all six tables into one value, so a bad amount on one route that leaks into
  // another route's table is caught too.
  auto stored = [&] {
    return Json::array({store_rows(till, "SELECT * FROM gift_cards"),
                        store_rows(till, "SELECT * FROM fx_rates"),
                        store_rows(till, "SELECT * FROM promotions"),
                        store_rows(till, "SELECT quantity FROM inventory_levels"),
                        store_rows(till, "SELECT * FROM inventory_transfers"),
                        store_rows(till, "SELECT * FROM payment_settlement_batches")});
  };
  expect_refused(till, routes, stored);

  // A percentage above 100 is refused; one of 100 and an amount off of 0 are promotions.
  const Json before = stored();
  TestResponse percent = till.send("POST", "/api/promotions", R"({"type":2,"value":150})");
  EXPECT_EQ(percent.status, 400u) << percent.body;
  EXPECT_EQ(json_of(percent)["message"], "The value of the promotion must be at most 100.");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(till.send("POST", "/api/promotions", R"({"type":4,"value":100})").status, 200u);
  EXPECT_EQ(till.send("POST", "/api/promotions", R"({"type":1,"value":0})").status, 200u);

  // A level never goes below 0: taking 7 of 6 is refused, taking 6 leaves 0.
  const std::string adjust = "/api/inventory/location/" + location + "/adjust";
  TestResponse short_shelf =
      till.send("POST", adjust, Json{{"productId", product}, {"quantityDelta", -7}}.dump());
  EXPECT_EQ(short_shelf.status, 409u) << short_shelf.body;
  EXPECT_EQ(json_of(short_shelf)["error"], "insufficient_stock");
  // Still the initial 6, which shows that neither the -7 nor any refused request before it was
  // partly applied.
  EXPECT_EQ(store_rows(till, "SELECT quantity FROM inventory_levels")[0]["quantity"], 6);
  EXPECT_EQ(till.send("POST", adjust, Json{{"productId", product}, {"quantityDelta", -6}}.dump())
                .status,
            200u);
  // The shelf is at 0 after the -6, so this shows that a level which has run out can be raised
  // again.
  EXPECT_EQ(till.send("POST", adjust, Json{{"productId", product}, {"quantityDelta", 3}}.dump())
                .status,
            200u);
}

TEST(SignedAmounts, SalonPackagesAreBoughtAndUsedUpNeverSoldBack) {
  OnboardedTill till(3);
  ASSERT_TRUE(till.ready());
  // The customer is written straight into the till's database under its own tenant id, since the
  // purchase below names customer C.
  auto seeded = execute_sql(till.scope_dir(),
                            "INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', ?1, 1)",
                            {till.tenant_id()});
  ASSERT_TRUE(seeded.ok()) << seeded.error().message;
  const std::string package =
      id_of(till.send("POST", "/api/salon/packages", R"({"name":"Cut","sessions":5})"));
  // The sessions bought are the package's own; a body's count is not read.
  const std::string bought = id_of(till.send("POST", "/api/salon/packages/" + package + "/purchase",
                                             R"({"customerId":"C","sessions":-500})"));
  ASSERT_FALSE(bought.empty());
  // Using up 0 sessions is refused, while a price or deposit of 0 is a valid appointment, hence
  // the flag on the last two routes.
  expect_refused(
      till,
      {{"/api/salon/customer-packages/" + bought + "/decrement",
        [](const Json& v) { return Json{{"by", v}}; }},
       {"/api/appointments",
        [](const Json& v) { return Json{{"serviceName", "Cut"}, {"servicePrice", v}}; }, true},
       {"/api/appointments",
        [](const Json& v) { return Json{{"serviceName", "Cut"}, {"deposit", v}}; }, true}},
      [&] {
        return Json::array({store_rows(till, "SELECT * FROM customer_packages"),
                            store_rows(till, "SELECT * FROM appointments")});
      });
  // One row with exactly 5 covers two things: the purchase took the count from the package and not
  // the -500 of the body, and no refused decrement touched it. store_rows gives sessions_remaining
  // back as sessionsRemaining.
  EXPECT_EQ(store_rows(till, "SELECT sessions_remaining FROM customer_packages"),
            Json::parse(R"([{"sessionsRemaining":5}])"));
}

TEST(SignedAmounts, HotelFolioChargesAndPaymentsMoveTheBalanceOneWay) {
  OnboardedTill till(5);
  ASSERT_TRUE(till.ready());
  const std::string folio =
      id_of(till.send("POST", "/api/hotel/folios/open", R"({"guestName":"Ada"})"));
  ASSERT_FALSE(folio.empty());
  const std::string base = "/api/hotel/folios/" + folio;
  // For the tax and total cases the amount is a valid 10, so the refusal must come from the second
  // field. A tax of 0 is allowed, but a total of 0 is not.
  expect_refused(
      till,
      {{base + "/charge", [](const Json& v) { return Json{{"amount", v}}; }},
       {base + "/charge", [](const Json& v) { return Json{{"amount", 10}, {"taxAmount", v}}; },
        true},
       {base + "/charge", [](const Json& v) { return Json{{"amount", 10}, {"totalAmount", v}}; }},
       {base + "/payment", [](const Json& v) { return Json{{"amount", v}}; }}},
      [&] {
        return Json::array({store_rows(till, "SELECT * FROM folio_charges"),
                            store_rows(till, "SELECT * FROM folio_payments")});
      });
  EXPECT_EQ(till.send("POST", base + "/charge", "{}").status, 400u) << "a charge without an amount";
  // A payment does not wait for a charge: each charge sent above was refused, yet 25 is accepted.
  EXPECT_EQ(till.send("POST", base + "/payment", R"({"amount":25})").status, 200u);
}

TEST(SignedAmounts, InvoicesArePaidUpToTheirBalanceAndNeverOnceVoided) {
  OnboardedTill till(6);
  ASSERT_TRUE(till.ready());
  const std::string invoice =
      id_of(till.send("POST", "/api/invoices", R"({"customerId":"c1","totalAmount":1000})"));
  ASSERT_FALSE(invoice.empty());
  const std::string pay = "/api/invoices/" + invoice + "/payments";
  // Reads the paid amount and status along with the payment rows, so a payment that is recorded
  // without moving the invoice, or the reverse, shows up.
  auto stored = [&] {
    return Json::array({store_rows(till, "SELECT amount_paid, status FROM invoices"),
                        store_rows(till, "SELECT * FROM invoice_payments")});
  };
  expect_refused(till, {{pay, [](const Json& v) { return Json{{"amount", v}}; }}}, stored);

  ASSERT_EQ(till.send("POST", pay, R"({"amount":400})").status, 200u);
  Json before = stored();
  // After 400 of 1000 the open balance is 600, so 600.5 is over by half a unit. A check that
  // rounded to whole units could miss it.
  TestResponse over = till.send("POST", pay, R"({"amount":600.5})");
  EXPECT_EQ(over.status, 409u) << over.body;
  EXPECT_EQ(json_of(over)["error"], "overpayment");
  EXPECT_EQ(stored(), before);
  // Text holding a plain number is a valid amount, and paying exactly the open 600 is allowed: 400
  // + 600 = 1000.
  EXPECT_EQ(till.send("POST", pay, R"({"amount":"600"})").status, 200u);
  EXPECT_EQ(store_rows(till, "SELECT amount_paid FROM invoices")[0]["amountPaid"], 1000);

  // This invoice is unpaid and the payment below equals its full 240, so neither the sign nor the
  // balance can explain the refusal, just the void.
  const std::string voided =
      id_of(till.send("POST", "/api/invoices", R"({"customerId":"c1","totalAmount":240})"));
  ASSERT_EQ(till.send("POST", "/api/invoices/" + voided + "/void", "{}").status, 200u);
  // The earlier snapshot no longer fits, because a second invoice has been added and voided since.
  before = stored();
  TestResponse refused =
      till.send("POST", "/api/invoices/" + voided + "/payments", R"({"amount":240})");
  EXPECT_EQ(refused.status, 409u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "invoice_voided");
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace pos
