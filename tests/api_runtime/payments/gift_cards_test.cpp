// Gift cards over the till's API: issuing, redeeming, voiding and the lookups, with the movement
// each balance change leaves; issue and redemption are all-or-nothing, a voided card is not spent
// and a code names one card.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/payments/session_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Drives the gift card routes through a running till and checks each answer against the rows left
// in the store. A test usually issues a card, acts on it by id or code, then compares the card's
// balance and status with its ordered movements. Status reads 1 after issue, 2 once the balance
// reaches 0 and 4 after a void. Refusals are checked from both sides, the answer and the unchanged
// rows, since a correct status alone would not show that nothing was written.
class GiftCardsTest : public testing_support::SessionTillTest {
 protected:
  // Issues a card; fails the test unless it answers 201.
  Json issue(const Json& body) {
    TestResponse issued = send("POST", "/api/gift-cards", body.dump());
    EXPECT_EQ(issued.status, 201u) << body.dump() << ": " << issued.body;
    return json_of(issued);
  }
  TestResponse redeem(const Json& body) { return send("POST", "/api/gift-cards/redeem", body.dump()); }
  // Answers a null Json when the id has no row, so a comparison with an expected card fails
  // instead of reading past an empty list.
  Json card_row(const std::string& id) {
    Json found = rows("SELECT current_balance, status FROM gift_cards WHERE id = ?1", {id});
    return found.empty() ? Json() : found[0];
  }
  // Ordering by rowid gives the order of insertion, which lets tests compare the whole history as
  // one array even when movements share a timestamp.
  Json movements(const std::string& id) {
    return rows("SELECT type, amount, balance_after FROM gift_card_transactions "
                "WHERE gift_card_id = ?1 ORDER BY rowid",
                {id});
  }
  // Builds a row in the shape movements returns, with the column names in camel case. Json
  // compares 25 and 25.0 as equal, so whole amounts match however the store hands them back.
  static Json movement(const char* type, double amount, double after) {
    return {{"amount", amount}, {"balanceAfter", after}, {"type", type}};
  }
  size_t card_count() { return rows("SELECT id FROM gift_cards").size(); }
  size_t movement_count() { return rows("SELECT id FROM gift_card_transactions").size(); }
};

TEST_F(GiftCardsTest, IssuingAnswersTheNewCardAndLeavesAnIssueMovement) {
  // Either field can carry the opening balance, and a number written as text counts as that
  // number.
  for (const char* body : {R"({"amount":25})", R"({"initialBalance":"25"})"}) {
    TestResponse issued = send("POST", "/api/gift-cards", body);
    ASSERT_EQ(issued.status, 201u) << body << ": " << issued.body;
    // The raw text is searched because parsed Json treats 25 and 25.0 as equal; only the text
    // shows that the balance is written with a decimal point.
    EXPECT_NE(issued.body.find(R"("currentBalance":25.0)"), std::string::npos) << issued.body;
    EXPECT_NE(issued.body.find(R"("initialBalance":25.0)"), std::string::npos) << issued.body;
    Json card = json_of(issued);
    EXPECT_TRUE(std::regex_match(card["code"].get<std::string>(), std::regex("GC-[0-9a-f]{8}")))
        << card["code"];
    EXPECT_TRUE(card["issuedToCustomerId"].is_null());
    EXPECT_EQ(card["status"], 1);
    EXPECT_EQ(card["tenantId"], till_->tenant_id());
    // The field count pins the shape of the answer: a field added or dropped fails here even if
    // the ones checked above are right.
    EXPECT_EQ(card.size(), 8u) << card.dump();
    Json stored = json_of(send("GET", "/api/gift-cards/" + card["id"].get<std::string>()));
    EXPECT_EQ(stored["code"], card["code"]);
    EXPECT_EQ(stored["createdAt"], card["createdAt"]);
    EXPECT_EQ(movements(card["id"]), Json::array({movement("Issue", 25, 25)}));
  }

  struct Case {
    Json body;
    double balance;
  };
  // A readable amount wins over initialBalance, so 50 beats 80. An amount that is no number at
  // all, such as "x", is passed over and 80 is used.
  const Case cases[] = {
      {{{"amount", 50}, {"initialBalance", 80}}, 50.0},
      {{{"amount", "x"}, {"initialBalance", 80}}, 80.0},
      {{{"initialBalance", "12.25"}}, 12.25},
  };
  for (const Case& c : cases) {
    Json card = issue(c.body);
    EXPECT_EQ(card["currentBalance"], c.balance) << c.body.dump();
    EXPECT_EQ(card["initialBalance"], c.balance) << c.body.dump();
    EXPECT_EQ(card_row(card["id"]), (Json{{"currentBalance", c.balance}, {"status", 1}}));
    EXPECT_EQ(movements(card["id"]), Json::array({movement("Issue", c.balance, c.balance)}));
  }

  // The customer id is trimmed before it is stored, so " C1 " is found under C1 by the customer
  // lookup below. A customer without cards gets an empty list, not a 404.
  Json card = issue({{"amount", "12.5"}, {"customerId", " C1 "}});
  EXPECT_EQ(card["issuedToCustomerId"], "C1");
  Json listed = json_of(send("GET", "/api/gift-cards/customer/C1"));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], card["id"]);
  EXPECT_EQ(listed[0]["currentBalance"], 12.5);
  EXPECT_EQ(json_of(send("GET", "/api/gift-cards/customer/nobody")), Json::array());
}

TEST_F(GiftCardsTest, AnAmountThatIsNotFiniteOrAboveZeroIssuesNothing) {
  const size_t cards = card_count();
  // The bodies fail for different reasons. "1e400" is too large for a double, and a NaN amount or
  // a "-inf" balance refuses the body even though the other field holds a usable number. The "x"
  // falls through to -0.01, which is below zero. Bodies with neither field, including one that
  // gives only a code, have no amount to issue.
  for (const char* body : {R"({"amount":"inf"})", R"({"amount":"NaN","initialBalance":20})",
                           R"({"initialBalance":"1e400"})", R"({"amount":5,"initialBalance":"-inf"})",
                           "{}", "[]", R"({"amount":0})", R"({"amount":-500})",
                           R"({"amount":"x","initialBalance":"-0.01"})", R"({"code":"GC-FREE"})"}) {
    TestResponse refused = send("POST", "/api/gift-cards", body);
    EXPECT_EQ(refused.status, 400u) << body << ": " << refused.body;
    EXPECT_EQ(json_of(refused)["error"], "invalid_amount") << refused.body;
  }
  // The message has to name the field at fault, not just carry the error code.
  EXPECT_NE(json_of(send("POST", "/api/gift-cards", R"({"amount":"inf"})"))["message"]
                .get<std::string>()
                .find("amount"),
            std::string::npos);
  EXPECT_EQ(card_count(), cards);
  EXPECT_EQ(movement_count(), 0u);

  // Redeeming applies the same finiteness rule. "Infinity" is refused outright rather than cut
  // down to the balance, as a large finite amount would be.
  Json card = issue({{"amount", 10}});
  TestResponse refused = redeem({{"giftCardId", card["id"]}, {"amount", "Infinity"}});
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "invalid_amount");
  EXPECT_EQ(card_row(card["id"]), (Json{{"currentBalance", 10}, {"status", 1}}));
  EXPECT_EQ(movements(card["id"]).size(), 1u);
}

TEST_F(GiftCardsTest, RedemptionsTakeWhatTheBalanceHolds) {
  Json card = issue({{"amount", 100}});
  const std::string id = card["id"];
  const std::string code = card["code"];

  TestResponse first = redeem({{"giftCardId", id}, {"amount", 30}});
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(first.body, R"({"amountRedeemed":30.0,"balance":70.0,"giftCardId":")" + id + R"("})");
  EXPECT_EQ(card_row(id), (Json{{"currentBalance", 70}, {"status", 1}}));

  // Asking for 500 when 70 is left takes the 70 and answers with that figure, so a caller must
  // read amountRedeemed rather than assume its request was met in full. Reaching 0 also moves the
  // status from 1 to 2.
  Json emptied = json_of(redeem({{"code", code}, {"amount", "500"}}));
  EXPECT_EQ(emptied, (Json{{"amountRedeemed", 70.0}, {"balance", 0.0}, {"giftCardId", id}}));
  EXPECT_EQ(card_row(id), (Json{{"currentBalance", 0}, {"status", 2}}));

  // An emptied card still answers 200 with 0 taken, and this redemption leaves a movement of its
  // own, which is the fourth row counted below.
  Json nothing_left = json_of(redeem({{"id", id}}));
  EXPECT_EQ(nothing_left, (Json{{"amountRedeemed", 0.0}, {"balance", 0.0}, {"giftCardId", id}}));

  // An unknown giftCardId is not rescued by the valid code beside it: the id decides when both are
  // given. The other bodies name no card, or are not an object, and get the same empty 404.
  for (const std::string& body : {Json{{"giftCardId", "nope"}, {"code", code}}.dump(),
                                  std::string("{}"), std::string("[]"), std::string("")}) {
    TestResponse missed = send("POST", "/api/gift-cards/redeem", body);
    EXPECT_EQ(missed.status, 404u) << body;
    EXPECT_EQ(missed.body, "") << body;
  }
  EXPECT_EQ(card_row(id), (Json{{"currentBalance", 0}, {"status", 2}}));

  Json transactions = json_of(send("GET", "/api/gift-cards/" + id + "/transactions"));
  ASSERT_EQ(transactions.size(), 4u) << transactions.dump();
  std::vector<Json> seen;
  for (const Json& row : transactions) {
    // Only three fields are kept, because ids and times differ from run to run and would defeat an
    // exact comparison.
    seen.push_back({{"amount", row["amount"]}, {"balanceAfter", row["balanceAfter"]}, {"type", row["type"]}});
    EXPECT_TRUE(row["orderId"].is_null());
  }
  EXPECT_EQ(Json(seen), Json::array({movement("Issue", 100, 100), movement("Redeem", 30, 70),
                                     movement("Redeem", 70, 0), movement("Redeem", 0, 0)}));

  Json forty = issue({{"amount", 40}});
  // A negative amount counts as 0. If it were subtracted as given, taking -5 from 40 would raise
  // the balance to 45.
  Json negative = json_of(redeem({{"giftCardId", forty["id"]}, {"amount", -5}}));
  EXPECT_EQ(negative["amountRedeemed"], 0.0);
  EXPECT_EQ(negative["balance"], 40.0);
  EXPECT_EQ(movements(forty["id"]).back(), movement("Redeem", 0, 40));
}

TEST_F(GiftCardsTest, LookupsOfUnknownCards) {
  // The lookups miss in different ways: by id a bare 404, for transactions an empty list with 200,
  // and by code a 404 with an error body that quotes the code.
  TestResponse by_id = send("GET", "/api/gift-cards/nope");
  EXPECT_EQ(by_id.status, 404u);
  EXPECT_EQ(by_id.body, "");
  TestResponse moves = send("GET", "/api/gift-cards/nope/transactions");
  EXPECT_EQ(moves.status, 200u);
  EXPECT_EQ(moves.body, "[]");
  TestResponse by_code = send("GET", "/api/gift-cards/code/NOPE");
  EXPECT_EQ(by_code.status, 404u);
  EXPECT_EQ(json_of(by_code)["error"], "gift_card_not_found");
  EXPECT_EQ(json_of(by_code)["message"], "Gift card 'NOPE' not found.");

  // The code holds a space and a slash, so it reaches the route as %20 and %2F and must be decoded
  // after the path is split. The lower-case spelling then misses, since codes match by exact case.
  Json card = issue({{"code", "Gift 7/A"}, {"amount", 5}});
  Json found = json_of(send("GET", "/api/gift-cards/code/Gift%207%2FA"));
  EXPECT_EQ(found["id"], card["id"]);
  EXPECT_EQ(send("GET", "/api/gift-cards/code/gift%207%2FA").status, 404u);
}

TEST_F(GiftCardsTest, AVoidedCardKeepsItsBalanceAndIsNotSpent) {
  Json card = issue({{"amount", 40}});
  const std::string id = card["id"];
  // Voiding changes the status alone. The 40 stays on the card and no movement is added, because
  // no money moved.
  TestResponse voided = send("POST", "/api/gift-cards/" + id + "/void");
  ASSERT_EQ(voided.status, 200u) << voided.body;
  Json body = json_of(voided);
  EXPECT_EQ(body["status"], 4);
  EXPECT_EQ(body["currentBalance"], 40);
  EXPECT_EQ(body["code"], card["code"]);
  EXPECT_TRUE(body["updatedAt"].is_string());
  EXPECT_EQ(movements(id).size(), 1u);

  // The refusal has to hold whichever way the card is named. The second body gives no amount,
  // which shows that the void is reported without one.
  for (const Json& by : {Json{{"giftCardId", id}, {"amount", 10}}, Json{{"code", card["code"]}}}) {
    TestResponse refused = redeem(by);
    EXPECT_EQ(refused.status, 409u) << refused.body;
    EXPECT_EQ(json_of(refused)["error"], "gift_card_voided");
    EXPECT_EQ(json_of(refused)["message"], "Gift card has been voided.");
  }
  EXPECT_EQ(card_row(id), (Json{{"currentBalance", 40}, {"status", 4}}));
  EXPECT_EQ(movements(id).size(), 1u);

  TestResponse unknown = send("POST", "/api/gift-cards/nope/void");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
}

TEST_F(GiftCardsTest, ACodeNamesOneCard) {
  Json first = issue({{"code", "GC-TEST"}, {"amount", 5}});
  // The code is trimmed before it is compared, so the padded spelling clashes with the stored card
  // instead of becoming a second one that looks the same.
  TestResponse again =
      send("POST", "/api/gift-cards", Json{{"code", " GC-TEST "}, {"amount", 5}}.dump());
  EXPECT_EQ(again.status, 409u) << again.body;
  EXPECT_EQ(json_of(again)["error"], "gift_card_code_in_use");
  EXPECT_EQ(json_of(again)["message"], "Gift card code 'GC-TEST' is already in use.");
  EXPECT_EQ(rows("SELECT id FROM gift_cards WHERE code = 'GC-TEST'").size(), 1u);
  EXPECT_EQ(json_of(send("GET", "/api/gift-cards/code/GC-TEST"))["id"], first["id"]);
}

TEST_F(GiftCardsTest, AFailingMovementStoresNoCardAndSpendsNothing) {
  Json card = issue({{"amount", 100}});
  const size_t cards = card_count();
  // The trigger makes each movement insert fail while writes to gift_cards still work. A card or
  // balance written outside the movement's transaction would therefore survive and show up in the
  // checks below.
  run("CREATE TRIGGER test_abort_movements BEFORE INSERT ON gift_card_transactions "
      "BEGIN SELECT RAISE(ABORT, 'movement refused by test'); END");

  TestResponse issued = send("POST", "/api/gift-cards", Json{{"amount", 5}}.dump());
  EXPECT_EQ(issued.status, 500u) << issued.body;
  EXPECT_EQ(json_of(issued)["error"], "gift_card_issue_failed");
  // An unchanged count means the new card did not outlive its failed Issue movement.
  EXPECT_EQ(card_count(), cards);

  TestResponse redeemed = redeem({{"giftCardId", card["id"]}, {"amount", 30}});
  EXPECT_EQ(redeemed.status, 500u) << redeemed.body;
  EXPECT_EQ(json_of(redeemed)["error"], "gift_card_redeem_failed");
  EXPECT_EQ(card_row(card["id"]), (Json{{"currentBalance", 100}, {"status", 1}}));
}

TEST_F(GiftCardsTest, TwoRedemptionsAtOnceSpendTheBalanceOnce) {
  Json card = issue({{"amount", 100}});
  const std::string body = Json{{"giftCardId", card["id"]}, {"amount", 70}}.dump();
  TestResponse answers[2];
  // The latch holds each thread until both have arrived, so the two requests overlap as closely as
  // possible instead of running one after the other.
  std::latch start(2);
  auto spend = [&](int which) {
    start.arrive_and_wait();
    // Each thread writes its own slot, and the slots are read only after both joins, so the array
    // needs no lock.
    answers[which] = send("POST", "/api/gift-cards/redeem", body);
  };
  std::thread a(spend, 0), b(spend, 1);
  a.join();
  b.join();
  std::vector<double> taken;
  for (const TestResponse& answer : answers) {
    ASSERT_EQ(answer.status, 200u) << answer.body;
    taken.push_back(json_of(answer)["amountRedeemed"]);
  }
  // Either thread may get there first, so the amounts are sorted. The winner takes 70 of 100 and
  // the other is left the remaining 30; two answers of 70 would mean both had read the same
  // starting balance.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<double>{30.0, 70.0}));
  EXPECT_EQ(card_row(card["id"]), (Json{{"currentBalance", 0}, {"status", 2}}));
}

class RestaurantGiftCardsTest : public GiftCardsTest {
 protected:
  // Replaces the inherited SetUp, so the till is started once, with 4 as its argument, and the
  // tests of the parent class are not run again for this one.
  void SetUp() override { start_till(4); }
};

TEST_F(RestaurantGiftCardsTest, ATillWithoutGiftCardTablesIssuesNone) {
  // The error code is the one a failed write gives, but the status is 400 instead of 500. Lookups
  // and redemptions answer 404, as they would for an unknown card.
  TestResponse issued = send("POST", "/api/gift-cards", Json{{"amount", 5}}.dump());
  EXPECT_EQ(issued.status, 400u) << issued.body;
  EXPECT_EQ(json_of(issued)["error"], "gift_card_issue_failed");
  EXPECT_EQ(send("GET", "/api/gift-cards/any").status, 404u);
  EXPECT_EQ(send("POST", "/api/gift-cards/redeem", Json{{"code", "GC-1"}}.dump()).status, 404u);
}

}  // namespace
}  // namespace pos
