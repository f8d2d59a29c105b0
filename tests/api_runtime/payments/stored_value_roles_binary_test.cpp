// Stored value is minted and moved by hand only by a manager: issuing, voiding and redeeming gift
// cards outside a sale, adding or taking loyalty points and store credit, selling salon package
// sessions, and invoicing balance adjustments answer a cashier and staff 403 and store nothing,
// in the till executable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/api_runtime/customers/customer_till.h"

namespace pos {
namespace {

using testing_support::error_of;
using testing_support::json_of;
using testing_support::OnboardedTill;
using testing_support::send_to_till;
using testing_support::store_rows;
using testing_support::TestResponse;

struct Role {
  const char* email;
  int role;
  bool allowed;
};
constexpr const char* kPassword = "user-pass-1";
const Role kRoles[] = {{"cashier@till.test", 3, false},
                       {"staff@till.test", 4, false},
                       {"manager@till.test", 2, true},
                       {testing_support::kTestOwnerEmail, 1, true}};

struct Act {
  const char* method;
  std::string target;
  std::string body;
  unsigned success;
  const char* refusal = "manager_required";  // the code a cashier and staff get
};

// The till keeps one session: each sign-in ends the one before.
std::string sign_in(const OnboardedTill& till, const Role& role) {
  const bool owner = role.role == 1;
  TestResponse login = send_to_till(
      till.port(), "POST", "/api/auth/login",
      Json{{"identifier", role.email},
           {"password", owner ? testing_support::kTestOwnerPassword : kPassword}}
          .dump());
  EXPECT_EQ(login.status, 200u) << login.body;
  return json_of(login).value("accessToken", std::string());
}

void create_users(const OnboardedTill& till) {
  for (const Role& role : kRoles) {
    if (role.role == 1) continue;
    TestResponse made = till.send(
        "POST", "/api/users",
        Json{{"email", role.email}, {"password", kPassword}, {"role", role.role}}.dump());
    ASSERT_EQ(made.status, 201u) << made.body;
  }
}

// Every act as every role: the allowed get the act's answer, the others 403 with the act's
// refusal and `stored` reading the same before and after.
void run_acts(const OnboardedTill& till, const std::vector<Act>& acts,
              const std::function<Json()>& stored) {
  for (const Role& role : kRoles) {
    const std::string token = sign_in(till, role);
    for (const Act& act : acts) {
      const Json before = stored();
      TestResponse answer = send_to_till(till.port(), act.method, act.target, act.body, token);
      if (role.allowed) {
        EXPECT_EQ(answer.status, act.success) << role.email << " " << act.target << answer.body;
      } else {
        EXPECT_EQ(answer.status, 403u) << role.email << " " << act.target << answer.body;
        EXPECT_EQ(error_of(answer), act.refusal) << role.email << " " << act.target;
        EXPECT_EQ(stored(), before) << role.email << " " << act.target;
      }
    }
  }
}

TEST(StoredValueRoles, GiftCardsPointsAndStoreCreditAreAManagersToMove) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  testing_support::seed_customers(till);
  ASSERT_NO_FATAL_FAILURE(create_users(till));
  TestResponse issued = till.send("POST", "/api/gift-cards", R"({"amount":50})");
  ASSERT_EQ(issued.status, 201u) << issued.body;
  const std::string card = json_of(issued).value("id", "");
  TestResponse spent = till.send("POST", "/api/gift-cards", R"({"amount":1000})");
  ASSERT_EQ(spent.status, 201u) << spent.body;
  const std::string spent_card = json_of(spent).value("id", "");

  const std::vector<Act> acts = {
      {"POST", "/api/gift-cards", R"({"amount":1e12})", 201},
      {"POST", "/api/gift-cards", R"({"initialBalance":25,"customerId":"C"})", 201},
      {"POST", "/api/gift-cards/" + card + "/void", "", 200},
      // Emptying a card outside a sale pays its value out like a refund.
      {"POST", "/api/gift-cards/redeem", Json{{"giftCardId", spent_card}, {"amount", 10}}.dump(),
       200, "permission_required"},
      {"POST", "/api/customers/C/loyalty/add?points=1000000000000", "{}", 200},
      {"POST", "/api/customers/C/loyalty/add", R"({"points":-40})", 200},
      {"POST", "/api/customers/loyalty/redeem", R"({"customerId":"C","points":10})", 200},
      // Beyond the amount bound even for a manager: the balance it would leave is refused.
      {"POST", "/api/customers/C/store-credit", R"({"amountCents":1e12})", 400},
      {"POST", "/api/customers/C/store-credit", R"({"amountCents":1e9})", 200},
      {"POST", "/api/customers/C/store-credit", R"({"direction":"debit","amountCents":100})",
       200},
  };
  run_acts(till, acts, [&] {
    return Json::array(
        {store_rows(till, "SELECT id, current_balance, status FROM gift_cards ORDER BY rowid"),
         store_rows(till, "SELECT COUNT(*) AS n FROM gift_card_transactions"),
         store_rows(till, "SELECT loyalty_points, store_credit_cents FROM customers"),
         store_rows(till, "SELECT COUNT(*) AS n FROM store_credit_ledger")});
  });
  // What the two allowed roles did, and nothing more: two cards each, the first one voided.
  EXPECT_EQ(store_rows(till, "SELECT COUNT(*) AS n FROM gift_cards")[0]["n"], 6);
  EXPECT_EQ(store_rows(till, "SELECT current_balance FROM gift_cards WHERE id = ?1", {spent_card}),
            Json::parse(R"([{"currentBalance":980}])"));
  EXPECT_EQ(store_rows(till, "SELECT status FROM gift_cards WHERE id = ?1", {card}),
            Json::parse(R"([{"status":4}])"));
  EXPECT_EQ(store_rows(till, "SELECT COUNT(*) AS n FROM store_credit_ledger")[0]["n"], 4);
}

TEST(StoredValueRoles, SalonPackageSessionsAreSoldByAManager) {
  OnboardedTill till(3);
  ASSERT_TRUE(till.ready());
  ASSERT_NO_FATAL_FAILURE(create_users(till));
  ASSERT_TRUE(
      execute_sql(till.scope_dir(),
                  "INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', ?1, 1)",
                  {till.tenant_id()})
          .ok());
  TestResponse package = till.send("POST", "/api/salon/packages", R"({"name":"Cut","sessions":5})");
  ASSERT_EQ(package.status, 201u) << package.body;
  run_acts(till,
           {{"POST", "/api/salon/packages/" + json_of(package).value("id", "") + "/purchase",
             R"({"customerId":"C","sessions":1e12})", 201}},
           [&] { return store_rows(till, "SELECT id, sessions_remaining FROM customer_packages"); });
  EXPECT_EQ(store_rows(till, "SELECT sessions_remaining FROM customer_packages"),
            Json::parse(R"([{"sessionsRemaining":5},{"sessionsRemaining":5}])"));
}

TEST(StoredValueRoles, InvoicingBalanceAdjustmentsAreAManagers) {
  OnboardedTill till(6);
  ASSERT_TRUE(till.ready());
  ASSERT_NO_FATAL_FAILURE(create_users(till));
  run_acts(till,
           {{"POST", "/api/invoicing/balance-adjustments",
             R"({"customerId":"c1","amount":1e9,"adjustmentType":"manual_credit"})", 201}},
           [&] { return store_rows(till, "SELECT id FROM customer_balance_adjustments"); });
  EXPECT_EQ(store_rows(till, "SELECT COUNT(*) AS n FROM customer_balance_adjustments")[0]["n"], 2);
}

}  // namespace
}  // namespace pos
