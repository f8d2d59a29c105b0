// Who may sell below the till's prices, discount beyond its promotions, open the drawer and close
// the register, and whose name a write carries: each of the four roles signed in over HTTP.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// One person the tests sign in as. The `role` number is sent to the users endpoint and is also the
// index into `ids_`. The owner's `email` here is only a label for messages, because `sign_in` puts
// the fixture's own owner address in its place.
struct Role {
  const char* email;
  int role;
  bool holds_keys;  // the role's default keys hold the four keys of these acts
};
// The tests pick entries by position, so the order is fixed: an entry stands at its role number
// less one, and the cashier, role 3, is `kRoles[2]`. `ids_` is indexed by the role number itself,
// so the same cashier is `ids_[3]`.
const Role kRoles[] = {{"owner", 1, true}, {"manager@till.test", 2, true},
                       {"cashier@till.test", 3, false}, {"staff@till.test", 4, false}};

class SaleGuards : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as `add_users` sends its requests as the owner it leaves
    // signed in.
    OrderChangeTest::SetUp();
    // An ASSERT inside a helper ends only that helper. The wrapper ends the caller too, so that no
    // test runs with half of its users missing.
    ASSERT_NO_FATAL_FAILURE(add_users());
  }
  // The manager, the cashier and the staff member beside the signed-in owner.
  void add_users() {
    for (const Role& role : kRoles) {
      // The owner already exists from the base set-up. Only the id is needed, and it is read
      // below.
      if (role.role == 1) continue;
      TestResponse created = send("POST", "/api/users",
                                  Json{{"email", role.email}, {"role", role.role},
                                       {"password", "user-pass-1"}, {"firstName", "Pat"}}
                                      .dump());
      ASSERT_EQ(created.status, 201u) << created.body;
      ids_[role.role] = json_of(created)["id"];
    }
    // This answers for whoever is signed in, so it has to run before any call of `sign_in`.
    // Otherwise `ids_[1]` would not be the owner's.
    TestResponse me = send("GET", "/api/auth/me");
    ASSERT_EQ(me.status, 200u) << me.body;
    ids_[1] = json_of(me)["id"];
  }
  // The session document holds one signed-in user: signing in replaces the previous session.
  void sign_in(const Role& role) {
    // The owner signs in with the fixture's credentials, the others with the password `add_users`
    // gave them.
    const bool owner = role.role == 1;
    TestResponse login = send(
        "POST", "/api/auth/login",
        Json{{"identifier", owner ? testing_support::kTestOwnerEmail : role.email},
             {"password", owner ? testing_support::kTestOwnerPassword : "user-pass-1"}}
            .dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    // Requests sent after this go out as the new user. When a test goes back to an earlier role it
    // has to sign that role in again, as the old token is not kept.
    token_ = json_of(login)["accessToken"];
  }
  // Allows one key to the user of a role by an override on that user. It signs the owner in to do
  // so and leaves the owner signed in, so a caller must sign in the role under test afterwards.
  void grant(int role, const std::string& key) {
    ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[0]));
    TestResponse granted = send("PUT", "/api/users/" + ids_[role] + "/permission-overrides/" + key,
                                Json{{"isAllowed", true}}.dump());
    ASSERT_EQ(granted.status, 200u) << granted.body;
  }
  // Finds the session by its open status, 1, so the id changes after a close and a reopening. A
  // session must be open when this is called, since the first row is taken without a look at the
  // count.
  std::string session_id() { return rows("SELECT id FROM register_sessions WHERE status = 1")[0]["id"]; }
  // A 200 tab of 4 Tea at 50, open, with 50 paid.
  std::string open_tab() {
    return sell(Json::array({line(p1_, "Tea", 4, 50)}), 50);
  }

  // Five places let the role numbers 1 to 4 index directly; place 0 stays unused.
  std::string ids_[5];
};

// One act of the till, sent as the signed-in user; `key` is the permission it asks for.
struct Act {
  const char* name;
  const char* key;
  // Held as a function so that the same request can be sent again for each role, under the token
  // in force at the moment of the call.
  std::function<TestResponse()> send;
};

// Runs the same acts for all four roles, then once more for the cashier after the owner has
// granted the keys. The second pass shows that the refusals came from the missing keys and not
// from the requests themselves.
TEST_F(SaleGuards, EachKeyGuardsItsActForTheRolesBelowManagerUntilTheOwnerGrantsIt) {
  // Opened while the owner is still signed in. The acts capture the tab by reference and all work
  // on this one order, so it has to stand unchanged whenever a new role begins.
  const std::string tab = open_tab();
  const Json cheap_tea = Json::array({line(p1_, "Tea", 1, 0.01)});
  std::vector<Act> acts = {
      {"a tea sold at 0.01", "price.override",
       [&] {
         return post_order({{"items", cheap_tea},
                              {"payments", Json::array({{{"method", 1}, {"amount", 0.01}}})}});
       }},
      {"a 100 % discount", "discount.override",
       [&] {
         // Two Tea at 50 make 100, and the discount of 100 takes all of it.
         return post_order({{"items", Json::array({line(p1_, "Tea", 2, 50)})},
                              {"discountAmount", 100}});
       }},
      {"the open tab re-priced", "price.override",
       [&] {
         // Four at 12.5 make 50, which is what the tab has already been paid. That is why the
         // reset below puts back the status as well as the amounts.
         return send("PUT", "/api/orders/" + tab,
                       Json{{"items", Json::array({line(p1_, "Tea", 4, 12.5)})}}.dump());
       }},
      {"the drawer opened", "cash.drawer.open",
       [&] { return send("POST", "/api/hardware/drawer/open", "{}"); }},
  };

  for (const Role& role : kRoles) {
    ASSERT_NO_FATAL_FAILURE(sign_in(role));
    for (const Act& act : acts) {
      // Taken anew before each act, because the acts of the owner and the manager do store orders
      // and a single count from the start would no longer match.
      const int64_t orders = count("orders");
      const Json tab_row = order_row(tab);
      TestResponse answer = act.send();
      if (role.holds_keys) {
        EXPECT_LT(answer.status, 300u) << role.email << ": " << act.name << " " << answer.body;
        // Two acts share this key. The status tells them apart: the sale at 0.01 is a new order
        // and answers 201, while the PUT on the tab answers 200, and only the PUT leaves something
        // to undo.
        if (std::string(act.key) == "price.override" && answer.status == 200u) {
          // The owner re-priced the tab; put it back for the next role.
          ASSERT_NO_FATAL_FAILURE(run("UPDATE orders SET status = 0, total_amount = 200, "
                                      "subtotal_amount = 200 WHERE id = ?1", {tab}));
          // The line goes back to 50 as well, so that the next role's PUT is again a cut from 50
          // to 12.5 and not a repeat of the stored price.
          ASSERT_NO_FATAL_FAILURE(run("UPDATE order_items SET unit_price = 50, line_total = 200 "
                                      "WHERE order_id = ?1", {tab}));
        }
        continue;
      }
      // The expected text comes from `permission_need`, so the test follows the wording kept with
      // the permissions and still checks that the right key is named.
      expect_error(answer, 403, "permission_required",
                   std::string(permission_need(act.key)));
      // A refusal must come before anything is written: no order more, and the tab's row the same
      // in every column read.
      EXPECT_EQ(count("orders"), orders) << role.email << ": " << act.name;
      EXPECT_EQ(order_row(tab), tab_row) << role.email << ": " << act.name;
    }
  }

  // `price.override` stands in the list twice, so it is granted twice, and the second grant must
  // answer 200 like the first.
  for (const Act& act : acts) grant(3, act.key);
  // Needed because `grant` leaves the owner signed in; without it the acts below would pass on the
  // owner's own keys.
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  for (const Act& act : acts) {
    // The tab needs no reset here, as each act is sent only once.
    TestResponse answer = act.send();
    EXPECT_LT(answer.status, 300u) << "granted: " << act.name << " " << answer.body;
  }
}

// Takes the cashier, who holds no override key, up to the edge of what needs none, then just past
// it on each side: discount, total and line total.
TEST_F(SaleGuards, TheTillsOwnPricesAndThePromotionNeedNoKey) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  // Above the catalog price, and a discount no promotion gives of 0: nothing to ask (the Tea's
  // 5 % tax is the till's own too).
  TestResponse dearer = post_order({{"items", Json::array({line(p1_, "Tea", 2, 60)})},
                                    {"payments", Json::array({{{"method", 1}, {"amount", 126}}})}});
  // Two at 60 make 120, and 5 % tax adds 6, so the tender of 126 covers the sale exactly and its
  // status becomes 1.
  EXPECT_EQ(dearer.status, 201u) << dearer.body;
  EXPECT_EQ(json_of(dearer)["status"], 1);

  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[0]));
  // Ten off is now what the till itself would give, so a discount of 10 passes without a key and
  // 10.02, two cents more, is refused.
  TestResponse promotion = send("POST", "/api/promotions",
                                Json{{"name", "Ten off"}, {"type", 1}, {"value", 10},
                                     {"isActive", true}}
                                    .dump());
  ASSERT_LT(promotion.status, 300u) << promotion.body;
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  TestResponse promoted = post_order({{"items", Json::array({line(p1_, "Tea", 2, 50)})},
                                      {"discountAmount", 10},
                                      {"payments", Json::array({{{"method", 1}, {"amount", 90}}})}});
  EXPECT_EQ(promoted.status, 201u) << promoted.body;
  expect_error(post_order({{"items", Json::array({line(p1_, "Tea", 2, 50)})},
                           {"discountAmount", 10.02}}),
               403, "permission_required", std::string(permission_need("discount.override")));
  // A total sent below the lines is a discount by another name.
  expect_error(post_order({{"items", Json::array({line(p1_, "Tea", 2, 50)})}, {"totalAmount", 20}}),
               403, "permission_required", std::string(permission_need("discount.override")));
  // A line total below its quantity times its price is a re-pricing.
  Json short_line = line(p1_, "Tea", 2, 50);
  // Two at 50 make 100 but the line says 60. The unit price is untouched, yet the refusal names
  // the price key and not the discount key.
  short_line["lineTotal"] = 60;
  expect_error(post_order({{"items", Json::array({short_line})}}), 403, "permission_required",
               std::string(permission_need("price.override")));
}

// The owner is signed in throughout. That role holds the override keys, so a 400 here cannot be a
// missing permission: these amounts are refused even to those who may discount freely.
TEST_F(SaleGuards, ASalesTotalsHoldTogetherForEveryRole) {
  const int64_t orders = count("orders");
  struct Case {
    const char* name;
    Json body;
    const char* message;
  } cases[] = {
      {"a total of -500", {{"items", Json::array({line(p1_, "Tea", 1, 50)})}, {"totalAmount", -500},
                           {"payments", Json::array({{{"method", 1}, {"amount", 0}}})}},
       "The total of the order must not be negative."},
      {"a discount above the lines", {{"items", Json::array({line(p1_, "Tea", 1, 50)})},
                                      {"discountAmount", 60}},
       "The discount of the order must not be above the lines' total."},
      {"a negative discount", {{"items", Json::array({line(p1_, "Tea", 1, 50)})},
                               {"discountAmount", -5}},
       "The discount of the order must not be negative."},
  };
  for (const Case& c : cases) {
    expect_error(post_order(c.body), 400, "invalid_amount", c.message);
  }
  // Checked once after the loop, so it covers all the refused bodies together.
  EXPECT_EQ(count("orders"), orders);

  // The owner's 100 % discount is a sale of 0, paid without a tender; an empty cart is not.
  TestResponse free_sale = post_order({{"items", Json::array({line(p2_, "Cake", 2, 50)})},
                                       {"discountAmount", 100}});
  // Two Cake at 50 less 100 leave 0 to pay, which is settled at once with status 1. The empty cart
  // below is also worth 0 but stays open with status 0, so a total of 0 alone does not make a sale
  // paid.
  ASSERT_EQ(free_sale.status, 201u) << free_sale.body;
  EXPECT_EQ(json_of(free_sale)["status"], 1);
  TestResponse empty = post_order({{"items", Json::array()}});
  ASSERT_EQ(empty.status, 201u) << empty.body;
  EXPECT_EQ(json_of(empty)["status"], 0);
  // Tenders must cover the total, whatever `amountPaid` claims.
  TestResponse claimed = post_order({{"items", Json::array({line(p1_, "Tea", 1, 50)})},
                                     {"amountPaid", 50}});
  ASSERT_EQ(claimed.status, 201u) << claimed.body;
  // The body says 50 was paid but brings no `payments`, so the order stays open.
  EXPECT_EQ(json_of(claimed)["status"], 0);
}

// Each body names the owner as its author while someone else is signed in. A write that took the
// body's word would show `ids_[1]`; the rows must show the id of the user who sent it.
TEST_F(SaleGuards, EveryWriteCarriesTheSignedInUserNotTheBodysAuthor) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  // One Tea at 50 with 5 % tax comes to 52.5, so this tender pays it in full. The false author is
  // given three times: as cashier, as creator of the order and as creator of the tender.
  TestResponse sold = post_order({{"items", Json::array({line(p1_, "Tea", 1, 50)})},
                                  {"cashierId", ids_[1]}, {"createdBy", ids_[1]},
                                  {"payments", Json::array({{{"method", 1}, {"amount", 52.5},
                                                              {"createdBy", ids_[1]}}})}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order_id = json_of(sold)["id"];
  EXPECT_EQ(order_row(order_id)["cashierId"], ids_[3]);
  EXPECT_EQ(rows("SELECT created_by FROM payments WHERE order_id = ?1", {order_id})[0]["createdBy"],
            ids_[3]);

  TestResponse moved = send("POST", "/api/registersessions/" + session_id() + "/cash-movements",
                            Json{{"type", 1}, {"amount", 20}, {"createdBy", ids_[1]}}.dump());
  ASSERT_EQ(moved.status, 200u) << moved.body;
  EXPECT_EQ(rows("SELECT created_by FROM cash_movements")[0]["createdBy"], ids_[3]);

  // The customer and the store credit are written as the manager, so the ledger row must carry
  // `ids_[2]`, neither the owner named in the body nor the cashier from before.
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[1]));
  TestResponse customer = send("POST", "/api/customers",
                               Json{{"firstName", "Ali"}, {"phoneNumber", "03001234567"}}.dump());
  ASSERT_LT(customer.status, 300u) << customer.body;
  const std::string customer_id = json_of(customer)["id"];
  TestResponse credit = send("POST", "/api/customers/" + customer_id + "/store-credit",
                             Json{{"amountCents", 500}, {"createdBy", ids_[1]}}.dump());
  ASSERT_EQ(credit.status, 200u) << credit.body;
  EXPECT_EQ(rows("SELECT created_by FROM store_credit_ledger")[0]["createdBy"], ids_[2]);

  // The reports' cashier filter finds the cashier's sale and only theirs.
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[0]));
  // The manager, who has sold nothing, is the counter-check: a filter that was ignored would list
  // the cashier's sale for both.
  for (int role : {3, 2}) {
    TestResponse report = send("GET", "/api/reports/sales?cashierId=" + ids_[role]);
    ASSERT_EQ(report.status, 200u) << report.body;
    const Json listed = json_of(report)["orders"];
    ASSERT_TRUE(listed.is_array()) << report.body;
    EXPECT_EQ(listed.size(), role == 3 ? 1u : 0u) << report.body;
    // The size is tested again because EXPECT_EQ does not stop the test, and the first element
    // must not be read from an empty list.
    if (role == 3 && listed.size() == 1) {
      EXPECT_EQ(listed[0]["id"], order_id);
    }
  }
}

// Follows one register through close, reopening and close again. Staff are turned away by role,
// the cashier may close only with a count, and the manager or a cashier granted the key sees the
// expected cash beforehand.
TEST_F(SaleGuards, RegisterSessionsAreCashiersWorkCountedBlindBelowManager) {
  const std::string open = session_id();
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[3]));
  // The code is `cashier_required` and not `permission_required`: a count is given, so it is the
  // role that stops the staff member.
  expect_error(send("POST", "/api/registersessions/" + open + "/close",
                    Json{{"countedCash", 0}}.dump()),
               403, "cashier_required");
  expect_error(send("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump()),
               403, "cashier_required");

  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  TestResponse current = send("GET", "/api/registersessions/current?registerId=" + register_);
  ASSERT_EQ(current.status, 200u) << current.body;
  EXPECT_TRUE(json_of(current)["expectedCash"].is_null()) << current.body;
  EXPECT_TRUE(json_of(current)["cashSales"].is_null()) << current.body;
  // A body without `countedCash` is what asks for the blind-close key. The same cashier's close
  // goes through below once a count is sent.
  expect_error(send("POST", "/api/registersessions/" + open + "/close", "{}"), 403,
               "permission_required", std::string(permission_need("register.close.blind")));
  EXPECT_EQ(rows("SELECT status FROM register_sessions WHERE id = ?1", {open})[0]["status"], 1);
  TestResponse closed = send("POST", "/api/registersessions/" + open + "/close",
                             Json{{"countedCash", 0}}.dump());
  ASSERT_EQ(closed.status, 200u) << closed.body;
  // The figure hidden while the session was open is given in the answer to the close, when the
  // count can no longer be fitted to it.
  EXPECT_TRUE(json_of(closed)["expectedCash"].is_number()) << "shown once counted";

  // The checks that follow read and close an open session, and the previous one has just been
  // closed.
  TestResponse reopened = send("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump());
  ASSERT_EQ(reopened.status, 200u) << reopened.body;
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[1]));
  TestResponse seen = send("GET", "/api/registersessions/current?registerId=" + register_);
  EXPECT_TRUE(json_of(seen)["expectedCash"].is_number()) << seen.body;
  grant(3, "register.close.blind");
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  seen = send("GET", "/api/registersessions/current?registerId=" + register_);
  EXPECT_TRUE(json_of(seen)["expectedCash"].is_number()) << seen.body;
  // With the key granted, the close that was refused above for lack of a count now passes. The id
  // is looked up again because the register was reopened.
  EXPECT_EQ(send("POST", "/api/registersessions/" + session_id() + "/close", "{}").status, 200u);
}

// While the session is open, a blind counter's lists of the register's orders carry no tender
// amounts, and their close is taken before a large variance asks for its note, which follows on
// the closed session. A holder of the key reads the amounts and is asked for the note first.
TEST_F(SaleGuards, ABlindCounterLearnsNoTenderAmountsAndClosesBeforeTheNoteIsAsked) {
  // A variance of 10 or more asks for a note. The count of 0 used below is far past that.
  set_setting("session.closeVarianceThreshold", "10");
  // One paid sale and one part-paid tab, so that both the full lists and the open ones have an
  // order with a tender to show. Their cash, 100 and 50, makes the 150 expected at the close.
  sell(Json::array({line(p1_, "Tea", 2, 50)}), 100);
  open_tab();
  const std::string lists[] = {"/api/orders/register/" + register_,
                               "/api/orders/register/" + register_ + "/summary",
                               "/api/orders/register/" + register_ + "/open",
                               "/api/orders/register/" + register_ + "/open/summary"};
  // Whether every tender of every listed order shows its amount; false when none does.
  auto amounts_shown = [&](const std::string& target) -> std::optional<bool> {
    TestResponse listed = send("GET", target);
    EXPECT_EQ(listed.status, 200u) << listed.body;
    std::optional<bool> shown;
    for (const Json& order : json_of(listed)) {
      EXPECT_TRUE(order["payments"].is_array() && !order["payments"].empty()) << target;
      for (const Json& tender : order["payments"]) {
        // A tender counts as shown only if its amount is a number and the order's `printReceipt`
        // is present, while `method` must be there for everyone. A list that gave the amount but
        // held back the receipt would therefore count as hidden.
        const bool has = tender["amount"].is_number() && !order["printReceipt"].is_null();
        EXPECT_TRUE(tender["method"].is_number()) << target;
        if (shown && *shown != has) ADD_FAILURE() << target << " shows some amounts only";
        shown = has;
      }
    }
    return shown;
  };
  // The cashier comes last and stays signed in for the close below.
  for (const Role& role : {kRoles[0], kRoles[1], kRoles[2]}) {
    ASSERT_NO_FATAL_FAILURE(sign_in(role));
    for (const std::string& target : lists) {
      EXPECT_EQ(amounts_shown(target), std::optional<bool>(role.holds_keys)) << role.email << " " << target;
    }
  }

  // The cashier counts 0 against an expected 150: closed, then asked for the note.
  const std::string open = session_id();
  // The note belongs to a closed session, so before the close it is refused with 409.
  expect_error(send("POST", "/api/registersessions/" + open + "/note", Json{{"notes", "x"}}.dump()),
               409, "register_session_open");
  TestResponse closed = send("POST", "/api/registersessions/" + open + "/close",
                             Json{{"countedCash", 0}}.dump());
  ASSERT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(json_of(closed)["status"], 2);
  EXPECT_EQ(json_of(closed)["noteRequired"], true);
  EXPECT_EQ(json_of(closed)["expectedCash"], 150.0);
  // The close was taken with the note still owing: `noteRequired` is true in the answer and the
  // column is empty.
  EXPECT_TRUE(rows("SELECT notes FROM register_sessions WHERE id = ?1", {open})[0]["notes"].is_null());
  // The same cashier, with no new key, now reads the amounts on all four lists, so it is the open
  // session that hides them.
  for (const std::string& target : lists) EXPECT_EQ(amounts_shown(target), std::optional<bool>(true));
  // Spaces alone are no note. The refusal does not use up the one note allowed, as the next
  // request is still accepted.
  expect_error(send("POST", "/api/registersessions/" + open + "/note", Json{{"notes", "  "}}.dump()),
               400, "register_close_note_required");
  TestResponse noted = send("POST", "/api/registersessions/" + open + "/note",
                            Json{{"notes", " Paid a supplier from the drawer "}}.dump());
  ASSERT_EQ(noted.status, 200u) << noted.body;
  // The blanks at both ends are cut off before the note is stored and answered.
  EXPECT_EQ(json_of(noted)["notes"], "Paid a supplier from the drawer");
  expect_error(send("POST", "/api/registersessions/" + open + "/note", Json{{"notes", "Again"}}.dump()),
               409, "register_close_note_taken");
  EXPECT_EQ(send("POST", "/api/registersessions/no-such-session/note", Json{{"notes", "x"}}.dump()).status,
            404u);

  // The manager sees the figures, so the note is asked for before the close.
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[1]));
  ASSERT_EQ(send("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump()).status, 200u);
  sell(Json::array({line(p1_, "Tea", 2, 50)}), 100);
  // The expected cash is 100 and the count 0. The cashier's close with such a gap was taken first;
  // here it is refused with 400 and the session stays open.
  expect_error(send("POST", "/api/registersessions/" + session_id() + "/close",
                    Json{{"countedCash", 0}}.dump()),
               400, "register_close_note_required",
               "A closing note is required when variance is >= 10.00.");
  EXPECT_EQ(rows("SELECT status FROM register_sessions WHERE id = ?1", {session_id()})[0]["status"], 1);
}

}  // namespace
}  // namespace pos

namespace pos {
namespace {

TEST_F(SaleGuards, AVariantsPriceIsTheTillsOwnWhereTheLineNamesIt) {
  TestResponse variant = send("POST", "/api/products/" + p1_ + "/variants",
                              Json{{"name", "Small"}, {"price", 30}}.dump());
  ASSERT_EQ(variant.status, 201u) << variant.body;
  const std::string variant_id = json_of(variant)["id"];
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  // Tea itself costs 50, so a line at 30 that names only the product is a cut of 20, whatever its
  // text says. With `variantId` the line is measured against the variant's 30 and needs no key.
  Json small = line(p1_, "Tea (Small)", 1, 30);
  expect_error(post_order({{"items", Json::array({small})}}), 403, "permission_required",
               std::string(permission_need("price.override")));
  small["variantId"] = variant_id;
  TestResponse sold = post_order({{"items", Json::array({small})},
                                  {"payments", Json::array({{{"method", 1}, {"amount", 30}}})}});
  EXPECT_EQ(sold.status, 201u) << sold.body;
}

// A salon visit is sold at its balance: the booking's price less its deposit is the till's own.
class SalonSaleGuards : public SaleGuards {
 protected:
  // Replaces the set-up of `SaleGuards` instead of extending it, so it has to do all the steps
  // itself: start the till, open the session, then add the users.
  void SetUp() override {
    start_till(3);
    ASSERT_NO_FATAL_FAILURE(open_session());
    ASSERT_NO_FATAL_FAILURE(add_users());
  }
};

TEST_F(SalonSaleGuards, ABookedServiceSellsAtItsBalanceWithoutTheKey) {
  TestResponse booked = send("POST", "/api/appointments",
                             Json{{"locationId", location_}, {"serviceName", "Haircut"},
                                  {"servicePrice", 1500}, {"deposit", 500},
                                  {"scheduledAt", "2026-12-16T10:30:00.000Z"},
                                  {"durationMinutes", 45}}
                                 .dump());
  ASSERT_LT(booked.status, 300u) << booked.body;
  const std::string appointment = json_of(booked)["id"];
  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  // The visit's line names its booking, which prices it.
  const Json cash = Json::array({{{"method", 1}, {"amount", 1000}}});
  // The booking leaves 1500 - 500 = 1000 to pay, so 999 is one below the till's price and asks for
  // the key. The line carries the appointment's id where a product's id would stand.
  expect_error(post_order({{"items", Json::array({line(appointment, "Haircut", 1, 999)})},
                           {"payments", cash}}),
               403, "permission_required", std::string(permission_need("price.override")));
  TestResponse sold = post_order({{"items", Json::array({line(appointment, "Haircut", 1, 1000)})},
                                  {"payments", cash}, {"appointmentId", appointment}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  EXPECT_EQ(json_of(sold)["status"], 1);
  // The booking's price is its visit's line's only.
  expect_error(post_order({{"items", Json::array({line(p1_, "Tea", 1, 0.01)})},
                           {"appointmentId", appointment}}),
               400, "appointment_not_of_line");
}

}  // namespace
}  // namespace pos

namespace pos {
namespace {

// The restaurant's own prices: a menu board's discount where the line names the board, and the
// modifiers' prices on top of the product's.
class RestaurantSaleGuards : public SaleGuards {
 protected:
  // Like the salon's, this set-up does every step itself, and the users come last because the
  // owner must be signed in to add them.
  void SetUp() override {
    start_till(4);
    ASSERT_NO_FATAL_FAILURE(open_session());
    ASSERT_NO_FATAL_FAILURE(add_users());
  }
};

TEST_F(RestaurantSaleGuards, ABoardsDiscountAndTheModifiersPricesAreTheTillsOwn) {
  TestResponse board = send("POST", "/api/restaurant/menu-boards",
                            Json{{"name", "Happy hour"}, {"discountPercent", 10},
                                 {"productIds", {p1_}}}.dump());
  ASSERT_EQ(board.status, 201u) << board.body;
  const std::string board_id = json_of(board)["id"];
  TestResponse group = send("POST", "/api/modifiers/groups", Json{{"name", "Extras"}}.dump());
  ASSERT_LT(group.status, 300u) << group.body;
  const std::string group_id = json_of(group)["id"];
  TestResponse extra = send("POST", "/api/modifiers/groups/" + group_id + "/modifiers",
                            Json{{"name", "Cream"}, {"priceDelta", 20}}.dump());
  ASSERT_LT(extra.status, 300u) << extra.body;
  // The modifier's id is read from the store by name, which is why exactly one row has to match.
  std::vector<Json> stored = rows("SELECT id FROM modifiers WHERE name = 'Cream'");
  ASSERT_EQ(stored.size(), 1u);
  const std::string cream = stored[0]["id"];
  // A line's modifiers come from its product's own groups.
  TestResponse attached = send("POST", "/api/modifiers/groups/" + group_id + "/attach/" + p1_, "{}");
  ASSERT_LT(attached.status, 300u) << attached.body;

  ASSERT_NO_FATAL_FAILURE(sign_in(kRoles[2]));
  // The board's 10 % off 50 gives 45. The same line is sent twice: without the board it is 5 below
  // the catalog and refused, with `menuBoardId` it is the till's own price.
  Json happy = line(p1_, "Tea", 1, 45);
  expect_error(post_order({{"items", Json::array({happy})}}), 403, "permission_required",
               std::string(permission_need("price.override")));
  happy["menuBoardId"] = board_id;
  EXPECT_EQ(post_order({{"items", Json::array({happy})}}).status, 201u);

  // Tea at 50 with cream: 70 a cup. A line that leaves the cream out of its total is re-priced.
  Json creamed = line(p1_, "Tea", 2, 50);
  // The body says the cream costs 0 while the till has it at 20. The line is weighed with the
  // stored 20, 2 x (50 + 20) = 140, so a total of 100 is refused and 140 is accepted with the
  // false 0 still in the body.
  creamed["modifiers"] = Json::array({{{"modifierId", cream}, {"name", "Cream"}, {"priceDelta", 0}}});
  creamed["lineTotal"] = 100;
  expect_error(post_order({{"items", Json::array({creamed})}}), 403, "permission_required",
               std::string(permission_need("price.override")));
  creamed["lineTotal"] = 140;
  EXPECT_EQ(post_order({{"items", Json::array({creamed})}}).status, 201u);
}

}  // namespace
}  // namespace pos
