// Loyalty points and store credit in the till executable, on a retail till with the owner signed
// in: each case starts from customer C at 100 points and 300 cents.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/customers/customer_till.h"

namespace pos {
namespace {

using testing_support::error_of;
using testing_support::json_of;
using testing_support::keys_of;
using testing_support::OnboardedTill;
using testing_support::store_rows;
using testing_support::run;
using testing_support::seed_customers;
using testing_support::send_to_till;
using testing_support::TestResponse;

// Reads the two balances from the database itself, not through the API, so a handler that answers
// well but stores badly is still caught. Rows come back with camelCase keys, loyaltyPoints for
// loyalty_points. An unknown id gives a null Json, which equals no expected number.
Json balances_of(const OnboardedTill& till, const std::string& id) {
  Json found = store_rows(till, "SELECT loyalty_points, store_credit_cents FROM customers WHERE id = ?1", {id});
  return found.empty() ? Json() : found[0];
}

// The customer's loyalty points changes, oldest first.
Json points_events(const OnboardedTill& till, const std::string& id) {
  // SQLite gives a new row a rowid above the largest one present, so the last element is the
  // change made most recently, which the cases read with back(). The payload is JSON held as text
  // and has to be parsed again by the caller.
  return store_rows(till,
                    "SELECT payload_json, created_by FROM customer_history_events WHERE "
                    "customer_id = ?1 AND event_type = 'loyalty_points' ORDER BY rowid",
                    {id});
}

// Tests compare this count before and after a request, since ledger rows pile up from one case to
// the next.
size_t ledger_rows(const OnboardedTill& till, const std::string& id) {
  return store_rows(till, "SELECT id FROM store_credit_ledger WHERE customer_id = ?1", {id}).size();
}

// The two routes differ in their limits: adding takes any finite amount, even one that leaves the
// balance below zero, while redeeming takes no more than the customer holds and no less than
// nothing.
TEST(CustomerBalances, LoyaltyPointsAreAddedAndRedeemed) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  // The points are Json so that one field can hold both 125 and 107.5; integers and floats are
  // compared by value.
  struct Case {
    std::string target;
    std::string body;
    unsigned status;
    std::string answer;  // the exact body, or the error code
    Json points;         // C's points afterwards
  };
  const std::string add = "/api/customers/C/loyalty/add";
  const std::string redeem = "/api/customers/loyalty/redeem";
  // For an add, points in the query win if they read as a number: %2B1.5 decodes to +1.5 and beats
  // the 9 in the body, while abc falls back to the body's "7.5", giving 107.5. A broken body, or "
  // 5" with its leading space, counts as 0. Infinities and NaN do read as numbers and are refused.
  // For a redeem, 500 asked of 100 takes 100 and leaves 0, -10 takes 0, and a customerId that is
  // blank or not a string counts as missing.
  const Case cases[] = {
      {add + "?points=25", "{}", 200, R"({"customerId":"C","pointsAdded":25.0})", 125},
      {add + "?points=abc", R"({"points":"7.5"})", 200, R"({"customerId":"C","pointsAdded":7.5})",
       107.5},
      {add, "{", 200, R"({"customerId":"C","pointsAdded":0.0})", 100},
      {add, R"({"points":" 5"})", 200, R"({"customerId":"C","pointsAdded":0.0})", 100},
      {add + "?points=-150", "", 200, R"({"customerId":"C","pointsAdded":-150.0})", -50},
      {add + "?points=%2B1.5", R"({"points":9})", 200, R"({"customerId":"C","pointsAdded":1.5})",
       101.5},
      {add + "?points=inf", "{}", 400, "invalid_amount", 100},
      {add, R"({"points":"NaN"})", 400, "invalid_amount", 100},
      {redeem, R"({"customerId":" C ","points":500})", 200,
       R"({"customerId":"C","pointsRedeemed":100.0,"remainingPoints":0.0})", 0},
      {redeem, R"({"customerId":"C","points":"30"})", 200,
       R"({"customerId":"C","pointsRedeemed":30.0,"remainingPoints":70.0})", 70},
      {redeem, R"({"customerId":"C","points":-10})", 200,
       R"({"customerId":"C","pointsRedeemed":0.0,"remainingPoints":100.0})", 100},
      {redeem, R"({"customerId":"C"})", 200,
       R"({"customerId":"C","pointsRedeemed":0.0,"remainingPoints":100.0})", 100},
      {redeem, "{}", 400, "customer_id_required", 100},
      {redeem, R"({"customerId":"  ","points":5})", 400, "customer_id_required", 100},
      {redeem, R"({"customerId":7})", 400, "customer_id_required", 100},
      {redeem, "{", 400, "invalid_json", 100},
      {redeem, R"({"customerId":"C","points":"-inf"})", 400, "invalid_amount", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // Puts C back to 100 points, so each expected balance stands on its own and the order of the
    // cases does not matter.
    seed_customers(till);
    // Taken after the reseed, so the comparison below counts just the events this one request
    // adds, whatever earlier cases left behind.
    const Json events_before = points_events(till, "C");
    TestResponse answer = till.send("POST", c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const Json events = points_events(till, "C");
    if (c.status == 200) {
      // The whole text is compared, not the parsed value: 25 and 25.0 are equal once parsed, and
      // only the text shows that the amount is written as a float.
      EXPECT_EQ(answer.body, c.answer);
      // Every change of the points is on the customer's ledger, with the balance it left.
      ASSERT_EQ(events.size(), events_before.size() + 1);
      // An event is expected for changes of zero too, such as a redeem without points, and its
      // balanceAfter must agree with the balance stored on the customer.
      const Json payload = Json::parse(events.back()["payloadJson"].get<std::string>());
      EXPECT_EQ(payload["balanceAfter"], c.points);
      EXPECT_TRUE(events.back()["createdBy"].is_string()) << events.back();
    } else {
      EXPECT_EQ(error_of(answer), c.answer);
      EXPECT_EQ(events.size(), events_before.size());
    }
    // Checked after refusals as well, where the balance must still be the seeded 100.
    EXPECT_EQ(balances_of(till, "C")["loyaltyPoints"], c.points);
  }
  // A fresh seed also sets C's updated_at back, which the check on the zero add below relies on.
  seed_customers(till);
  EXPECT_EQ(json_of(till.send("POST", add + "?points=inf"))["message"], "The points must be a number.");
  EXPECT_EQ(json_of(till.send("POST", redeem, "{}"))["message"], "customerId is required.");

  // Adding nothing still marks the customer changed.
  ASSERT_EQ(till.send("POST", add, "{}").status, 200u);
  // The literal is the time the seed gives C, so any other value shows that the row was written
  // although the points stayed the same.
  EXPECT_NE(store_rows(till, "SELECT updated_at FROM customers WHERE id = 'C'")[0]["updatedAt"],
            "2024-01-02T00:00:00Z");

  // A balance that is not a number is never added to or written.
  run(till, "UPDATE customers SET loyalty_points = 'inf' WHERE id = 'D'");
  // The 1 asked for is a fine number; it is the stored balance, kept by SQLite as the text inf,
  // that makes the request fail. The text must still be there afterwards.
  TestResponse endless = till.send("POST", "/api/customers/D/loyalty/add?points=1");
  EXPECT_EQ(endless.status, 400u);
  EXPECT_EQ(error_of(endless), "invalid_amount");
  EXPECT_EQ(balances_of(till, "D")["loyaltyPoints"], "inf");

  // An unknown customer is a bare 404 without an error body on both routes, even when the request
  // asks for no points at all.
  for (const auto& [target, body] :
       {std::pair{std::string("/api/customers/NOPE/loyalty/add"), std::string("{}")},
        std::pair{redeem, std::string(R"({"customerId":"NOPE"})")}}) {
    TestResponse missing = till.send("POST", target, body);
    EXPECT_EQ(missing.status, 404u) << target;
    EXPECT_EQ(missing.body, "") << target;
  }

  // A refused balance write is answered, not passed over.
  run(till, "CREATE TRIGGER freeze_points BEFORE UPDATE OF loyalty_points ON customers "
            "BEGIN SELECT RAISE(ABORT, 'points frozen by test'); END");
  // The trigger's own text has to reach the message, so staff can see what the database objected
  // to. Both amounts are valid and above zero, which leaves the trigger as the only ground for
  // refusal.
  for (const auto& [target, body] :
       {std::pair{add + "?points=1", std::string("{}")},
        std::pair{redeem, std::string(R"({"customerId":"C","points":1})")}}) {
    TestResponse frozen = till.send("POST", target, body);
    EXPECT_EQ(frozen.status, 500u) << target;
    EXPECT_EQ(error_of(frozen), "loyalty_update_failed") << target;
    EXPECT_EQ(json_of(frozen)["message"], "points frozen by test");
  }
  EXPECT_EQ(balances_of(till, "C")["loyaltyPoints"], 100);
}

// Each accepted change writes the balance and one ledger row together, and a refused one writes
// neither. The balance is set by plain SQL between cases, which adds no ledger row.
TEST(CustomerBalances, StoreCreditNeverGoesBelowNothingAndKeepsItsLedger) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  const std::string credit = "/api/customers/C/store-credit";
  EXPECT_EQ(till.send("GET", credit).body,
            R"({"balance":3.0,"customerId":"C","storeCreditCents":300.0})");
  // One cent is the smallest balance, and 0.01 shows that the division by 100 keeps the fraction,
  // where whole-number division would give 0.
  run(till, "UPDATE customers SET store_credit_cents = 1 WHERE id = 'D'");
  EXPECT_EQ(json_of(till.send("GET", "/api/customers/D/store-credit"))["balance"], 0.01);

  struct Case {
    int64_t start;
    std::string body;
    unsigned status;
    int64_t after;
  };
  // Only debit, trimmed and in lower case, takes credit away; DEBIT and refund both add, so 300
  // becomes 500. The sign of the amount is dropped: a debit of -200 leaves 100 and a credit of
  // "-200" gives 500. The limit is on the resulting balance, not on the direction: from -100, a
  // credit of 50 would leave -50 and is refused, while 100 reaches exactly 0 and passes.
  const Case cases[] = {
      {300, R"({"direction":"debit","amountCents":500})", 400, 300},
      {300, R"({"direction":"debit","amountCents":300})", 200, 0},
      {300, R"({"direction":"DEBIT","amountCents":200})", 200, 500},
      {300, R"({"direction":"refund","amountCents":200})", 200, 500},
      {300, R"({"direction":" debit ","amountCents":-200})", 200, 100},
      {300, R"({"direction":"credit","amountCents":"-200"})", 200, 500},
      {300, "{}", 200, 300},
      {-100, R"({"amountCents":50})", 400, -100},
      {-100, R"({"amountCents":100})", 200, 0},
      {300, R"({"amountCents":"inf"})", 400, 300},
      {300, R"({"direction":"debit","amountCents":"nan"})", 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + c.body);
    run(till, "UPDATE customers SET store_credit_cents = " + std::to_string(c.start) +
                  " WHERE id = 'C'");
    size_t ledger = ledger_rows(till, "C");
    TestResponse answer = till.send("POST", credit, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(balances_of(till, "C")["storeCreditCents"], c.after);
    // An empty body moves nothing and still gets its ledger row, because the status alone decides
    // whether a row is expected.
    EXPECT_EQ(ledger_rows(till, "C"), ledger + (c.status == 200 ? 1 : 0));
    if (c.status == 200) {
      EXPECT_EQ(json_of(answer)["storeCreditCents"], static_cast<double>(c.after));
    }
  }
  run(till, "UPDATE customers SET store_credit_cents = 300 WHERE id = 'C'");
  TestResponse negative = till.send("POST", credit, R"({"direction":"debit","amountCents":500})");
  EXPECT_EQ(error_of(negative), "store_credit_negative");
  EXPECT_EQ(json_of(negative)["message"], "Store credit cannot go negative");
  EXPECT_EQ(error_of(till.send("POST", credit, R"({"amountCents":"inf"})")), "invalid_amount");

  // The refusals just above left 300 in place, so a credit of 1000 must report 1300 both in the
  // answer and in the stored row.
  TestResponse manual = till.send("POST", credit, R"({"amountCents":1000,"reason":"Manual credit"})");
  ASSERT_EQ(manual.status, 200u) << manual.body;
  Json answer = json_of(manual);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"customerId", "ledger", "storeCreditCents"}));
  Json ledger = answer["ledger"];
  EXPECT_EQ(keys_of(ledger),
            (std::vector<std::string>{"amountCents", "balanceAfterCents", "createdAt", "createdBy",
                                      "customerId", "direction", "id", "reason", "tenantId",
                                      "updatedAt", "updatedBy"}));
  EXPECT_EQ(ledger["createdBy"], json_of(till.send("GET", "/api/auth/me"))["id"]);
  // The type needs its own check, because the comparison by value on the next line would pass for
  // a whole number too.
  EXPECT_TRUE(ledger["amountCents"].is_number_float());
  EXPECT_EQ(ledger["amountCents"], 1000.0);
  EXPECT_EQ(ledger["balanceAfterCents"], 1300.0);
  EXPECT_EQ(ledger["direction"], "credit");
  Json row = store_rows(till, "SELECT * FROM store_credit_ledger WHERE id = ?1", {ledger["id"]});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["reason"], "Manual credit");
  EXPECT_EQ(row[0]["amountCents"], 1000);
  EXPECT_EQ(row[0]["balanceAfterCents"], 1300);
  EXPECT_EQ(row[0]["tenantId"], till.tenant_id());

  // A ledger row the store refuses takes the balance change back with it.
  run(till, "UPDATE customers SET store_credit_cents = 300 WHERE id = 'C'");
  // The trigger fails the second of the two writes, so the 300 found below proves that the balance
  // update was rolled back with it.
  run(till, "CREATE TRIGGER refuse_ledger BEFORE INSERT ON store_credit_ledger "
            "BEGIN SELECT RAISE(ABORT, 'ledger refused by test'); END");
  TestResponse refused = till.send("POST", credit, R"({"amountCents":100})");
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(error_of(refused), "store_credit_ledger_failed");
  EXPECT_EQ(balances_of(till, "C")["storeCreditCents"], 300);
  run(till, "DROP TRIGGER refuse_ledger");

  EXPECT_EQ(error_of(till.send("POST", credit, "{")), "invalid_json");
  for (const char* method : {"GET", "POST"}) {
    TestResponse missing = till.send(method, "/api/customers/NOPE/store-credit", "{}");
    EXPECT_EQ(missing.status, 404u) << method;
    EXPECT_EQ(missing.body, "") << method;
  }
}

// Sends forty changes from twenty threads to one customer. If the till read a balance, added to it
// and wrote it back without holding others off, two requests could start from the same value and
// one change would be lost.
TEST(CustomerBalances, ChangesMadeAtTheSameTimeAllCount) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  // Sized before the threads start and never resized; each thread writes only its own two slots,
  // 2i and 2i + 1, so no lock is needed.
  std::vector<unsigned> statuses(40);
  std::vector<std::thread> senders;
  for (size_t i = 0; i < 20; ++i) {
    senders.emplace_back([&, i] {
      statuses[2 * i] = send_to_till(till.port(), "POST", "/api/customers/D/store-credit",
                                     R"({"amountCents":100})", till.owner_token())
                            .status;
      statuses[2 * i + 1] = send_to_till(till.port(), "POST",
                                         "/api/customers/D/loyalty/add?points=5", "{}",
                                         till.owner_token())
                                .status;
    });
  }
  // All threads must be joined before the statuses are read, and before the locals they hold by
  // reference go away.
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(statuses, std::vector<unsigned>(40, 200u));
  // D starts from nothing, so the sums are exact: 20 times 5 points is 100, and 20 times 100 cents
  // is 2000. One lost update would show as 95 or 1900.
  EXPECT_EQ(balances_of(till, "D"), (Json{{"loyaltyPoints", 100}, {"storeCreditCents", 2000}}));
  EXPECT_EQ(ledger_rows(till, "D"), 20u);
}

}  // namespace
}  // namespace pos
