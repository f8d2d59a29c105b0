// The pending fiscal queue: which rows a pass takes (the due rule, the register, the order and the
// limit), the background retry thread around one pass, and POST /api/fbr/pending/retry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/time_ids.h"
#include "core/desktop_fbr/submission/fbr_pending_queue.h"
#include "core/sync/sync_runtime.h"
#include "tests/desktop_fbr/submission/fiscal_till_fixture.h"

namespace pos {
namespace {

using testing_support::FiscalTillTest;
using testing_support::StubReply;
using testing_support::TestResponse;

// Seeds `fbr_invoices` rows by hand on a till whose reporting is off, then switches reporting on
// against an authority that answers 500 and runs a pass. Each attempt raises the row's `attempts`,
// so that counter shows which rows a pass took. The order counts: `sale_with_row` goes before
// `authority_failing`, which joins the sale threads and turns reporting on, as a sale made later
// would file itself. The same queue is driven by a direct call, by the body of the retry thread
// and by the route.
class FbrPendingQueue : public FiscalTillTest {
 protected:
  void SetUp() override {
    FiscalTillTest::SetUp();
    // Orders sold while reporting is off have no row; each test gives them the rows it needs.
    fiscal_on();
    // Only the flag is cleared. What else `fiscal_on` stored for the register stays, so
    // `authority_failing` needs just to set the flag again.
    run("UPDATE hardware_configs SET fbr_enabled = 0 WHERE register_id = ?1", {register_});
  }
  // Reporting on, every post refused with 500 so the rows stay due.
  void authority_failing() {
    join_sale_threads();  // no per-sale thread meets reporting switched on
    run("UPDATE hardware_configs SET fbr_enabled = 1 WHERE register_id = ?1", {register_});
    authority_->answer_posts(StubReply{500, {{"Content-Type", "application/json"}}, "{}"});
  }
  // Counts back from the fixture's `t_ms_`; a negative argument lies ahead, so `ago(-1)` is one
  // second in the future.
  std::string ago(int64_t seconds) const { return iso8601_from_unix_ms(t_ms_ - seconds * 1000); }

  // A sale with a row of `status` created `created_at`, retry time `next_retry_at` (none: NULL).
  std::string sale_with_row(int status, const std::string& created_at,
                            const std::optional<std::string>& next_retry_at = std::nullopt) {
    const std::string order = sell_trays();
    // `attempts` is left to the column's default, which the tests read back as 0 for a row no pass
    // took. The total of 241 is two Trays at 120 plus the fee of 1.
    run("INSERT INTO fbr_invoices (id, tenant_id, order_id, status, total_amount, tax_amount, created_at, "
        "next_retry_at) VALUES (?1, ?2, ?3, ?4, 241, 0, ?5, ?6)",
        {new_clock_uuid_text(), tenant_id_, order, std::to_string(status), created_at, next_retry_at});
    return order;
  }
  int64_t attempts_of(const std::string& order) {
    std::optional<Json> row = fiscal_row(order);
    // -1 keeps a missing row apart from a row that was never attempted.
    return row ? (*row)["attempts"].get<int64_t>() : -1;
  }
  uint64_t pass(uint64_t limit) { return process_pending_fbr_invoices(state(), limit); }
};

TEST_F(FbrPendingQueue, APassTakesOnlyThisRegistersDueRows) {
  struct Case {
    const char* what;
    int status;
    std::string created_at;
    std::optional<std::string> next_retry_at;
    bool other_register;
    bool taken;
  };
  // A pending row without a retry time goes by its age, and 120 s is already enough. A failed row
  // goes by its retry time alone: 10 s old and due now is taken, 400 s old and due in a second is
  // not.
  const std::vector<Case> cases = {
      {"pending, 119 s old", 1, ago(119), std::nullopt, false, false},
      {"pending, 120 s old", 1, ago(120), std::nullopt, false, true},
      {"failed, due this second", 3, ago(10), t_, false, true},
      {"failed, due in a second", 3, ago(400), ago(-1), false, false},
      {"another register's", 3, ago(400), ago(300), true, false},
      {"submitted", 2, ago(400), ago(300), false, false},
      {"skipped", 4, ago(400), std::nullopt, false, false},
  };
  run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES ('R-other', ?1, ?2, "
      "'Other', 0, 0)",
      {tenant_id_, location_});
  std::vector<std::string> orders;
  for (const Case& c : cases) {
    orders.push_back(sale_with_row(c.status, c.created_at, c.next_retry_at));
    // The inserted fiscal row names no register, so moving the order is what makes the row another
    // register's.
    if (c.other_register) run("UPDATE orders SET register_id = 'R-other' WHERE id = ?1", {orders.back()});
  }
  authority_failing();
  // The limit is far above the seven rows, so the due rule alone decides; the two are the 120 s
  // pending row and the failed one due this second.
  EXPECT_EQ(pass(200), 2u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(attempts_of(orders[i]), cases[i].taken ? 1 : 0);
  }
}

TEST_F(FbrPendingQueue, APassHandsOverTheOldestRowsUpToItsLimitEvenWhenEveryOneFails) {
  std::vector<std::string> orders;
  // Created 1000 s down to 971 s ago with one shared retry time, so only `created_at` can put them
  // in order.
  for (int i = 0; i < 30; ++i) orders.push_back(sale_with_row(3, ago(1000 - i), ago(500)));
  authority_failing();
  // The result counts rows handed over, not rows filed: all 20 posts were answered 500.
  EXPECT_EQ(pass(20), 20u);
  std::vector<std::string> filed;
  for (const auto& post : authority_->posts()) filed.push_back(Json::parse(post.body)["USIN"].get<std::string>());
  ASSERT_EQ(filed.size(), 20u);
  // Posts are compared in order of arrival, so this checks oldest first as well as which rows were
  // chosen.
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(filed[i], rows("SELECT receipt_number FROM orders WHERE id = ?1", {orders[i]})[0]["receiptNumber"]);
  }
  EXPECT_EQ(attempts_of(orders[20]), 0);
}

TEST_F(FbrPendingQueue, TheRetryThreadLogsWhatItHandedOverAndClearsItsFlagLast) {
  auto runtime = std::make_shared<SyncRuntime>();
  ApiState with_runtime = state();
  with_runtime.sync = runtime;

  runtime->fbr_retry_in_flight = true;
  // Runs on the test's own thread, so the flag can be read as soon as it returns. A pass that took
  // nothing must still clear it, and logs no line.
  fbr_retry_thread(with_runtime);  // nothing due
  EXPECT_FALSE(runtime->fbr_retry_in_flight.load());
  EXPECT_EQ(scope_log().find("background retry attempted="), std::string::npos);

  const std::string order = sale_with_row(1, ago(600));
  authority_failing();
  runtime->fbr_retry_in_flight = true;
  fbr_retry_thread(with_runtime);
  EXPECT_FALSE(runtime->fbr_retry_in_flight.load());
  EXPECT_NE(scope_log().find("background retry attempted=1"), std::string::npos);
  EXPECT_EQ(attempts_of(order), 1);
}

TEST_F(FbrPendingQueue, TheRouteSizesItsPassFromTheQueryAndCountsEveryRowNotSubmitted) {
  for (int i = 0; i < 3; ++i) sale_with_row(3, ago(1000 - i), ago(500));
  sale_with_row(4, ago(900));
  sale_with_row(2, ago(900));
  authority_failing();
  struct Case {
    const char* query;
    int attempted;
  };
  // Zeros are raised to one row; `%2B1` is "+1", so one batch of 2 takes 2. A negative,
  // overflowing, blank or non-numeric value must neither fail the request nor shrink the pass
  // below the three due rows. Each case finds the same rows because the refused ones stay due.
  for (const Case& c : std::vector<Case>{{"", 3},
                                         {"?maxBatches=0&batchSize=0", 1},
                                         {"?maxBatches=-3", 3},
                                         {"?maxBatches=%2B1&batchSize=2", 2},
                                         {"?maxBatches=99999999999999999999999&batchSize=1", 3},
                                         {"?maxBatches=%20%20&batchSize=x", 3}}) {
    SCOPED_TRACE(c.query);
    TestResponse answer = send("POST", std::string("/api/fbr/pending/retry") + c.query);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    // The 4 are the three failed rows and the skipped one, which counts as remaining though no
    // pass takes it; the submitted row does not count.
    EXPECT_EQ(answer.body, "{\"attempted\":" + std::to_string(c.attempted) + ",\"remaining\":4}");
  }
}

}  // namespace
}  // namespace pos
