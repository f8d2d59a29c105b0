// Reconciling closed batches line by line, all or nothing, and who may change providers and
// settlements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/payments/settlement_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Reconciling stores a request's lines in payment_reconciliation_lines and puts their sums on a
// closed batch, whose status becomes reconciled. closed_batch supplies the starting state,
// lines_of reads the stored lines back, and amounts reduces a batch or a line to three figures for
// one comparison. The tests follow the sums through repeated requests, then the rollback of
// refused ones, and finally replay one list of writes as a cashier and as a manager.
class SettlementReconciliation : public testing_support::SettlementTillTest {
 protected:
  // A batch with a note, closed with nothing attached.
  std::string closed_batch() {
    // The note is there so that a test can see whether reconciling keeps it or replaces it.
    const std::string id = open_batch({{"notes", "kept"}});
    EXPECT_EQ(batch_action(id, "close", Json::object()).status, 200u);
    return id;
  }
  // Ordering by rowid gives the lines as they were inserted, so those of a second request follow
  // those of the first.
  std::vector<Json> lines_of(const std::string& batch) {
    return rows(
        "SELECT payment_id, status, expected_amount, settled_amount, variance_amount, created_by "
        "FROM payment_reconciliation_lines WHERE settlement_batch_id = ?1 ORDER BY rowid",
        {batch});
  }
  // Answers and stored rows use the same member names, so this serves both.
  static Json amounts(const Json& object) {
    return Json::array(
        {object["expectedAmount"], object["settledAmount"], object["varianceAmount"]});
  }
};

TEST_F(SettlementReconciliation, AClosedBatchTakesTheSumsOfItsLines) {
  const std::string open = open_batch();
  expect_error(batch_action(open, "reconcile", Json::object()), 409, "settlement_not_closed",
               "Close the settlement batch before reconciliation.");
  expect_error(batch_action("nope", "reconcile", Json::object()), 404, "settlement_not_found");

  // With no lines the sums are 0, and the note stays because the request carries no varianceNotes.
  const std::string empty = closed_batch();
  TestResponse reconciled = batch_action(empty, "reconcile", Json::object());
  ASSERT_EQ(reconciled.status, 200u) << reconciled.body;
  Json answer = json_of(reconciled);
  EXPECT_EQ(answer["lines"], Json::array());
  EXPECT_EQ(answer["batch"]["status"], "reconciled");
  EXPECT_EQ(answer["batch"]["notes"], "kept");
  EXPECT_EQ(amounts(answer["batch"]), Json::array({0, 0, 0}));

  add_payment("P1", "cash", 10);
  // Nothing is attached to this batch, so the amounts it shows after reconciling can come only
  // from the lines.
  const std::string batch = closed_batch();
  // The second line has no payment, an amount as text and a padded status. The sums are 10 + 20 =
  // 30 expected and 10 + 25 = 35 settled, a variance of 5.
  const Json lines = Json::array(
      {{{"paymentId", "P1"}, {"expectedAmount", 10}, {"settledAmount", 10}},
       {{"expectedAmount", 20}, {"settledAmount", "25"}, {"status", " disputed "}}});
  reconciled = batch_action(batch, "reconcile", {{"lines", lines}, {"varianceNotes", "short"}});
  ASSERT_EQ(reconciled.status, 200u) << reconciled.body;
  answer = json_of(reconciled);
  EXPECT_EQ(amounts(answer["batch"]), Json::array({30, 35, 5}));
  EXPECT_EQ(answer["batch"]["notes"], "short");
  // The answer echoes the lines as they were sent, with "25" still text and the blanks around the
  // status; the stored rows below hold the number and the trimmed status.
  EXPECT_EQ(answer["lines"], lines);
  std::vector<Json> stored = lines_of(batch);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["paymentId"], "P1");
  // The first line sent no status, and matched is the default.
  EXPECT_EQ(stored[0]["status"], "matched");
  EXPECT_EQ(stored[1]["status"], "disputed");
  EXPECT_EQ(amounts(stored[1]), Json::array({20, 25, 5}));
  EXPECT_EQ(stored[1]["createdBy"], json_of(send("GET", "/api/users/me"))["id"]);

  // Reconciled again: two more lines, the batch takes this request's sums alone.
  const Json odd = Json::array({7, {{"status", "  "}}});
  reconciled = batch_action(batch, "reconcile", {{"lines", odd}});
  ASSERT_EQ(reconciled.status, 200u) << reconciled.body;
  answer = json_of(reconciled);
  EXPECT_EQ(answer["lines"], odd);
  // The batch goes from 30, 35, 5 to zeros, so the new sums replace the old ones, while the four
  // stored lines show that the earlier lines remain.
  EXPECT_EQ(amounts(answer["batch"]), Json::array({0, 0, 0}));
  EXPECT_EQ(answer["batch"]["notes"], "short");
  stored = lines_of(batch);
  ASSERT_EQ(stored.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(stored[i]["status"], "matched");
    EXPECT_EQ(amounts(stored[i]), Json::array({0, 0, 0}));
  }
}

TEST_F(SettlementReconciliation, ALineTheStoreOrTheAmountReaderRefusesChangesNothing) {
  const std::string batch = closed_batch();
  const Json before = batch_row(batch);
  // The first case fails in the store, on a payment that does not exist. The others fail on the
  // amount: not finite, finite but too large, or below zero, as a number and as text.
  struct Case {
    Json line;
    unsigned status;
    const char* code;
  } cases[] = {
      {{{"paymentId", "no-such-payment"}, {"expectedAmount", 5}}, 400u,
       "settlement_reconcile_failed"},
      {{{"expectedAmount", "inf"}}, 400u, "invalid_amount"},
      {{{"settledAmount", 1e300}}, 400u, "invalid_amount"},
      {{{"settledAmount", -5}}, 400u, "invalid_amount"},
      {{{"expectedAmount", "-0.01"}}, 400u, "invalid_amount"},
  };
  for (const Case& c : cases) {
    // A good line first, so a refusal after it shows the whole request rolled back.
    Json lines = Json::array({{{"expectedAmount", 1}, {"settledAmount", 1}}, c.line});
    expect_error(batch_action(batch, "reconcile", {{"lines", lines}}), c.status, c.code);
    EXPECT_EQ(lines_of(batch).size(), 0u) << c.line;
    EXPECT_EQ(batch_row(batch), before) << c.line;
  }
}

TEST_F(SettlementReconciliation, OnlyManagersChangeProvidersAndSettlements) {
  // Users and batches are made while the owner is signed in, since the cashier would be refused
  // the batches.
  add_user("cashier@till.test", 3, "cashier-pass");
  add_user("manager@till.test", 2, "manager-pass");
  const std::string open = open_batch();
  const std::string closed = closed_batch();
  const Json before_open = batch_row(open);
  const int64_t batches = count("payment_settlement_batches");

  // A failed ASSERT inside the helper only leaves the helper. The macro stops the test, which
  // would otherwise go on sending requests as the owner.
  ASSERT_NO_FATAL_FAILURE(sign_in_as("cashier@till.test", "cashier-pass"));
  // The order matters for the manager's pass: the attach comes before the close of the same batch,
  // which then accepts no more payments. The same requests succeed there, so the 403 comes from
  // the role and not from the bodies.
  struct Write {
    const char* method;
    std::string target;
    std::string body;
  } writes[] = {
      {"PUT", "/api/payments/providers/cash", "{}"},
      {"POST", "/api/payments/settlements", "{}"},
      {"POST", "/api/payments/settlements/" + open + "/attach", R"({"paymentIds":[]})"},
      {"POST", "/api/payments/settlements/" + open + "/close", "{}"},
      {"POST", "/api/payments/settlements/" + closed + "/reconcile", "{}"},
  };
  for (const Write& write : writes) {
    expect_error(send(write.method, write.target, write.body), 403, "manager_required");
  }
  EXPECT_EQ(count("payment_providers"), 0);
  EXPECT_EQ(count("payment_settlement_batches"), batches);
  EXPECT_EQ(batch_row(open), before_open);
  EXPECT_EQ(batch_row(closed)["status"], "closed");
  // Reading stays open to the cashier.
  EXPECT_EQ(send("GET", "/api/payments/providers").status, 200u);
  EXPECT_EQ(send("GET", "/api/payments/settlements").status, 200u);

  ASSERT_NO_FATAL_FAILURE(sign_in_as("manager@till.test", "manager-pass"));
  for (const Write& write : writes) {
    TestResponse passed = send(write.method, write.target, write.body);
    // Opening a batch answers 201 and the other settlement writes 200, so the check takes the
    // range.
    EXPECT_LT(passed.status, 300u) << write.target << " " << passed.body;
  }
  EXPECT_EQ(batch_row(closed)["status"], "reconciled");
}

}  // namespace
}  // namespace pos
