// The acts a permission key names ask for it: a cashier sells, takes payment and moves cash, but
// voids, returns, adjusts stock and changes the catalog only once an owner grants the key.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Adds a cashier beside the owner that the base fixture signs in. Each test acts through whichever
// user signed in last, so the order of sign-ins decides whose permissions a request is judged by.
class ActPermissions : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: creating a user is sent under the owner's session it
    // leaves behind.
    OrderChangeTest::SetUp();
    TestResponse created = send("POST", "/api/users",
                                Json{{"email", "cashier@till.test"}, {"role", 3},
                                     {"password", "cashier-pass"}, {"firstName", "Cass"}}
                                    .dump());
    ASSERT_EQ(created.status, 201u) << created.body;
    cashier_id_ = json_of(created)["id"];
  }
  // The session document holds one signed-in user: signing in replaces the owner's session.
  void sign_in_as(const std::string& email, const std::string& password) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", password}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }
  std::string cashier_id_;
};

TEST_F(ActPermissions, ACashierSellsButVoidsReturnsAdjustsAndRepricesOnlyWithTheKey) {
  // Sold and paid while the owner is still signed in, so the cashier has a finished order to try
  // to void and return.
  const std::string paid = sell(tea_and_cake_lines(), 155);
  const std::string session_id =
      rows("SELECT id FROM register_sessions WHERE status = 1")[0]["id"];
  ASSERT_NO_FATAL_FAILURE(sign_in_as("cashier@till.test", "cashier-pass"));

  struct Case {
    const char* method;
    std::string target;
    std::string body;
    // The permission key the refusal has to name; permission_need turns it into the expected
    // message.
    const char* key;
  } refused[] = {
      {"POST", "/api/orders/" + paid + "/void", "{}", "void.approve"},
      {"POST", "/api/returns/orders/" + paid,
       Json{{"items", Json::array({{{"productId", p1_}, {"quantity", 1}}})}}.dump(),
       "refund.approve"},
      {"POST", "/api/inventory/location/" + location_ + "/adjust",
       Json{{"productId", p1_}, {"quantityDelta", 5}}.dump(), "inventory.stock_adjustment.approve"},
      {"PUT", "/api/products/" + p1_, Json{{"price", 1}}.dump(), "inventory.manage"},
      {"POST", "/api/products", Json{{"name", "Gum"}, {"price", 5}}.dump(), "inventory.manage"},
      {"DELETE", "/api/products/" + p2_, "", "inventory.manage"},
      {"POST", "/api/inventory/transfers", Json{{"fromLocationId", location_}}.dump(),
       "inventory.manage"},
  };
  for (const Case& c : refused) {
    expect_error(send(c.method, c.target, c.body), 403, "permission_required",
                 std::string(permission_need(c.key)));
  }
  // A 403 alone would not show that nothing was written, so the stored rows are checked too. Stock
  // of p1_ starts at 10 and the paid sale took 2, so 8 means that neither the void, the return nor
  // the +5 adjustment went through.
  EXPECT_EQ(order_row(paid)["status"], 1);
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(stock_of(p1_), 8);
  EXPECT_EQ(rows("SELECT price FROM products WHERE id = ?1", {p1_})[0]["price"], 50);

  // Selling with 0 paid leaves the order open, which gives the cashier a payment of the full 155
  // to take without any extra key.
  const std::string open_order = sell(tea_and_cake_lines(), 0);
  TestResponse payment =
      send("POST", "/api/orders/" + open_order + "/payments",
           Json{{"payments", Json::array({{{"method", 1}, {"amount", 155}}})}}.dump());
  EXPECT_EQ(payment.status, 200u) << payment.body;
  EXPECT_EQ(send("POST", "/api/registersessions/" + session_id + "/cash-movements",
                 Json{{"type", 1}, {"amount", 20}}.dump())
                .status,
            200u);

  // The override is granted by the owner, and signing in again replaces the cashier's session,
  // hence the switch back below before the void is retried.
  ASSERT_NO_FATAL_FAILURE(sign_in_as(testing_support::kTestOwnerEmail,
                                     testing_support::kTestOwnerPassword));
  TestResponse granted = send("PUT", "/api/users/" + cashier_id_ + "/permission-overrides/void.approve",
                              Json{{"isAllowed", true}}.dump());
  ASSERT_EQ(granted.status, 200u) << granted.body;
  ASSERT_NO_FATAL_FAILURE(sign_in_as("cashier@till.test", "cashier-pass"));
  EXPECT_EQ(send("POST", "/api/orders/" + paid + "/void", "{}").status, 204u);
  // The open order took p1_ from 8 to 6, and voiding the paid one returns its 2, which makes 8
  // again.
  EXPECT_EQ(stock_of(p1_), 8) << "the second sale's tea is still out";
  // Only void.approve was granted, so a return still lacks its own key. It targets the open order
  // because the paid one is now voided.
  expect_error(send("POST", "/api/returns/orders/" + open_order,
                    Json{{"items", Json::array({{{"productId", p1_}, {"quantity", 1}}})}}.dump()),
               403, "permission_required");
}

TEST_F(ActPermissions, AnOwnerCanWithdrawAKeyFromAManagerThroughTheRoleTemplate) {
  // Role 2 is the role the manager below is created with. The template is changed before that user
  // exists, so the refusal comes from the role and not from an override on the user.
  TestResponse withdrawn =
      send("PUT", "/api/auth/permission-configuration/roles/2",
           Json{{"role", 2},
                {"permissions", Json::array({{{"permission", "cash.movement.create"},
                                              {"isAllowed", false}}})}}
               .dump());
  ASSERT_EQ(withdrawn.status, 200u) << withdrawn.body;
  TestResponse manager = send("POST", "/api/users",
                              Json{{"email", "manager@till.test"}, {"role", 2},
                                   {"password", "manager-pass"}, {"firstName", "Max"}}
                                  .dump());
  ASSERT_EQ(manager.status, 201u) << manager.body;
  const std::string session_id =
      rows("SELECT id FROM register_sessions WHERE status = 1")[0]["id"];
  ASSERT_NO_FATAL_FAILURE(sign_in_as("manager@till.test", "manager-pass"));
  expect_error(send("POST", "/api/registersessions/" + session_id + "/cash-movements",
                    Json{{"type", 2}, {"amount", 20}}.dump()),
               403, "permission_required", std::string(permission_need("cash.movement.create")));
  // The refused movement must leave no row behind.
  EXPECT_EQ(count("cash_movements"), 0);
}

}  // namespace
}  // namespace pos
