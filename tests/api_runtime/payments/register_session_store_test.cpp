// The session rule, the rows a summary counts and what opening stamps, in process on a real
// store with the wall clock pinned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/payments/register_close_out.h"
#include "core/api_runtime/payments/register_session_summary.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"
#include "tests/support/settable_clock.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

constexpr int64_t kTenOClockMs = 1772359200000;  // 2026-03-01T10:00:00Z

class RegisterSessionStoreTest : public testing_support::SettingsStoreTest {
 protected:
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void pin_clock(int64_t unix_ms) {
    platform::set_wall_clock_for_tests([unix_ms] { return platform::ticks_from_unix_ms(unix_ms); });
  }

  void set_setting(const std::string& value) {
    run("INSERT INTO tenant_settings (id, tenant_id, key, value) VALUES ('s1', 'local-tenant', "
        "'session.requireOpenSession', ?1) ON CONFLICT(id) DO UPDATE SET value = excluded.value",
        {value});
  }

  void add_register() {
    run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('st', "
        "'local-tenant', 'S', 0, 0)");
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
        "('loc', 'local-tenant', 'st', 'S', 0, 0)");
    run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
        "('reg', 'local-tenant', 'loc', 'R', 0, 0)");
  }

  // A cash sale and its tender, the tender taken in `session` (none for no session).
  void add_cash_order(const std::string& id, const std::string& created_at, double amount,
                      int status = 1, const std::string& session = "sess") {
    // The order's total is what it was paid: none of it is change handed back.
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES (?1, 'local-tenant', 'reg', ?3, 0, 0, ?4, "
        "?2, ?2)",
        {id, created_at, std::to_string(status), Json(amount > 0 ? amount : 0.0).dump()});
    run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at, register_id, "
        "session_id) VALUES (?1, 'local-tenant', ?1, 1, ?2, ?3, 'reg', NULLIF(?4, ''))",
        {id, Json(amount).dump(), created_at, session});
  }

  Json session_row() {
    std::vector<Json> found = rows("SELECT * FROM register_sessions WHERE id = 'sess'");
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Json::object() : found.front();
  }
};

TEST_F(RegisterSessionStoreTest, TheSessionRule) {
  EXPECT_TRUE(register_session_required(state_));  // no setting
  struct Case {
    const char* value;
    bool required;
  };
  for (const Case& c : {Case{"false", false}, Case{"FALSE", true}, Case{" false", true},
                        Case{"0", true}, Case{"true", true}, Case{"", true}}) {
    set_setting(c.value);
    EXPECT_EQ(register_session_required(state_), c.required) << '"' << c.value << '"';
  }
  // A settings read that fails keeps the rule on.
  set_setting("false");
  run("DROP TABLE tenant_settings");
  EXPECT_TRUE(register_session_required(state_));

  // The tenant's own flag turns sessions off whatever the setting says.
  use_industry(1, "retail-off");
  run("INSERT INTO feature_flags (id, tenant_id, key, value, updated_at) VALUES ('f1', "
      "'local-tenant', 'EnableRegisterSessions', 'false', 0)");
  set_setting("true");
  EXPECT_FALSE(register_session_required(state_));
}

// A session counts the rows taken in it, whenever their order was made: a row of the register in
// the session's hours taken in no session, or in another, is not its money.
TEST_F(RegisterSessionStoreTest, ASessionCountsTheRowsTakenInIt) {
  add_register();
  run("INSERT INTO register_sessions (id, tenant_id, register_id, status, opening_float, "
      "opened_at, created_at) VALUES ('sess', 'local-tenant', 'reg', 1, 0, "
      "'2026-03-01T09:00:00Z', 0)");
  add_cash_order("before", "2026-03-01T08:59:59Z", 1);  // a tab opened earlier, paid now
  add_cash_order("open-order", "2026-03-01T09:00:00Z", 10, /*status=*/0);  // open orders count
  add_cash_order("no-session", "2026-03-01T09:30:00Z", 100, 1, "");
  add_cash_order("elsewhere", "2026-03-01T09:40:00Z", 1000, 1, "other");

  pin_clock(kTenOClockMs);
  EXPECT_EQ(build_register_session_summary(state_, session_row())["cashSales"], 11.0);

  ApiRequest close;
  close.method = "POST";
  close.body = R"({"countedCash":11})";
  RouteArgs args;
  args.params.emplace_back("id", "sess");
  ApiResponse closed = close_register_session(state_, close, args);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(Json::parse(closed.body)["closedAt"], "2026-03-01T10:00:00Z");

  // A closed session reads what its close counted, whatever is stamped with it later.
  add_cash_order("late", "2026-03-01T10:00:02Z", 5000);
  pin_clock(kTenOClockMs + 3600000);
  Json summary = build_register_session_summary(state_, session_row());
  EXPECT_EQ(summary["cashSales"], 11.0);
  EXPECT_EQ(summary["variance"], 0.0);
  EXPECT_EQ(load_register_session_summary(state_, "sess"), summary);
  EXPECT_FALSE(load_register_session_summary(state_, "no-such-session"));
}

TEST_F(RegisterSessionStoreTest, TheCloseWritesOnlyARowStillStoredOpen) {
  add_register();
  // Status 1.5 reads as open but is not stored as 1: the write then changes no row, as when a
  // concurrent close wins between the read and the write.
  run("INSERT INTO register_sessions (id, tenant_id, register_id, status, opening_float, "
      "opened_at, created_at) VALUES ('sess', 'local-tenant', 'reg', 1.5, 0, "
      "'2026-03-01T09:00:00Z', 0)");
  Json before = session_row();
  ApiRequest close;
  close.method = "POST";
  close.body = R"({"countedCash":0})";
  RouteArgs args;
  args.params.emplace_back("id", "sess");
  ApiResponse refused = close_register_session(state_, close, args);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(Json::parse(refused.body)["error"], "register_session_not_open");
  EXPECT_EQ(session_row(), before);
}

TEST_F(RegisterSessionStoreTest, LooseRowsReadAsTheSummarySays) {
  add_register();
  add_cash_order("o1", "2026-03-01T09:00:00Z", 10, 1, "x");
  Json empty = build_register_session_summary(state_, Json::array());
  EXPECT_EQ(empty["id"], "");
  EXPECT_EQ(empty["status"], 1);
  EXPECT_EQ(empty["openingFloat"], 0.0);
  EXPECT_TRUE(empty["closedAt"].is_null());

  // An opening time that is no text reads empty; the session's rows count all the same.
  Json loose = {{"id", "x"}, {"registerId", "reg"}, {"openedAt", 5}, {"status", "2.9"},
                {"openingFloat", "abc"}, {"countedCash", "12.345"}, {"closedAt", 7}};
  Json summary = build_register_session_summary(state_, loose);
  EXPECT_EQ(summary["openedAt"], "");
  EXPECT_EQ(summary["status"], 2);
  EXPECT_EQ(summary["cashSales"], 10.0);
  EXPECT_EQ(summary["countedCash"], 12.35);
  EXPECT_EQ(summary["variance"], 2.35);
  EXPECT_TRUE(summary["closedAt"].is_null());

  EXPECT_TRUE(rounded_money(1e308).is_null());  // the cents overflow
  EXPECT_EQ(rounded_money(-0.125), -0.13);
  EXPECT_EQ(rounded_money(2.675), 2.68);  // stored just below, but × 100 gives exactly 267.5
}

TEST_F(RegisterSessionStoreTest, OpeningOffATillWithoutRegisterOrSignedInUser) {
  ApiRequest open;
  open.method = "POST";
  open.body = "{}";
  ApiResponse refused = open_register_session(state_, open, RouteArgs{});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body)["message"],
            "registerId is required (the terminal is not onboarded).");

  add_register();
  open.body = R"({"registerId":" reg ","openingFloat":"1e2"})";
  ApiResponse opened = open_register_session(state_, open, RouteArgs{});
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(Json::parse(opened.body)["openingFloat"], 100.0);
  std::vector<Json> row = rows("SELECT created_by, register_id FROM register_sessions");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["createdBy"], "local-system");
  EXPECT_EQ(row[0]["registerId"], "reg");
}

// An invoicing till works without register sessions: the rule never asks for one, though its
// session routes still serve.
TEST(RegisterSessionInvoicingTill, NeedsNoSessionEvenWhenTheSettingAsks) {
  testing_support::OnboardedTill till(6);
  ASSERT_TRUE(till.ready());
  auto set = execute_sql(till.scope_dir(),
                         "INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at) "
                         "VALUES ('s1', ?1, 'session.requireOpenSession', 'true', 0) ON "
                         "CONFLICT(tenant_id, key) DO UPDATE SET value = excluded.value",
                         {till.tenant_id()});
  ASSERT_TRUE(set.ok()) << set.error().message;
  ApiState state;
  state.data_dir = till.scope_dir();
  state.industry_code = 6;
  EXPECT_FALSE(register_session_required(state));

  testing_support::TestResponse opened = till.send("POST", "/api/registersessions/open", R"({"openingFloat":5})");
  ASSERT_EQ(opened.status, 200u) << opened.body;
  EXPECT_EQ(Json::parse(opened.body)["expectedCash"], 5.0);
}

}  // namespace
}  // namespace pos
