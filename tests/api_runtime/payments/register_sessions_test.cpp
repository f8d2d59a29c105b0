// Opening register sessions, the current session and the recently closed ones, over the till's
// API.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/payments/session_till_fixture.h"

namespace pos {
namespace {

using RegisterSessionsTest = testing_support::SessionTillTest;

// Opens a session as the owner, checks the answer against the stored row, then closes it and opens
// another as a newly created cashier. The two openings together show that the author comes from
// the access token of the request and not from a fixed user.
TEST_F(RegisterSessionsTest, OpeningAnswersTheFreshSessionAndStampsTheSignedInUser) {
  // The float is sent as text on purpose: it must come back, and be stored, as the number 150.
  testing_support::TestResponse opened = send("POST", "/api/registersessions/open",
                                   Json{{"registerId", register_}, {"openingFloat", "150"}}.dump());
  ASSERT_EQ(opened.status, 200u) << opened.body;
  // Searched in the raw text because a parsed 150 and 150.0 compare as equal, which would hide a
  // figure written without its decimal.
  EXPECT_NE(opened.body.find(R"("expectedCash":150.0)"), std::string::npos) << opened.body;
  Json session = json_of(opened);
  EXPECT_EQ(session["status"], 1);
  EXPECT_EQ(session["registerId"], register_);
  EXPECT_EQ(session["openingFloat"], 150.0);
  EXPECT_EQ(session["notes"], "");
  for (const char* unset : {"closedAt", "countedCash", "variance"}) {
    EXPECT_TRUE(session[unset].is_null()) << unset;
  }
  EXPECT_EQ(session["movements"], Json::array());
  for (const char* figure : {"cashSales", "nonCashSales", "totalSales", "cashRefunds",
                             "nonCashRefunds", "totalRefunds", "cashIn", "cashOut"}) {
    // Comparing with 0.0 would also accept an integer 0, so the number's type is checked
    // separately.
    EXPECT_TRUE(session[figure].is_number_float()) << figure;
    EXPECT_EQ(session[figure], 0.0) << figure;
  }

  Json owner = json_of(send("GET", "/api/auth/me"));
  Json row = rows("SELECT * FROM register_sessions WHERE id = ?1", {session["id"]});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["createdBy"], owner["id"]);
  EXPECT_EQ(row[0]["tenantId"], till_->tenant_id());
  EXPECT_EQ(row[0]["openingFloat"], 150);
  EXPECT_EQ(row[0]["openedAt"], session["openedAt"]);
  // One time stamp serves for both the opening and the creation of the row.
  EXPECT_EQ(row[0]["createdAt"], session["openedAt"]);

  // Whoever signs in next is the one who opens, once the shift before is closed.
  ASSERT_EQ(post_to(session, "close", {{"countedCash", 150}}).status, 200u);
  Json cashier = {{"email", "cashier@till.test"}, {"role", 3}, {"password", "cashier-secret-1"},
                  {"firstName", "Cash"}};
  testing_support::TestResponse created = send("POST", "/api/users", cashier.dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  testing_support::TestResponse login = testing_support::send_to_till(
      till_->port(), "POST", "/api/auth/login",
      Json{{"identifier", "cashier@till.test"}, {"password", "cashier-secret-1"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  // Sent with the cashier's own token in place of the owner's. The empty object names no register,
  // so the till's own is used.
  testing_support::TestResponse by_cashier = testing_support::send_to_till(
      till_->port(), "POST", "/api/registersessions/open", "{}",
      json_of(login)["accessToken"].get<std::string>());
  ASSERT_EQ(by_cashier.status, 200u) << by_cashier.body;
  EXPECT_EQ(rows("SELECT created_by FROM register_sessions WHERE id = ?1",
                 {json_of(by_cashier)["id"]})[0]["createdBy"],
            json_of(created)["id"]);
}

// Opens and closes a session for each body to see which register and float are read from it, then
// checks the refusals. A session left open by one case would make the next opening fail with 409,
// which is why every case ends with a close.
TEST_F(RegisterSessionsTest, OpeningBodies) {
  struct Case {
    const char* body;
    double opening_float;
  };
  // A blank registerId falls back to the till's register. openingCash stands in when openingFloat
  // is missing or gives no number, so "abc" with 200 opens at 200. An array is valid JSON without
  // any fields and opens with a float of 0.
  const Case cases[] = {
      {"", 0.0},
      {"{}", 0.0},
      {R"({"registerId":"   "})", 0.0},
      {R"({"openingFloat":"abc","openingCash":200})", 200.0},
      {R"({"openingFloat":"75.5"})", 75.5},
      {R"({"openingCash":"12.25"})", 12.25},
      {R"([1,2])", 0.0},
  };
  for (const Case& c : cases) {
    testing_support::TestResponse opened = send("POST", "/api/registersessions/open", c.body);
    ASSERT_EQ(opened.status, 200u) << c.body << ": " << opened.body;
    Json session = json_of(opened);
    EXPECT_EQ(session["registerId"], register_) << c.body;
    EXPECT_EQ(session["openingFloat"], c.opening_float) << c.body;
    // With no sales or movements yet, the expected cash is just the float.
    EXPECT_EQ(session["expectedCash"], c.opening_float) << c.body;
    ASSERT_EQ(post_to(session, "close", {{"countedCash", c.opening_float}}).status, 200u);
  }
  // A register holds one open session: a second open is refused while the first stands.
  Json last = json_of(send("POST", "/api/registersessions/open", R"({"openingFloat":1})"));
  EXPECT_EQ(current()["id"], last["id"]);
  testing_support::TestResponse second =
      send("POST", "/api/registersessions/open", R"({"openingFloat":2})");
  EXPECT_EQ(second.status, 409u) << second.body;
  EXPECT_EQ(json_of(second)["error"], "register_session_already_open");
  // Counts the open rows in the store, so a second session written despite the 409 would be
  // noticed.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM register_sessions WHERE status = 1")[0]["n"], 1);

  testing_support::TestResponse garbled = send("POST", "/api/registersessions/open", "{registerId:");
  // Unlike the array above, text that can't be parsed as JSON is refused, not treated as a body
  // without fields.
  EXPECT_EQ(garbled.status, 400u);
  EXPECT_EQ(json_of(garbled)["error"], "invalid_json");

  // A register the till does not know is refused by the store: the request's fault.
  testing_support::TestResponse unknown =
      send("POST", "/api/registersessions/open", R"({"registerId":"no-such-register"})");
  EXPECT_EQ(unknown.status, 400u) << unknown.body;
  // The till's own register still has an open session at this point, yet the error is not the
  // "already open" one: that rule looks at the register named in the request.
  EXPECT_EQ(json_of(unknown)["error"], "register_session_insert_failed");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM register_sessions WHERE register_id = "
                 "'no-such-register'")[0]["n"],
            0);
}

// Checks the two queries that read sessions of a register: the one now open, and the closed ones
// with the newest first. Three sessions are closed through the API and given distinct closing
// times, then 22 older rows are added so that the upper limit can be reached.
TEST_F(RegisterSessionsTest, CurrentAndRecentNeedTheRegisterAndListOnlyClosedSessions) {
  // The last path holds two encoded blanks, which count as no register at all.
  for (const char* path : {"/api/registersessions/current", "/api/registersessions/recent",
                           "/api/registersessions/current?registerId=%20%20"}) {
    testing_support::TestResponse missing = send("GET", path);
    EXPECT_EQ(missing.status, 400u) << path;
    EXPECT_EQ(json_of(missing)["error"], "register_id_required") << path;
    EXPECT_EQ(json_of(missing)["message"], "registerId is required") << path;
  }
  // A register without an open session is no error: the answer is null.
  EXPECT_TRUE(current().is_null());

  // Three closed sessions, closed in turn, and one left open.
  std::vector<std::string> closed;
  for (int i = 0; i < 3; ++i) {
    Json session = open(10);
    ASSERT_EQ(post_to(session, "close", {{"countedCash", 10}}).status, 200u);
    // The ids are kept in closing order, so the expected listing is this list read backwards.
    closed.push_back(session["id"]);
  }
  // Closing times share a second here; the stored texts decide first, so spread them.
  run("UPDATE register_sessions SET closed_at = '2030-01-0' || (rowid + 1) || 'T00:00:00Z' "
      "WHERE status = 2");
  // Left open to the end, so that a listing which let open sessions in would return one too many.
  Json still_open = open(20);
  EXPECT_EQ(current()["id"], still_open["id"]);

  auto recent = [&](const std::string& query) {
    testing_support::TestResponse answer =
        send("GET", "/api/registersessions/recent?registerId=" + register_ + query);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json_of(answer);
  };
  Json all = recent("&limit=50");
  ASSERT_EQ(all.size(), 3u);
  // The update above turns rowids 1 to 3 into closing days 2 to 4 January 2030, so the session
  // closed last carries the latest date.
  EXPECT_EQ(all[0]["id"], closed[2]);
  EXPECT_EQ(all[1]["id"], closed[1]);
  EXPECT_EQ(all[2]["id"], closed[0]);
  for (const Json& session : all) EXPECT_EQ(session["status"], 2);

  // More closed sessions than the limits below, written straight into the store.
  for (int i = 0; i < 22; ++i) {
    // These rows close in 2020, before the three from 2030, so they fill up the list without
    // displacing its head.
    run("INSERT INTO register_sessions (id, tenant_id, register_id, status, opening_float, "
        "opened_at, closed_at, counted_cash, created_at) VALUES (?1, ?2, ?3, 2, 0, "
        "'2020-01-01T00:00:00Z', '2020-01-02T00:00:00Z', 0, '2020-01-01T00:00:00Z')",
        {"old-" + std::to_string(i), till_->tenant_id(), register_});
  }
  struct Case {
    const char* query;
    size_t count;
  };
  // There are now 25 closed sessions. Limits below 1 are raised to 1 and 50 is cut to 20, while a
  // limit that is missing or no whole number gives the default of 5.
  for (const Case& c : {Case{"&limit=0", 1}, Case{"&limit=-3", 1}, Case{"&limit=1", 1},
                        Case{"&limit=2", 2}, Case{"&limit=50", 20}, Case{"&limit=x", 5},
                        Case{"&limit=2.5", 5}, Case{"", 5}}) {
    EXPECT_EQ(recent(c.query).size(), c.count) << c.query;
  }
  // The limit is applied after sorting, so a single result is the newest session and not just any
  // row.
  EXPECT_EQ(recent("&limit=1")[0]["id"], closed[2]);
  // A register id that matches nothing gives an empty list, unlike a missing id, which is refused.
  EXPECT_EQ(json_of(send("GET", "/api/registersessions/recent?registerId=other")), Json::array());
}

}  // namespace
}  // namespace pos
