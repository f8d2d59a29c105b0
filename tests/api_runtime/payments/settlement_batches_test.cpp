// Settlement batches over HTTP: open, attach, close and list, with the payments written straight
// to the store.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_runtime/payments/settlement_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The tests drive the settlement endpoints through post and batch_action, then read the
// payment_settlement_batches rows and the payments back, so that the answer and the store are both
// held to the same figures. Control runs open_batch, attach, close, and a payment must be written
// with add_payment before an attach can name it. Refused requests are followed by a read of the
// store to show that nothing moved. The fixture's held clock fixes the default business date and
// the kPinnedMs times compared here.
class SettlementBatches : public testing_support::SettlementTillTest {};

TEST_F(SettlementBatches, OpeningAnEmptyBodyGivesTodaysCashBatch) {
  TestResponse opened = post("/api/payments/settlements", Json::object());
  ASSERT_EQ(opened.status, 201u) << opened.body;
  Json batch = json_of(opened);
  const std::string id = batch.value("id", "");
  // The whole object is compared, so an extra or a missing member fails as well. The id is
  // generated, so it is taken from the answer and proved by the query below, which must find a row
  // under it.
  EXPECT_EQ(batch, (Json{{"businessDate", "2026-03-05"}, {"expectedAmount", 0}, {"id", id},
                         {"providerKey", "cash"}, {"settledAmount", 0}, {"status", "open"},
                         {"tenantId", tenant_id_}, {"varianceAmount", 0}}));
  // These columns are not part of the answer. rows gives its members in camelCase, so opened_at is
  // read as openedAt.
  std::vector<Json> row = rows(
      "SELECT opened_at, location_id, register_id, created_by FROM payment_settlement_batches "
      "WHERE id = ?1",
      {id});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["openedAt"], kPinnedMs);
  EXPECT_TRUE(row[0]["locationId"].is_null());
  EXPECT_TRUE(row[0]["registerId"].is_null());

  expect_error(post("/api/payments/settlements", Json{{"locationId", "nowhere"}}), 400,
               "settlement_open_failed");
  // The refused open left no row: the one counted is the batch opened above.
  EXPECT_EQ(count("payment_settlement_batches"), 1);
}

TEST_F(SettlementBatches, AttachTakesTheBatchProvidersCapturedPaymentsAndCloseFixesTheAmounts) {
  // P3 differs from the batch only in its provider and P4 only in its status, so each shows one
  // ground for refusal.
  add_payment("P1", "cash", 60);
  add_payment("P2", "cash", 40);
  add_payment("P3", "card.manual", 10);
  add_payment("P4", "cash", 5, "refunded");
  const std::string batch = open_batch();

  // Another provider's, a refunded one and an id with a blank refuse the whole list by name.
  expect_error(batch_action(batch, "attach",
                            Json{{"paymentIds", Json::array({"P1", "P2", "P3", "P4", " P1", "P9"})}}),
               409, "settlement_payments_not_attachable",
               "These payments cannot be attached to this batch: P3, P4,  P1, P9. Only captured "
               "payments and refunds of the batch's provider that are in no closed batch can be "
               "attached; nothing was attached.");
  // P1 and P2 could be attached on their own; that they still carry no batch shows the refused
  // list is taken whole or not at all.
  EXPECT_EQ(batches_of({"P1", "P2", "P3", "P4"}), Json::array({nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(batch_row(batch)["expectedAmount"], 0);

  // The 7 is not text, so it is skipped instead of refusing the list: two payments attach and 60 +
  // 40 gives 100.
  TestResponse attached =
      batch_action(batch, "attach", Json{{"paymentIds", Json::array({"P1", "P2", 7})}});
  ASSERT_EQ(attached.status, 200u) << attached.body;
  EXPECT_EQ(json_of(attached)["attachedCount"], 2);
  EXPECT_EQ(json_of(attached)["expectedAmount"], 100);
  EXPECT_EQ(json_of(attached)["status"], "open");
  EXPECT_EQ(batches_of({"P1", "P2", "P3", "P4"}), Json::array({batch, batch, nullptr, nullptr}));

  // The order of the checks shows here: paymentIds that is no array is refused before the batch is
  // looked up, while an empty array passes that check and the unknown batch answers 404.
  expect_error(batch_action("nope", "attach", Json{{"paymentIds", "P1"}}), 400,
               "payment_ids_required", "paymentIds is required.");
  expect_error(batch_action("nope", "attach", Json{{"paymentIds", Json::array()}}), 404,
               "settlement_not_found", "Settlement batch not found.");
  expect_error(batch_action("nope", "close", Json::object()), 404, "settlement_not_found");

  // An amount sent as text is read as a number. The variance is settled minus expected, 95.5 - 100
  // = -4.5, so a shortfall is negative.
  TestResponse closed = batch_action(batch, "close", Json{{"settledAmount", "95.5"}});
  ASSERT_EQ(closed.status, 200u) << closed.body;
  Json answer = json_of(closed);
  EXPECT_EQ(answer["status"], "closed");
  EXPECT_EQ(answer["closedAt"], kPinnedMs);
  EXPECT_EQ(answer["expectedAmount"], 100);
  EXPECT_EQ(answer["settledAmount"], 95.5);
  EXPECT_EQ(answer["varianceAmount"], -4.5);

  expect_error(batch_action(batch, "close", Json::object()), 409, "settlement_not_open",
               "Only open settlement batches can be closed.");
  // An empty list is enough: the batch's status refuses it even with no payment to attach.
  expect_error(batch_action(batch, "attach", Json{{"paymentIds", Json::array()}}), 409,
               "settlement_not_open", "Only open settlement batches can accept payments.");
}

TEST_F(SettlementBatches, ASettledAmountThatIsNoNumberSettlesWhatWasExpected) {
  int payments = 0;
  // The null case leaves the member out of the body. The leading blank makes " 95" no number at
  // all, so it settles 60 like "abc" and not 95.
  for (const Json& settled : {Json(), Json("abc"), Json(" 95")}) {
    const std::string payment = "P" + std::to_string(++payments);
    // Each round needs a payment of its own, because the one before is held by a closed batch.
    add_payment(payment, "cash", 60);
    const std::string batch = open_batch();
    Json body = Json::object();
    if (!settled.is_null()) body["settledAmount"] = settled;
    ASSERT_EQ(batch_action(batch, "attach", Json{{"paymentIds", Json::array({payment})}}).status,
              200u);
    TestResponse closed = batch_action(batch, "close", body);
    ASSERT_EQ(closed.status, 200u) << closed.body;
    EXPECT_EQ(json_of(closed)["settledAmount"], 60) << settled;
    EXPECT_EQ(json_of(closed)["varianceAmount"], 0) << settled;
  }

  const std::string open = open_batch();
  Json before = batch_row(open);
  // Unlike "abc", these do not fall back to the expected amount. They stand for values that are
  // not finite, 1e400 being beyond the range of a double, and are refused.
  for (const char* hostile : {"NaN", "inf", "1e400"}) {
    expect_error(batch_action(open, "close", Json{{"settledAmount", hostile}}), 400,
                 "invalid_amount", "The settled amount must be a number.");
  }
  expect_error(batch_action(open, "close", Json{{"settledAmount", -60}}), 400, "invalid_amount",
               "The settled amount must be 0 or above.");
  // The batch is still open with its amounts unchanged after all four refusals.
  EXPECT_EQ(batch_row(open), before);
}

TEST_F(SettlementBatches, AttachMovesAPaymentOnlyOutOfAnotherOpenBatch) {
  add_payment("Q", "cash", 25);
  const std::string b1 = open_batch();
  ASSERT_EQ(batch_action(b1, "attach", Json{{"paymentIds", Json::array({"Q"})}}).status, 200u);
  EXPECT_EQ(batch_row(b1)["expectedAmount"], 25);

  // Attaching Q to a second open batch recomputes both: b1 falls from 25 to 0 and b2 rises from 0
  // to 25.
  const std::string b2 = open_batch();
  ASSERT_EQ(batch_action(b2, "attach", Json{{"paymentIds", Json::array({"Q"})}}).status, 200u);
  EXPECT_EQ(batch_row(b1)["expectedAmount"], 0);
  EXPECT_EQ(batch_row(b2)["expectedAmount"], 25);
  EXPECT_EQ(batches_of({"Q"}), Json::array({b2}));

  // Closing b2 pins Q to it. The attach to b3 is then refused, and b2 keeps both the payment and
  // its 25.
  ASSERT_EQ(batch_action(b2, "close", Json::object()).status, 200u);
  const std::string b3 = open_batch();
  expect_error(batch_action(b3, "attach", Json{{"paymentIds", Json::array({"Q"})}}), 409,
               "settlement_payments_not_attachable");
  EXPECT_EQ(batch_row(b3)["expectedAmount"], 0);
  EXPECT_EQ(batches_of({"Q"}), Json::array({b2}));
  EXPECT_EQ(batch_row(b2)["expectedAmount"], 25);
  EXPECT_EQ(batch_row(b2)["status"], "closed");
}

TEST_F(SettlementBatches, OfTwoClosesReleasedTogetherOneWinsWhole) {
  add_payment("P1", "cash", 60);
  const std::string batch = open_batch();
  ASSERT_EQ(batch_action(batch, "attach", Json{{"paymentIds", Json::array({"P1"})}}).status, 200u);

  // Each thread waits at the latch until the other arrives, so the two closes are sent as nearly
  // together as possible. Each writes only its own slot of answers, which is read after both
  // joins.
  std::latch start(2);
  TestResponse answers[2];
  const double settled[2] = {50, 70};
  std::vector<std::thread> closers;
  for (int i = 0; i < 2; ++i) {
    closers.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = batch_action(batch, "close", Json{{"settledAmount", settled[i]}});
    });
  }
  for (std::thread& closer : closers) closer.join();

  // If neither close answered 200, index 1 is taken and the next check fails; if both did, the
  // check of the loser fails.
  const int winner = answers[0].status == 200u ? 0 : 1;
  EXPECT_EQ(answers[winner].status, 200u) << answers[winner].body;
  expect_error(answers[1 - winner], 409, "settlement_not_open");
  // Amount and variance must come from the same request: 50 with -10, or 70 with 10. A mix of the
  // two would mean the closes had interleaved.
  Json row = batch_row(batch);
  EXPECT_EQ(row["settledAmount"], settled[winner]);
  EXPECT_EQ(row["varianceAmount"], settled[winner] - 60);
}

TEST_F(SettlementBatches, TheListGivesTheLatestBusinessDatesFirst) {
  const std::string older = open_batch({{"businessDate", "2026-03-01"}});
  const std::string first_today = open_batch();
  // Both batches of today share a business date, so the clock moves on a second to make the second
  // one later. Without that their opening times would be equal and could not decide the order.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kPinnedMs + 1000); });
  const std::string second_today = open_batch();

  // A limit of 2 cuts off the batch of 2026-03-01, which the list without a limit includes.
  TestResponse two = send("GET", "/api/payments/settlements?limit=2");
  ASSERT_EQ(two.status, 200u) << two.body;
  Json listed = json_of(two);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second_today);
  EXPECT_EQ(listed[1]["id"], first_today);
  EXPECT_EQ(listed[0]["businessDate"], "2026-03-05");

  EXPECT_EQ(json_of(send("GET", "/api/payments/settlements")).size(), 3u);
  // A limit that cannot be read gives an empty list with 200, neither an error nor the default
  // list.
  TestResponse bad = send("GET", "/api/payments/settlements?limit=x");
  EXPECT_EQ(bad.status, 200u);
  EXPECT_EQ(json_of(bad), Json::array());
  (void)older;
}

}  // namespace
}  // namespace pos
