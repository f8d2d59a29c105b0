// The service and delivery charges of a restaurant order are the till's: a dine-in carries the
// register's set service charge and a delivery its set delivery charge, each order type carries
// only its own charge, and only a user who may discount charges less. The stored order, the
// answer and the receipt agree on the charges and the total, for a new order and for a tab whose
// type changes.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Picks which user sends a case's request; `as()` turns it into a sign-in. The tables rely on the
// two differing in one right: a cashier who sends a new dine-in with less than the set service
// charge is refused, the owner is not.
enum class Who { owner, cashier };
constexpr int kTakeaway = 1;
constexpr int kDineIn = 2;
constexpr int kDelivery = 3;

// One order sent to a fresh tab. A refused case stops at `status` and leaves the three amounts at
// their zero defaults, which the test then never reads.
struct NewOrderCase {
  const char* name;
  Who who;
  int order_type;
  // "items" and "orderType" have no effect here, because `open()` writes its own over them.
  Json sent;  // the body's charge and total members
  unsigned status;
  double service = 0;
  double delivery = 0;
  double total = 0;
};

// 2 Naan at 40 (no tax): 80 before charges. The register sets 20 for service, 30 for delivery.
const NewOrderCase kNewOrders[] = {
    {"a cashier's dine-in without a charge takes the set one", Who::cashier, kDineIn, Json::object(),
     201, 20, 0, 100},
    {"a cashier's dine-in at the set charge", Who::cashier, kDineIn,
     {{"serviceChargeAmount", 20}}, 201, 20, 0, 100},
    {"a cashier may charge more than the set charge", Who::cashier, kDineIn,
     {{"serviceChargeAmount", 25}}, 201, 25, 0, 105},
    {"a cashier's dine-in without service charge is refused", Who::cashier, kDineIn,
     {{"serviceChargeAmount", 0}}, 403},
    {"a cashier's dine-in below the set charge is refused in either spelling", Who::cashier,
     kDineIn, {{"serviceCharge", 19.98}}, 403},
    {"a negative service charge is a bad figure, whoever sends it", Who::cashier, kDineIn,
     {{"serviceChargeAmount", -5}}, 400},
    {"a takeaway carries no service charge, whatever its body and total say", Who::cashier,
     kTakeaway, {{"serviceChargeAmount", 20}, {"deliveryChargeAmount", 30}, {"totalAmount", 130}},
     201, 0, 0, 80},
    {"a delivery carries its delivery charge and no service charge", Who::cashier, kDelivery,
     {{"serviceChargeAmount", 20}}, 201, 0, 30, 110},
    {"a dine-in carries no delivery charge", Who::cashier, kDineIn,
     {{"deliveryChargeAmount", 30}}, 201, 20, 0, 100},
    {"the owner may take the service charge off", Who::owner, kDineIn,
     {{"serviceChargeAmount", 0}}, 201, 0, 0, 80},
    {"the owner may charge less", Who::owner, kDineIn, {{"serviceChargeAmount", 10}}, 201, 10, 0,
     90},
    {"the owner's takeaway carries no service charge either", Who::owner, kTakeaway,
     {{"serviceChargeAmount", 20}}, 201, 0, 0, 80},
};

// One change to an open tab. There is no status member because each change is expected to answer
// 200: a cashier's service charge that is too low or too high is replaced by the till's figure,
// not refused.
struct TabChangeCase {
  const char* name;
  int opened_as;
  Who who;
  // The value under "items" is only a marker and is never sent: the test looks for the key and
  // puts a real line array in its place.
  Json sent;
  double service;
  double delivery;
  double total;
};

// Each tab is opened by the owner with 2 Naan at 40 at the register's set charges; "items" sends
// 3 Naan instead.
const TabChangeCase kTabChanges[] = {
    {"a dine-in made a takeaway drops its service charge", kDineIn, Who::cashier,
     {{"orderType", kTakeaway}}, 0, 0, 80},
    {"so it does when the pad still sends the charge, with new lines", kDineIn, Who::cashier,
     {{"orderType", kTakeaway},
      {"serviceChargeAmount", 20},
      {"items", "3 Naan"}},
     0, 0, 120},
    {"a dine-in made a delivery swaps its service charge for the delivery charge", kDineIn,
     Who::cashier, {{"orderType", kDelivery}}, 0, 30, 110},
    {"a cashier's higher charge on a dine-in tab is not taken", kDineIn, Who::cashier,
     {{"serviceChargeAmount", 30}}, 20, 0, 100},
    {"a takeaway made a dine-in takes the set charge", kTakeaway, Who::cashier,
     {{"orderType", kDineIn}}, 20, 0, 100},
    {"a cashier's takeaway made a dine-in takes no less than the set charge", kTakeaway,
     Who::cashier, {{"orderType", kDineIn}, {"serviceChargeAmount", 0}}, 20, 0, 100},
    {"a cashier's takeaway made a dine-in may take more", kTakeaway, Who::cashier,
     {{"orderType", kDineIn}, {"serviceChargeAmount", 25}}, 25, 0, 105},
    {"the owner's takeaway made a dine-in may take none", kTakeaway, Who::owner,
     {{"orderType", kDineIn}, {"serviceChargeAmount", 0}}, 0, 0, 80},
    {"the owner's dine-in made a takeaway drops its service charge too", kDineIn, Who::owner,
     {{"orderType", kTakeaway}}, 0, 0, 80},
};

class OrderCharges : public testing_support::OrderChangeTest {
 protected:
  // Replaces the inherited `SetUp()` instead of calling it, since this till is started with
  // another argument. The session that the inherited one would have opened must therefore be
  // opened here, or orders would be refused with 409.
  void SetUp() override {
    start_till(4);
    ASSERT_NO_FATAL_FAILURE(open_session());
    // The charges are written for this register, so the request names it. All expected totals in
    // both tables rest on these 20 and 30.
    TestResponse set = send("PUT", "/api/settings?registerId=" + register_,
                            Json{{"restaurant", {{"serviceChargeAmount", 20},
                                                 {"deliveryChargeAmount", 30}}}}
                                .dump());
    ASSERT_EQ(set.status, 200u) << set.body;
  }
  // Signs in only when the user changes, so a run of cases by one user costs one login. Call it
  // before the request that the user should send, as the sign-in replaces the shared `token_`.
  void as(Who who) {
    if (who == signed_in_) return;
    if (who == Who::owner) {
      sign_in_as_owner();
    } else {
      // The first cashier sign-in also creates the cashier, using the token in force, which is
      // still the owner's at that point. If it fails, the macro returns from here and `signed_in_`
      // keeps its old value.
      ASSERT_NO_FATAL_FAILURE(sign_in_as_cashier());
    }
    signed_in_ = who;
  }
  // The price is fixed at 40 and no tax is added, so a total is 40 times the quantity plus the
  // charge: 2 on a dine-in give 80 + 20 = 100.
  Json naan(double quantity) const { return line(p2_, "Naan", quantity, 40); }

  // Takes `body` by value, so the shared case tables stay unchanged. It sends no payments, which
  // leaves the order an open tab that can still be updated or paid.
  TestResponse open(Who who, int order_type, Json body) {
    as(who);
    body["items"] = Json::array({naan(2)});
    body["orderType"] = order_type;
    return post_order(body);
  }

  // The stored row, the answer and the order's receipt name the same charges and total.
  void expect_charged(const std::string& order_id, const TestResponse& answer, double service,
                      double delivery, double total) {
    const Json row = order_row(order_id);
    EXPECT_EQ(row["serviceChargeAmount"], service);
    EXPECT_EQ(row["deliveryChargeAmount"], delivery);
    EXPECT_EQ(row["totalAmount"], total);
    const Json view = json_of(answer);
    EXPECT_EQ(view["serviceChargeAmount"], service);
    EXPECT_EQ(view["deliveryChargeAmount"], delivery);
    EXPECT_EQ(view["totalAmount"], total);
    // The receipt is fetched anew, after any change to the tab, and names its amounts differently
    // from the order: "serviceCharge", "deliveryCharge" and "total".
    TestResponse receipt = send("GET", "/api/orders/" + order_id + "/receipt");
    // A failed assertion leaves only this helper, so the calling loop still goes on to its next
    // case.
    ASSERT_EQ(receipt.status, 200u) << receipt.body;
    EXPECT_EQ(json_of(receipt)["serviceCharge"], service);
    EXPECT_EQ(json_of(receipt)["deliveryCharge"], delivery);
    EXPECT_EQ(json_of(receipt)["total"], total);
  }

  // Must name the user whose token is in force, because `as()` skips the sign-in on its word. Each
  // test gets a new fixture and so starts as the owner again.
  Who signed_in_ = Who::owner;
};

TEST_F(OrderCharges, ANewOrderCarriesTheTillsChargeForItsType) {
  for (const NewOrderCase& c : kNewOrders) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, since the orders accepted in earlier cases stay in the store.
    const size_t orders_before = rows("SELECT id FROM orders").size();
    TestResponse sold = open(c.who, c.order_type, c.sent);
    EXPECT_EQ(sold.status, c.status) << sold.body;
    if (c.status != 201) {
      // The table holds two kinds of refusal: 403 for a cashier's charge below the set one, 400
      // for a negative figure. A case with a third status would need its own error code here.
      EXPECT_EQ(json_of(sold).value("error", ""),
                c.status == 403 ? "permission_required" : "invalid_amount");
      EXPECT_EQ(rows("SELECT id FROM orders").size(), orders_before);
      // A refusal has no order id to look up and no expected amounts.
      continue;
    }
    expect_charged(json_of(sold)["id"], sold, c.service, c.delivery, c.total);
  }
}

TEST_F(OrderCharges, ATabWhoseTypeChangesIsChargedForItsNewType) {
  for (const TabChangeCase& c : kTabChanges) {
    SCOPED_TRACE(c.name);
    // Either way the tab starts at the set charges: a dine-in at 80 + 20 = 100, a takeaway at 80.
    const Json charged = c.opened_as == kDineIn ? Json{{"serviceChargeAmount", 20}} : Json::object();
    TestResponse opened = open(Who::owner, c.opened_as, charged);
    ASSERT_EQ(opened.status, 201u) << opened.body;
    const std::string tab = json_of(opened)["id"];
    // Has to follow `open()`, which has just signed the owner in.
    as(c.who);
    Json body = c.sent;
    // 3 Naan come to 120. With the type changed to takeaway the total must be exactly that,
    // although the pad still sends a charge of 20.
    if (body.contains("items")) body["items"] = Json::array({naan(3)});
    TestResponse changed = send("PUT", "/api/orders/" + tab, body.dump());
    EXPECT_EQ(changed.status, 200u) << changed.body;
    expect_charged(tab, changed, c.service, c.delivery, c.total);
  }

  // A tab made a takeaway is then paid at what the pad shows.
  TestResponse opened = open(Who::cashier, kDineIn, Json::object());
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"];
  ASSERT_EQ(send("PUT", "/api/orders/" + tab, Json{{"orderType", kTakeaway}}.dump()).status, 200u);
  // The 80 settles the tab only if the service charge is really gone. Were 100 still due, the
  // order would stay open with status 0.
  TestResponse paid = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", Json::array({{{"method", 1}, {"amount", 80}}})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
  EXPECT_EQ(order_row(tab)["amountPaid"], 80);
}

// Keeps the inherited `SetUp()`, so a session is open but no charges are ever set for the
// register.
class RetailCharges : public testing_support::OrderChangeTest {};

// A till that keeps no charges totals none: its total is what its rows and its receipt explain.
TEST_F(RetailCharges, ASaleTotalsNoChargeTheTillDoesNotKeep) {
  // Both charges are sent on a dine-in, the type that carries a service charge on a restaurant
  // till. Adding them would give 130; the expected total stays 2 x 40 = 80.
  TestResponse sold = post_order({{"items", Json::array({line(p2_, "Cake", 2, 40)})},
                                  {"orderType", kDineIn},
                                  {"serviceChargeAmount", 20},
                                  {"deliveryChargeAmount", 30}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order_id = json_of(sold)["id"];
  EXPECT_EQ(order_row(order_id)["totalAmount"], 80);
  EXPECT_EQ(json_of(sold)["totalAmount"], 80);
  TestResponse receipt = send("GET", "/api/orders/" + order_id + "/receipt");
  ASSERT_EQ(receipt.status, 200u) << receipt.body;
  EXPECT_EQ(json_of(receipt)["serviceCharge"], 0);
  EXPECT_EQ(json_of(receipt)["total"], 80);
}

}  // namespace
}  // namespace pos
