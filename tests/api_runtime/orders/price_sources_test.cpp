// Each name a sale's line may carry that prices it (a variant, a salon booking, a menu board, the
// modifiers) prices only what it names, sold by a cashier who holds no override key: every way
// around it is refused with its own code, before anything is stored or a receipt number drawn,
// and its ordinary counterpart is a paid sale. A sale that costs 0 at the till's own prices (a
// prepaid visit, a product priced 0) is paid with its tender of 0.
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The two accounts are created by start() with roles 3 and 4 and share one password, so a test can
// sign in as either only after start() has run.
constexpr const char* kCashier = "cashier@till.test";
constexpr const char* kStaff = "staff@till.test";
constexpr const char* kPassword = "user-pass-1";

// The derived fixtures pick the kind of till by calling start() from their SetUp. A test then
// signs in as the account it wants, posts bodies built by sale() and with(), and hands them to
// expect_refused() or expect_paid(), which judge both the answer and what is stored. draws_ links
// the two halves: the till's receipt source raises it, and expect_refused() checks that it stood
// still.
class PriceSourceTest : public testing_support::OrderChangeTest {
 protected:
  // Left empty on purpose of order: no till exists until a derived SetUp calls start() with its
  // industry, so a test written directly on this class would have none.
  void SetUp() override {}

  // A till of `industry` with a session open, a cashier and a staff member beside the owner, and
  // receipt numbers counted as they are drawn.
  void start(int industry) {
    // The till comes first, because the session and the user accounts below are made on it. The
    // test is still acting as the owner when start() returns.
    start_till(industry);
    ASSERT_NO_FATAL_FAILURE(open_session());
    // Replacing the source makes a draw observable: it returns 1, 2, 3 and so on, so numbers
    // differ between sales and the counter tells how many were asked for. The lambda holds this,
    // so it may only be called while the fixture lives.
    set_receipt_random_source([this]() -> std::optional<uint32_t> {
      return static_cast<uint32_t>(++draws_);
    });
    for (const auto& [email, role] : {std::pair{kCashier, 3}, std::pair{kStaff, 4}}) {
      TestResponse created = send("POST", "/api/users",
                                  Json{{"email", email}, {"role", role}, {"password", kPassword},
                                       {"firstName", "Pat"}}
                                      .dump());
      // A fatal assertion leaves only the function it stands in, which must return void. Raised
      // inside SetUp, it also keeps the test body from running without its accounts.
      ASSERT_EQ(created.status, 201u) << created.body;
    }
  }
  // Switches the account by replacing token_. Callers wrap it in ASSERT_NO_FATAL_FAILURE, since
  // after a failed login the test would otherwise go on with the previous account's token and its
  // permissions.
  void sign_in(const std::string& email, const std::string& password) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", password}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }
  void as_owner() { sign_in(testing_support::kTestOwnerEmail, testing_support::kTestOwnerPassword); }
  void as_cashier() { sign_in(kCashier, kPassword); }

  // One tender of method 1. The nested braces matter: the outer pair lists the array's elements,
  // the next is the single tender object.
  static Json cash(double amount) { return Json::array({{{"method", 1}, {"amount", amount}}}); }
  // Cash for the lines' prices and the Tea's 5 % tax on them; what is over comes back as change.
  static Json sale(const Json& lines, double priced) {
    // Rounds the taxed sum up to the cent so the tender is not short: priced 1 gives 105 / 100 =
    // 1.05, 1000 gives 1050, and 0 gives 0. The caller passes the sum of the lines itself; it is
    // not worked out from them.
    return Json{{"items", lines}, {"payments", cash(std::ceil(priced * 105.0) / 100.0)}};
  }
  // Takes the object by value, so the caller's copy stays as it was and one line can serve several
  // cases. It works on a line or on a whole sale, and the choice matters: an appointmentId on the
  // line and one on the sale are different claims.
  static Json with(Json line, const char* key, const Json& value) {
    line[key] = value;
    return line;
  }

  // One row of a refusal table: name labels the failure output, body is the whole order posted,
  // and status and code are what the till must answer.
  struct Refusal {
    const char* name;
    Json body;
    unsigned status;
    const char* code;
  };
  // Each is answered with its code and a sentence, and leaves no order, line or tender behind
  // and no receipt number drawn.
  void expect_refused(const std::vector<Refusal>& refusals) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.name);
      // Counted afresh for each case, so rows left by earlier paid sales do not matter and a case
      // that does store something is blamed alone.
      const int64_t orders = count("orders"), lines = count("order_items"),
                    tenders = count("payments");
      const int drawn = draws_.load();
      TestResponse answer = post_order(refusal.body);
      // The checks from here on are non-fatal, so one wrong answer does not hide the results of
      // the cases after it.
      expect_error(answer, refusal.status, refusal.code);
      EXPECT_FALSE(json_of(answer).value("message", "").empty()) << answer.body;
      EXPECT_EQ(count("orders"), orders);
      EXPECT_EQ(count("order_items"), lines);
      EXPECT_EQ(count("payments"), tenders);
      EXPECT_EQ(draws_.load(), drawn) << "a receipt number was drawn";
    }
  }
  // The sale is stored paid; answers its id.
  std::string expect_paid(const char* name, const Json& body) {
    SCOPED_TRACE(name);
    TestResponse sold = post_order(body);
    EXPECT_EQ(sold.status, 201u) << sold.body;
    Json order = json_of(sold);
    // An answer that is no object yields an empty id, so the failure shows up as a failed
    // expectation on the stored status instead of an exception from value().
    const std::string id = order.is_object() ? order.value("id", "") : "";
    // Status 1 is a paid order and 0 an open one. It is read from the stored row, because a 201 is
    // also the answer for an order left open.
    EXPECT_EQ(order_row(id).value("status", -1), 1) << sold.body;
    return id;
  }

  // The time is the same for each booking, so tests that book several visits rely on the till
  // accepting them side by side. What a visit sells at is price less deposit: 1200 with 200 paid
  // leaves 1000.
  std::string book(const std::string& service, double price, double deposit) {
    TestResponse booked = send("POST", "/api/appointments",
                               Json{{"locationId", location_}, {"serviceName", service},
                                    {"servicePrice", price}, {"deposit", deposit},
                                    {"scheduledAt", "2026-12-16T10:30:00.000Z"}}
                                   .dump());
    EXPECT_EQ(booked.status, 201u) << booked.body;
    Json record = json_of(booked);
    return record.is_object() ? record.value("id", "") : "";
  }
  // Reads the table directly, so a test sees what was stored and not what an answer claimed.
  // Columns come back under camelCase names: service_price is read as servicePrice.
  Json booking(const std::string& id) {
    std::vector<Json> found = rows("SELECT service_price, deposit, order_id, status FROM "
                                   "appointments WHERE id = ?1", {id});
    return found.size() == 1 ? found[0] : Json();
  }
  // The visit's line as the salon screen sends it: its product is the booking.
  static Json visit_line(const std::string& booking_id, const std::string& service, double amount) {
    // The quantity is fixed at 1, and amount is the balance due, not the service's full price. A
    // test that wants two of a visit has to build the line itself.
    return line(booking_id, service, 1, amount);
  }

  // Written by the receipt number source and read by the test. Being atomic, it can be raised from
  // another thread without a data race.
  std::atomic<int> draws_{0};
};

class SalonPriceSources : public PriceSourceTest {
 protected:
  // Industry 3 is the till on which these tests book and sell visits.
  void SetUp() override { start(3); }
};

// The order of the steps matters. The refusals run while the visits are still unsold; Colour is
// then sold, refused a second time, voided and sold again; Haircut keeps its full balance until
// the owner sets a deposit at the end.
TEST_F(SalonPriceSources, VariantsAndBookingsPriceOnlyWhatTheyName) {
  // The catalog prices lie far above the 1 that the refused lines ask for, so a case that slipped
  // through would be a real underpayment. Sample has a true price of 0, to set against a kettle
  // merely claimed to cost 0.
  const std::string kettle = create_product({{"name", "Kettle"}, {"price", 5000}, {"initialStock", 5}});
  const std::string dryer = create_product({{"name", "Hair dryer"}, {"price", 9000}, {"initialStock", 5}});
  const std::string sample = create_product({{"name", "Sample"}, {"price", 0}, {"initialStock", 5}});
  // The variant belongs to p1_ and costs 1, which makes it a tempting price to borrow for the 5000
  // kettle below.
  TestResponse variant = send("POST", "/api/products/" + p1_ + "/variants",
                              Json{{"name", "Small"}, {"price", 1}}.dump());
  ASSERT_EQ(variant.status, 201u) << variant.body;
  const std::string small = json_of(variant)["id"];
  // A booking is made by a cashier or above: its price and deposit are what its visit sells at.
  ASSERT_NO_FATAL_FAILURE(sign_in(kStaff, kPassword));
  TestResponse by_staff = send("POST", "/api/appointments",
                               Json{{"serviceName", "Haircut"}, {"servicePrice", 1}}.dump());
  expect_error(by_staff, 403, "cashier_required");
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  // The balances these leave are 800 for Haircut, 1000 for Colour, 0 for the prepaid Shave and 900
  // for Massage; the sales below use exactly these figures.
  const std::string haircut = book("Haircut", 800, 0);
  const std::string colour = book("Colour", 1200, 200);
  const std::string prepaid = book("Shave", 600, 600);
  const std::string cancelled = book("Massage", 900, 0);
  // Status 4 cancels the visit. It is done before the refusals, one of which expects
  // appointment_cancelled.
  ASSERT_EQ(send("PATCH", "/api/appointments/" + cancelled + "/status", Json{{"status", 4}}.dump()).status,
            200u);

  // Staff may not raise a deposit after the booking, nor may a cashier; a note is theirs to add.
  for (const char* email : {kStaff, kCashier}) {
    ASSERT_NO_FATAL_FAILURE(sign_in(email, kPassword));
    // Either change would bring the 800 visit down to a balance of 1: a deposit of 799 leaves 800
    // - 799, and a price of 1 with no deposit leaves 1. The cashier comes last in the loop, so the
    // steps below go on under that account.
    TestResponse raised = send("PUT", "/api/appointments/" + haircut, Json{{"deposit", 799}}.dump());
    EXPECT_EQ(raised.status, 403u) << email << " " << raised.body;
    TestResponse cheaper = send("PUT", "/api/appointments/" + haircut, Json{{"servicePrice", 1}}.dump());
    EXPECT_EQ(cheaper.status, 403u) << email << " " << cheaper.body;
  }
  EXPECT_EQ(booking(haircut)["deposit"], 0);
  EXPECT_EQ(booking(haircut)["servicePrice"], 800);
  // The unchanged price of 800 is sent along and does not get the note refused, so it is a changed
  // price that needs the higher role. The forged orderId is not stored, though the request as a
  // whole succeeds.
  TestResponse noted = send("PUT", "/api/appointments/" + haircut,
                            Json{{"notes", "Short"}, {"servicePrice", 800}, {"orderId", "forged"}}.dump());
  EXPECT_EQ(noted.status, 200u) << noted.body;
  EXPECT_TRUE(booking(haircut)["orderId"].is_null()) << "the till alone records a visit's sale";

  // Both lines ask 1 for a dear product. One leans on a variant of p1_, the other is paired below
  // with a booking it does not sell.
  const Json kettle_at_1 = with(line(kettle, "Kettle", 1, 1), "variantId", small);
  const Json dryer_at_1 = line(dryer, "Hair dryer", 1, 1);
  // The statuses follow the reason: 400 where the body contradicts itself or names what is not
  // there, 409 where the booking's own state forbids the sale, and 403 where the price is simply
  // below what a cashier may charge.
  expect_refused({
      {"another product's variant", sale(Json::array({kettle_at_1}), 1), 400, "variant_not_of_product"},
      {"a line naming a booking that is not its visit",
       sale(Json::array({with(dryer_at_1, "appointmentId", haircut)}), 1), 400, "appointment_not_of_line"},
      {"a sale naming a booking without its visit's line",
       with(sale(Json::array({dryer_at_1}), 1), "appointmentId", haircut), 400, "appointment_not_of_line"},
      {"a booking that does not exist", with(sale(Json::array({dryer_at_1}), 1), "appointmentId", "nope"),
       400, "appointment_not_found"},
      {"a visit sold twice on one sale",
       sale(Json::array({visit_line(colour, "Colour", 1000), visit_line(colour, "Colour", 1000)}), 2000),
       400, "appointment_line_invalid"},
      {"a visit sold as two", sale(Json::array({line(colour, "Colour", 2, 1000)}), 2000), 400,
       "appointment_line_invalid"},
      {"a cancelled visit", sale(Json::array({visit_line(cancelled, "Massage", 900)}), 900), 409,
       "appointment_cancelled"},
      {"a visit below its balance", sale(Json::array({visit_line(haircut, "Haircut", 1)}), 1), 403,
       "permission_required"},
      {"a product priced 0 by the body", sale(Json::array({line(kettle, "Kettle", 1, 0)}), 0), 403,
       "permission_required"},
  });

  // The ordinary counterparts.
  expect_paid("a variant of its own product",
              sale(Json::array({with(line(p1_, "Tea (Small)", 1, 1), "variantId", small)}), 1));
  // The booking's id is given twice, as the line's product and as the sale's appointmentId. The
  // balance is 1200 - 200 = 1000 and the tender 1050.
  const std::string sold = expect_paid(
      "a booking sold once, at its balance",
      with(sale(Json::array({visit_line(colour, "Colour", 1000)}), 1000), "appointmentId", colour));
  // The booking points to the order that sold it; this link is what makes a second sale refusable.
  EXPECT_EQ(booking(colour)["orderId"], sold);
  // The salon screen's own body for a visit its deposit covers: a total of 0, a tender of 0.
  const std::string free_visit = expect_paid(
      "a prepaid visit",
      Json{{"appointmentId", prepaid}, {"items", Json::array({visit_line(prepaid, "Shave", 0)})},
           {"discountAmount", 0}, {"payments", cash(0)}});
  // A visit sold for nothing is still recorded as sold: 600 less its deposit of 600 leaves 0, and
  // the booking carries the order's id like any other.
  EXPECT_EQ(booking(prepaid)["orderId"], free_visit);
  // Accepted because 0 is the product's own price, whereas the kettle at 0 above needed a
  // permission.
  expect_paid("a product priced 0", sale(Json::array({line(sample, "Sample", 1, 0)}), 0));

  // Apart from its idempotencyKey the body equals the one just paid. The key marks it as a sale of
  // its own, so the answer must come from the booking's state.
  expect_refused({{"a booking sold twice",
                   with(with(sale(Json::array({visit_line(colour, "Colour", 1000)}), 1000),
                             "appointmentId", colour),
                        "idempotencyKey", "second-sale-of-colour"),
                   409, "appointment_already_sold"}});
  // The refusal must not disturb the link to the first sale.
  EXPECT_EQ(booking(colour)["orderId"], sold);

  // A voided sale leaves its visit unsold, to be sold again.
  ASSERT_NO_FATAL_FAILURE(as_owner());
  // Voiding is done as the owner, and the test returns to the cashier before selling again, so the
  // resale is judged by a cashier's rights.
  ASSERT_EQ(send("POST", "/api/orders/" + sold + "/void?reason=Wrong%20visit", "{}").status, 204u);
  EXPECT_TRUE(booking(colour)["orderId"].is_null());
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  // Here the line alone names the visit; the sale carries no appointmentId, and that is enough.
  expect_paid("a visit sold again after its sale was voided",
              sale(Json::array({visit_line(colour, "Colour", 1000)}), 1000));

  // A manager may change the price, and the visit then sells at its new balance.
  ASSERT_NO_FATAL_FAILURE(as_owner());
  // The earlier attempts changed nothing, so the price is still 800 and the new balance is 800 -
  // 300 = 500.
  TestResponse repriced = send("PUT", "/api/appointments/" + haircut, Json{{"deposit", 300}}.dump());
  EXPECT_EQ(repriced.status, 200u) << repriced.body;
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  expect_paid("a visit at the balance a manager set",
              sale(Json::array({visit_line(haircut, "Haircut", 500)}), 500));
}

// A visit is claimed when a tab is opened, not when it is paid. The same claim must block other
// sales and yet not block the tab's own later changes.
TEST_F(SalonPriceSources, AnOpenTabHoldsItsVisitAndAChangeKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  const std::string visit = book("Haircut", 800, 300);
  // No payments are sent, which leaves the order open with status 0. The line is at the balance,
  // 800 - 300 = 500.
  TestResponse opened = post_order(Json{{"items", Json::array({visit_line(visit, "Haircut", 500)})}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"];
  EXPECT_EQ(order_row(tab)["status"], 0);
  EXPECT_EQ(booking(visit)["orderId"], tab);
  // The tender is enough, so only the tab's hold on the visit stands in the way.
  expect_refused({{"the held visit on another sale", sale(Json::array({visit_line(visit, "Haircut", 500)}), 500),
                   409, "appointment_already_sold"}});
  // The tab re-sent with one more tea keeps its visit at its balance.
  TestResponse changed = send("PUT", "/api/orders/" + tab,
                              Json{{"items", Json::array({visit_line(visit, "Haircut", 500),
                                                          line(p1_, "Tea", 1, 50)})}}
                                  .dump());
  // The changed tab lists its visit again. It has to be recognised as the tab's own, or adding a
  // tea would fail with appointment_already_sold.
  EXPECT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(booking(visit)["orderId"], tab);
}

// A retail till: deals, a tab's standing price, the sale's customer and the prices remembered.
class RetailPriceSources : public PriceSourceTest {
 protected:
  // Industry 1 is the till used for deals, customer segments, tabs and remembered prices.
  void SetUp() override { start(1); }

  std::string customer(const std::string& name) {
    TestResponse created = send("POST", "/api/customers", Json{{"name", name}}.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created).value("id", "");
  }
  // Answers -1 when the product is not found exactly once, a value that none of the expected
  // prices can match.
  double catalog_price(const std::string& product_id) {
    std::vector<Json> found = rows("SELECT price FROM products WHERE id = ?1", {product_id});
    return found.size() == 1 ? found[0]["price"].get<double>() : -1;
  }
};

// A deal's price for its parts holds only while the deal itself is on the sale, and only for as
// many parts as the deals sold contain.
TEST_F(RetailPriceSources, ADealPricesItsComponentsOnlyWhereTheDealIsSold) {
  const std::string kettle = create_product({{"name", "Kettle"}, {"price", 5000}, {"initialStock", 9}});
  const std::string mug = create_product({{"name", "Mug"}, {"price", 300}, {"initialStock", 9}});
  const std::string deal = create_product({{"name", "Breakfast deal"}, {"price", 4000}, {"initialStock", 9}});
  // One kettle and two mugs would cost 5000 + 2 * 300 = 5600 singly, against 4000 for the deal.
  for (const auto& [part, quantity] : {std::pair{kettle, 1}, std::pair{mug, 2}}) {
    TestResponse added = send("POST", "/api/products/" + deal + "/components",
                              Json{{"componentProductId", part}, {"quantity", quantity}}.dump());
    ASSERT_EQ(added.status, 201u) << added.body;
  }
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  // The dealId marks a line as a part of the deal. The deal's own line is built without it, since
  // it is the one that carries the price.
  auto in_deal = [&](const std::string& product, const char* name, double quantity, double price) {
    return with(line(product, name, quantity, price), "dealId", deal);
  };
  const Json deal_line = line(deal, "Breakfast deal", 1, 4000);
  // The allowance is deals sold times units per deal. With no deal line it is nothing, and one
  // deal covers one kettle, so a second at 0 is refused. Without any dealId the line is judged as
  // an ordinary kettle, and 4000 is below its 5000.
  expect_refused({
      {"three kettles at the deal's price, no deal sold",
       sale(Json::array({in_deal(kettle, "Kettle", 3, 4000)}), 12000), 400, "deal_not_sold"},
      {"a deal's kettles beyond what the deal sold holds",
       sale(Json::array({deal_line, in_deal(kettle, "Kettle", 2, 0)}), 4000), 400, "deal_not_sold"},
      {"a product the deal is not made of",
       sale(Json::array({deal_line, in_deal(p2_, "Cake", 1, 0)}), 4000), 400, "deal_not_of_product"},
      {"three kettles at 4000 without naming the deal",
       sale(Json::array({line(kettle, "Kettle", 3, 4000)}), 12000), 403, "permission_required"},
  });
  // The parts are listed at 0, so the sum stays the deal's 4000 and is not charged twice.
  expect_paid("the deal sold whole with its components listed",
              sale(Json::array({deal_line, in_deal(kettle, "Kettle", 1, 0), in_deal(mug, "Mug", 2, 0)}),
                   4000));
  // Two deals cover 2 * 1 kettles. The mugs are not listed, and the sale is accepted all the same.
  expect_paid("two deals",
              sale(Json::array({line(deal, "Breakfast deal", 2, 4000), in_deal(kettle, "Kettle", 2, 0)}),
                   8000));
}

TEST_F(RetailPriceSources, ASaleNamesACustomerTheTillHoldsAndWeighsOnlyItsOwnSegment) {
  // Both promotions are set up under the owner's account, before the cashier signs in. They differ
  // in segment and percentage, so the size of a discount tells which one it leans on.
  for (const auto& [name, percent, segment] :
       {std::tuple{"Gold half price", 50, "gold"}, std::tuple{"Members ten percent", 10, "tier-1"}}) {
    TestResponse promoted = send("POST", "/api/promotions",
                                 Json{{"name", name}, {"type", 10}, {"value", percent},
                                      {"isActive", true},
                                      {"ruleConfig", {{"memberDiscountPercent", percent},
                                                      {"customerSegment", segment}}}}
                                     .dump());
    ASSERT_LT(promoted.status, 300u) << promoted.body;
  }
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  // The customer is made with nothing but a name; the cases below expect such a customer to count
  // as tier-1.
  const std::string member = customer("Amna");
  // Two cakes at 40: 8 off for a tier-1 member, 40 off only for a gold one.
  auto cakes = [&](double discount, const std::string& customer_id) {
    // The tender is exact, not built by sale(), because these cakes are sold without tax: 80 - 8 =
    // 72 pays in full.
    Json body{{"items", Json::array({line(p2_, "Cake", 2, 40)})}, {"discountAmount", discount},
              {"payments", cash(80 - discount)}};
    // Without a customer the key is left out altogether, so the case tests a sale that names
    // nobody, not one with an empty id.
    if (!customer_id.empty()) body["customerId"] = customer_id;
    return body;
  };
  // The same 8 is refused without a customer and accepted below with one. The 40 is half of 80,
  // the gold discount, which a tier-1 member cannot claim.
  expect_refused({
      {"a customer the till does not hold", cakes(0, "no-such-customer"), 400, "customer_not_found"},
      {"a member's discount for a sale without a customer", cakes(8, ""), 403, "permission_required"},
      {"another segment's discount", cakes(40, member), 403, "permission_required"},
  });
  const std::string sold = expect_paid("the member's own segment", cakes(8, member));
  EXPECT_EQ(order_row(sold)["customerId"], member);
  // A discount the member could have had is not forced on the sale: the full 80 is accepted.
  expect_paid("a member paying full price", cakes(0, member));

  // A tab moved to a customer the till does not hold is refused and keeps its own.
  TestResponse opened = post_order(Json{{"items", Json::array({line(p2_, "Cake", 1, 40)})},
                                        {"customerId", member}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"];
  // The change carries only the customerId, so the refusal can come from nothing else in it.
  expect_error(send("PUT", "/api/orders/" + tab, Json{{"customerId", "no-such-customer"}}.dump()), 400,
               "customer_not_found");
  EXPECT_EQ(order_row(tab)["customerId"], member);
}

// The standing price belongs to a number of units, not to the product: units within that number
// may keep it, and those beyond it cost the catalog price.
TEST_F(RetailPriceSources, ATabsStandingPriceHoldsOnlyForTheUnitsItWasSetFor) {
  // No one has signed in yet, so the tab is opened as the owner, who may set a price of 1. What
  // follows runs as the cashier.
  const std::string kettle = create_product({{"name", "Kettle"}, {"price", 5000}, {"initialStock", 30}});
  // The owner prices one kettle at 1 on an open tab.
  TestResponse opened = post_order(Json{{"items", Json::array({line(kettle, "Kettle", 1, 1)})}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"];
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  // The lines sent are the tab's full list, so the kettle has to be repeated in each change for it
  // to stay.
  auto change = [&](const Json& lines) {
    return send("PUT", "/api/orders/" + tab, Json{{"items", lines}}.dump());
  };
  // Only one unit was priced at 1; the other nineteen would have to cost 5000 apiece.
  Json twenty = line(kettle, "Kettle", 20, 1);
  expect_error(change(Json::array({twenty})), 403, "permission_required");
  Json split = line(kettle, "Kettle", 2, 1);
  split["lineTotal"] = 1;  // one kettle at the standing price and one at none
  expect_error(change(Json::array({split})), 403, "permission_required");
  // Neither refused change touched the stored line.
  EXPECT_EQ(line_rows(tab).at(0)["quantity"], 1);

  // The cashier may re-send the kettle at 1 with the same quantity and add goods at their ordinary
  // price.
  TestResponse same = change(Json::array({line(kettle, "Kettle", 1, 1), line(p2_, "Cake", 2, 40)}));
  EXPECT_EQ(same.status, 200u) << same.body;
  // The unit price is an average: 1 + 5000 = 5001 for two kettles, and 5001 / 2 = 2500.5.
  Json kept = line(kettle, "Kettle", 2, 2500.5);
  kept["lineTotal"] = 5001;  // one at the standing price, one at the catalog's
  TestResponse more = change(Json::array({kept, line(p2_, "Cake", 1, 40)}));
  EXPECT_EQ(more.status, 200u) << more.body;
}

TEST_F(RetailPriceSources, OnlyALinePricedAsItsProductIsRememberedAsItsPrice) {
  // With this setting on, a sale's price is written back as the product's price, which is why a
  // variant's price must be kept from being taken for it.
  set_setting("pricing.useLastUsedPrice", "true");
  TestResponse variant = send("POST", "/api/products/" + p2_ + "/variants",
                              Json{{"name", "Slice"}, {"price", 5}}.dump());
  ASSERT_EQ(variant.status, 201u) << variant.body;
  const std::string slice = json_of(variant)["id"];
  ASSERT_NO_FATAL_FAILURE(as_cashier());

  const Json slice_line = with(line(p2_, "Cake (Slice)", 1, 5), "variantId", slice);
  expect_paid("a variant sold paid at once", sale(Json::array({slice_line}), 5));
  // Had the variant's price been remembered, the cake would now cost 5 instead of 40.
  EXPECT_EQ(catalog_price(p2_), 40);
  // An open order of the variant paid later: its stored line no longer says it was a variant.
  TestResponse opened = post_order(Json{{"items", Json::array({slice_line})}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  // Payment arrives in a second request, a separate path to a paid order that has to keep to the
  // same rule.
  TestResponse paid = send("POST", "/api/orders/" + json_of(opened)["id"].get<std::string>() + "/payments",
                           Json{{"payments", cash(5)}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(json_of(opened)["id"])["status"], 1);
  EXPECT_EQ(catalog_price(p2_), 40);

  // A line that names no variant is priced as the product itself, so its 60 is what gets
  // remembered. It also shows that a cashier may charge this price without a permission.
  expect_paid("the product at a price of the counter's", sale(Json::array({line(p1_, "Tea", 1, 60)}), 60));
  EXPECT_EQ(catalog_price(p1_), 60);
}

// The salon screen sells a visit at the till's own total in every tax mode: the balance and the
// tax the till adds to it, tendered in full. The sale is paid, its visit completed in the same
// write, and its receipt names no order type but shows the price, the deposit and the balance.
TEST_F(SalonPriceSources, AVisitSoldAtTheTillsTotalIsPaidAndCompletedInEveryTaxMode) {
  // The visit has no rate of its own, so per_product taxes it at 0 even though a universal rate is
  // set; the other three modes apply the universal rate. The last uses 0.17 so that its total
  // differs from the others.
  const struct {
    const char* mode;
    double rate;  // the universal rate the owner sets
    double taxed;  // the rate a visit, which has no catalog rate, is taxed at
  } modes[] = {{"per_product", 0.16, 0},
               {"universal_override", 0.16, 0.16},
               {"universal_fallback", 0.16, 0.16},
               {"universal_exempt", 0.17, 0.17}};
  // Each pass changes accounts in a fixed order: owner to set the tax, cashier to book and sell,
  // owner again to read the printed text.
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.mode);
    ASSERT_NO_FATAL_FAILURE(as_owner());
    TestResponse taxed = send("PUT", "/api/settings",
                              Json{{"tax", {{"mode", mode.mode}, {"universalRate", mode.rate}}}}.dump());
    ASSERT_EQ(taxed.status, 200u) << taxed.body;
    ASSERT_NO_FATAL_FAILURE(as_cashier());
    // Fractions are used so that rounding counts: 1000.5 - 200.25 = 800.25.
    const std::string visit = book("Colour", 1000.5, 200.25);
    const double balance = 800.25;
    // Only the tax is rounded to the cent. At 0.16 it is 128.04 and the total 928.29; at 0.17 it
    // is 136.0425, rounded to 136.04, for a total of 936.29; at 0 the total is the balance.
    const double total = balance + std::round(balance * mode.taxed * 100) / 100;
    // This local hides the fixture's line() helper for the rest of the loop body.
    Json line = visit_line(visit, "Colour", balance);
    line["taxRate"] = mode.taxed;
    // The key differs by mode, so no pass can be taken for a repeat of an earlier one. The tender
    // is the exact total, which makes a cent of disagreement over the tax show as a sale not fully
    // paid or a wrong total.
    const std::string sold = expect_paid(
        mode.mode, Json{{"idempotencyKey", std::string("visit-") + mode.mode},
                        {"appointmentId", visit},
                        {"items", Json::array({line})},
                        {"discountAmount", 0},
                        {"payments", Json::array({{{"method", 1}, {"amount", total}}})}});
    const Json stored_total = order_row(sold)["totalAmount"];
    // The stored total may be read back as a number or as text, so both forms are converted. The
    // tolerance of half a cent absorbs floating point error but not a wrong cent.
    EXPECT_NEAR(stored_total.is_number() ? stored_total.get<double>() : std::stod(stored_total.get<std::string>()),
                total, 0.005);
    EXPECT_EQ(booking(visit)["orderId"], sold);
    EXPECT_EQ(booking(visit)["status"], 3) << "the sold visit is completed";

    Json receipt = json_of(send("GET", "/api/orders/" + sold + "/receipt"));
    EXPECT_TRUE(receipt["orderType"].is_null()) << receipt.dump();
    // The balance is the figure before tax, so it is the same in the four modes while the order's
    // total changes.
    EXPECT_EQ(receipt["visit"], (Json{{"servicePrice", 1000.5}, {"deposit", 200.25}, {"balance", 800.25}}));
    // A cashier counts the drawer blind, so the printed rendering is read as the owner.
    ASSERT_NO_FATAL_FAILURE(as_owner());
    const std::string text = send("GET", "/api/orders/" + sold + "/receipt.escpos").body;
    EXPECT_EQ(text.find("Order type:"), std::string::npos) << text;
    // The printed text shows two decimals, 1000.50, where the receipt's JSON holds the number
    // 1000.5.
    for (const char* shown : {"Service price:", "1000.50", "Deposit paid:", "200.25", "Balance:", "800.25"}) {
      EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
  }
}

// Opening the tab links the visit to it, but completion waits for the payment that settles the
// order.
TEST_F(SalonPriceSources, AVisitOnATabIsCompletedWhenTheTabIsPaid) {
  ASSERT_NO_FATAL_FAILURE(as_cashier());
  const std::string visit = book("Haircut", 800, 300);
  // Tendering 200 of the 500 due leaves the order open, with status 0, although it does carry a
  // payment.
  TestResponse opened = post_order(Json{{"appointmentId", visit},
                                        {"items", Json::array({visit_line(visit, "Haircut", 500)})},
                                        {"payments", cash(200)}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"];
  EXPECT_EQ(order_row(tab)["status"], 0);
  EXPECT_EQ(booking(visit)["status"], 1) << "a visit part paid is not yet done";
  // 200 + 300 = 500 settles the tab exactly, and the booking moves from status 1 to 3 with it.
  TestResponse paid = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", cash(300)}, {"idempotencyKey", "rest-of-haircut"}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
  EXPECT_EQ(booking(visit)["status"], 3);
}

// The restaurant's own prices: a menu board's discount for what it offers while it is active,
// and the modifiers of the product's own groups within their limits.
class RestaurantPriceSources : public PriceSourceTest {
 protected:
  // Industry 4 is the till used for menu boards and modifiers.
  void SetUp() override { start(4); }

  // Creates the group and attaches it to one product, which is what lets that product's lines use
  // its modifiers. max_select is the limit on picks from the group on a line.
  std::string group(const std::string& name, int max_select, const std::string& product) {
    TestResponse created = send("POST", "/api/modifiers/groups",
                                Json{{"name", name}, {"maxSelect", max_select}}.dump());
    EXPECT_LT(created.status, 300u) << created.body;
    const std::string id = json_of(created).value("id", "");
    TestResponse attached = send("POST", "/api/modifiers/groups/" + id + "/attach/" + product, "{}");
    EXPECT_LT(attached.status, 300u) << attached.body;
    return id;
  }
  // Answers the entry as a sale's line carries it, ready to be put under modifiers; only the id
  // comes from the till's reply. A negative delta lowers the price.
  Json modifier(const std::string& group_id, const std::string& name, double delta) {
    TestResponse saved = send("POST", "/api/modifiers/groups/" + group_id + "/modifiers",
                              Json{{"name", name}, {"priceDelta", delta}}.dump());
    EXPECT_LT(saved.status, 300u) << saved.body;
    return Json{{"modifierId", json_of(saved).value("id", "")}, {"name", name}, {"priceDelta", delta}};
  }
  // The discount is fixed at 20 percent, so boards differ only in being active and in what they
  // offer.
  std::string board(const std::string& name, bool active, const Json& products) {
    TestResponse created = send("POST", "/api/restaurant/menu-boards",
                                Json{{"name", name}, {"discountPercent", 20}, {"isActive", active},
                                     {"productIds", products}}
                                    .dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created).value("id", "");
  }
};

// Happy hour offers p1_ alone and is active, while Lunch offers p2_ but is not. The burger has two
// groups with limits 1 and 2, and Milk belongs to p1_, so each rule can be broken separately.
TEST_F(RestaurantPriceSources, BoardsAndModifiersPriceOnlyWhatTheyOffer) {
  const std::string burger = create_product({{"name", "Burger"}, {"price", 500}});
  const std::string happy = board("Happy hour", true, Json::array({p1_}));
  const std::string lunch = board("Lunch", false, Json::array({p2_}));
  const std::string removals = group("Removals", 1, burger);
  const std::string sauces = group("Sauces", 2, burger);
  const std::string milk = group("Milk", 1, p1_);
  const Json no_bun = modifier(removals, "No bun", -100);
  const Json ketchup = modifier(sauces, "Ketchup", 10);
  const Json mayo = modifier(sauces, "Mayo", 20);
  const Json chili = modifier(sauces, "Chili", 30);
  const Json oat = modifier(milk, "Oat", 30);
  ASSERT_NO_FATAL_FAILURE(as_cashier());

  // The unit price stays at 500 and lineTotal carries the modifiers' sum, which the caller works
  // out. The tender is taken from that total.
  auto burger_with = [&](const Json& modifiers, double line_total) {
    Json burger_line = with(line(burger, "Burger", 1, 500), "modifiers", modifiers);
    burger_line["lineTotal"] = line_total;
    return sale(Json::array({burger_line}), line_total);
  };
  // The totals add up, so a wrong sum is not what gets them refused: 32 is 40 less 20 percent, 560
  // is 500 + 10 + 20 + 30 with three sauces where two are allowed, and 100 is 500 - 4 * 100. Two
  // ketchups stay within the group's limit of 2 and are refused even so, because the same modifier
  // is repeated.
  expect_refused({
      {"a board's price on a product it does not offer",
       sale(Json::array({with(line(p2_, "Cake", 1, 32), "menuBoardId", happy)}), 32), 400,
       "menu_board_not_offered"},
      {"an inactive board", sale(Json::array({with(line(p2_, "Cake", 1, 32), "menuBoardId", lunch)}), 32),
       400, "menu_board_inactive"},
      {"another product's modifier", burger_with(Json::array({oat}), 530), 400, "modifier_not_offered"},
      {"a modifier beyond its group's limit", burger_with(Json::array({ketchup, mayo, chili}), 560), 400,
       "modifier_limit_exceeded"},
      {"a negative modifier repeated", burger_with(Json::array({no_bun, no_bun, no_bun, no_bun}), 100), 400,
       "modifier_limit_exceeded"},
      {"a negative modifier repeated within a larger group",
       burger_with(Json::array({ketchup, ketchup}), 520), 400, "modifier_limit_exceeded"},
      {"a modifier no product has", burger_with(Json::array({{{"modifierId", "nope"}, {"priceDelta", -400}}}), 100),
       400, "modifier_not_offered"},
  });

  // The board's 20 percent brings the tea from 50 to 40, a price accepted here because the line
  // names an active board that offers it.
  expect_paid("a product of the active board",
              sale(Json::array({with(line(p1_, "Tea", 1, 40), "menuBoardId", happy)}), 40));
  // Limits are counted by group: one removal and two sauces make three modifiers, yet neither
  // group is exceeded. The total is 500 - 100 + 10 + 30 = 440.
  expect_paid("modifiers within their groups", burger_with(Json::array({no_bun, ketchup, chili}), 440));
  // Oat was refused on a burger but belongs to the tea: 50 + 30 = 80.
  expect_paid("a product's own modifier", sale(Json::array({with(with(line(p1_, "Tea", 1, 50), "modifiers",
                                                                    Json::array({oat})),
                                                               "lineTotal", 80)}),
                                                80));
}

}  // namespace
}  // namespace pos
