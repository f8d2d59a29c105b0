// Promotions through the till executable: made by the owner, listed and answered at the
// checkout; a cashier may ask for the cart's promotion but not make one.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TestResponse;

bool lists_id(const Json& listed, const std::string& id) {
  // An error answer is an object, not an array, and counts as not listing the id.
  if (!listed.is_array()) return false;
  for (const Json& row : listed) {
    if (row.value("id", "") == id) return true;
  }
  return false;
}

TEST(PromotionsInTheTill, MadeListedAnsweredAndGuarded) {
  testing_support::OnboardedTill till(1);
  // The requests below need a running till, so nothing else is tried when it did not come up.
  ASSERT_TRUE(till.ready());

  TestResponse made = till.send("POST", "/api/promotions",
                                Json{{"name", "Ten off"}, {"type", 1}, {"value", 10}}.dump());
  ASSERT_EQ(made.status, 200u) << made.body;
  // The id is made by the till, so it is kept here to recognise the row in the lists and in the
  // checkout's answer.
  const std::string ten_off = json_of(made).value("id", "");
  EXPECT_EQ(json_of(made).value("tenantId", ""), till.tenant_id());
  // A second, inactive row gives the lists something to leave out, and the checkout something to
  // pass over.
  TestResponse paused = till.send("POST", "/api/promotions",
                                  Json{{"name", "Paused"}, {"isActive", false}}.dump());
  ASSERT_EQ(paused.status, 200u) << paused.body;
  const std::string paused_id = json_of(paused).value("id", "");

  Json active = json_of(till.send("GET", "/api/promotions"));
  EXPECT_TRUE(lists_id(active, ten_off)) << active;
  EXPECT_FALSE(lists_id(active, paused_id)) << active;
  // Asking for inactive rows shows that the paused one was stored and merely filtered out above.
  EXPECT_TRUE(lists_id(json_of(till.send("GET", "/api/promotions?includeInactive=true")),
                       paused_id));
  // An amount off the order needs no cart lines, so the empty items list still gets 10 off 300.
  Json answer = json_of(till.send("POST", "/api/promotions/calculate",
                                  R"({"subtotalAmount":300,"items":[]})"));
  EXPECT_EQ(answer["promotionId"], ten_off) << answer;
  EXPECT_EQ(answer["discountAmount"], 10) << answer;
  EXPECT_EQ(answer["total"], 290) << answer;

  TestResponse cashier = till.send("POST", "/api/users",
                                   Json{{"email", "cashier@till.test"}, {"role", 3},
                                        {"password", "cashier-pass"}, {"firstName", "Cass"}}
                                       .dump());
  ASSERT_EQ(cashier.status, 201u) << cashier.body;
  // Sent without a token, as the cashier has none until this answer arrives.
  TestResponse login = testing_support::send_to_till(
      till.port(), "POST", "/api/auth/login",
      Json{{"identifier", "cashier@till.test"}, {"password", "cashier-pass"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  const std::string token = json_of(login).value("accessToken", "");
  // Passes the cashier's token with each request, so the calls below differ from the owner's only
  // in who is asking.
  auto as_cashier = [&](const std::string& method, const std::string& target,
                        const std::string& body = {}) {
    return testing_support::send_to_till(till.port(), method, target, body, token);
  };

  TestResponse refused = as_cashier("POST", "/api/promotions", R"({"name":"Mine","value":50})");
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_EQ(json_of(refused).value("error", ""), "permission_required");
  // Takes the expected words from the permission table itself, so a change of wording there does
  // not break this test.
  EXPECT_EQ(json_of(refused).value("message", ""),
            std::string(permission_need("promotions.manage")));
  // Reads the database directly, because a refusal in the answer does not prove that nothing was
  // written. The two rows are the owner's Ten off and Paused.
  auto stored = query_rows_json(till.scope_dir(), "SELECT id FROM promotions", {});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->size(), 2u);

  TestResponse listed = as_cashier("GET", "/api/promotions");
  EXPECT_EQ(listed.status, 200u) << listed.body;
  EXPECT_TRUE(lists_id(json_of(listed), ten_off));
  // The permission guards making a promotion, not asking for one. The body leaves out items
  // altogether, which works like the empty list above.
  TestResponse calculated =
      as_cashier("POST", "/api/promotions/calculate", R"({"subtotalAmount":300})");
  EXPECT_EQ(calculated.status, 200u) << calculated.body;
  EXPECT_EQ(json_of(calculated)["promotionId"], ten_off) << calculated.body;
}

}  // namespace
}  // namespace pos
