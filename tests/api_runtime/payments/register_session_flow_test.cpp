// A shift from start to end over the till's API: sales and refunds in the drawer's figures, cash
// movements, the close-out with its note rule, and what a closed session keeps.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/payments/session_till_fixture.h"

namespace pos {
namespace {

using RegisterSessionFlowTest = testing_support::SessionTillTest;

// Runs one register session from opening to close and checks the figures after each step, so every
// expected number builds on the ones before: 150 float + 500 cash sales - 40 cash refunds = 610
// expected in the drawer, then 560 after paying out 50 and 540 after a cash-in of -20. A refused
// close, an accepted close and three late requests follow on the same session, so the order of the
// steps can't be changed without recomputing the figures.
TEST_F(RegisterSessionFlowTest, AShiftFromFloatToCloseOut) {
  Json session = open(150);
  add_order({{1, 500}, {2, 300}});
  add_order({{1, -40}});
  add_order({{1, 70}}, /*status=*/2);  // voided: left out
  add_order({{1, 999}}, 1, "2001-01-01T00:00:00Z", /*in_session=*/false);  // taken in none

  Json now = current();
  EXPECT_EQ(now["cashSales"], 500.0);
  EXPECT_EQ(now["nonCashSales"], 300.0);
  // Refunds are reported apart and not netted off: the total stays 800 although 40 went back.
  EXPECT_EQ(now["totalSales"], 800.0);
  EXPECT_EQ(now["cashRefunds"], 40.0);
  EXPECT_EQ(now["totalRefunds"], 40.0);
  EXPECT_EQ(now["nonCashRefunds"], 0.0);
  // Only cash moves the drawer: 150 + 500 - 40 = 610, so the 300 taken by the other method is left
  // out.
  EXPECT_EQ(now["expectedCash"], 610.0);

  testing_support::TestResponse out = post_to(session, "cash-movements", {{"type", 2}, {"amount", 50}});
  ASSERT_EQ(out.status, 200u) << out.body;
  EXPECT_EQ(json_of(out)["cashOut"], 50.0);
  EXPECT_EQ(json_of(out)["expectedCash"], 560.0);
  Json in = json_of(post_to(session, "cash-movements", {{"type", 1}, {"amount", -20}}));
  EXPECT_EQ(in["cashIn"], -20.0);
  // A negative cash-in keeps its sign and its side: it lowers cashIn to -20 and leaves cashOut
  // alone, giving 560 - 20 = 540.
  EXPECT_EQ(in["expectedCash"], 540.0);
  ASSERT_EQ(in["movements"].size(), 2u);
  EXPECT_EQ(in["movements"][0]["type"], 2);
  EXPECT_EQ(in["movements"][0]["reason"], "Cash movement");
  EXPECT_EQ(in["movements"][0]["sessionId"], session["id"]);
  EXPECT_EQ(in["movements"][1]["amount"], -20);

  // The count is 1200 - 540 = 660 over, above the 500 limit that applies when no threshold is set,
  // so a close without a note is refused.
  testing_support::TestResponse no_note = post_to(session, "close", {{"countedCash", 1200}});
  EXPECT_EQ(no_note.status, 400u) << no_note.body;
  EXPECT_EQ(json_of(no_note)["error"], "register_close_note_required");
  EXPECT_EQ(json_of(no_note)["message"],
            "A closing note is required when variance is >= 500.00.");
  // The refusal must leave the session open, otherwise the close with a note below would have
  // nothing to act on.
  EXPECT_EQ(current()["id"], session["id"]);

  testing_support::TestResponse closed = post_to(session, "close", {{"countedCash", 1200}, {"notes", " over "}});
  ASSERT_EQ(closed.status, 200u) << closed.body;
  Json final_summary = json_of(closed);
  EXPECT_EQ(final_summary["status"], 2);
  EXPECT_EQ(final_summary["countedCash"], 1200.0);
  EXPECT_EQ(final_summary["expectedCash"], 540.0);
  // Variance is counted minus expected, so a positive figure means too much cash in the drawer.
  EXPECT_EQ(final_summary["variance"], 660.0);
  // The blanks around the note are trimmed, both in the answer and in the stored row.
  EXPECT_EQ(final_summary["notes"], "over");
  ASSERT_TRUE(final_summary["closedAt"].is_string());
  Json row = rows("SELECT * FROM register_sessions WHERE id = ?1", {session["id"]});
  EXPECT_EQ(row[0]["notes"], "over");
  EXPECT_EQ(row[0]["closedAt"], final_summary["closedAt"]);
  // The stored column stays null although the answer carries 660: the variance is worked out for
  // the summary and not read from this column.
  EXPECT_TRUE(row[0]["variance"].is_null());
  EXPECT_TRUE(current().is_null());

  // A finished shift stays as it was closed: no second count, and no later sales in its window.
  testing_support::TestResponse again = post_to(session, "close", {{"countedCash", 5}, {"notes", "recount"}});
  EXPECT_EQ(again.status, 409u) << again.body;
  EXPECT_EQ(json_of(again)["error"], "register_session_not_open");
  EXPECT_EQ(json_of(again)["message"], "This register session is already closed.");
  // Comparing the whole row, not only the count, shows that the refused recount changed neither
  // the note nor the closing time.
  EXPECT_EQ(rows("SELECT * FROM register_sessions WHERE id = ?1", {session["id"]}), row);
  // If this sale were counted, cashSales would be 1500 and the comparison with the closing summary
  // would fail.
  add_order({{1, 1000}}, 1, "2999-01-01T00:00:00Z");
  Json listed = json_of(send("GET", "/api/registersessions/recent?registerId=" + register_));
  ASSERT_EQ(listed.size(), 1u);
  // The entire summary is compared, movements included, so a figure recomputed after the close
  // would show up here.
  EXPECT_EQ(listed[0], final_summary);

  // Nor a later movement: the count, the expected cash and the variance stay as closed.
  testing_support::TestResponse late = post_to(session, "cash-movements", {{"type", 3}, {"amount", 10}});
  EXPECT_EQ(late.status, 409u) << late.body;
  EXPECT_EQ(json_of(late)["error"], "register_session_not_open");
  listed = json_of(send("GET", "/api/registersessions/recent?registerId=" + register_));
  ASSERT_EQ(listed.size(), 1u);
  // A recorded movement of type 3 would have lowered the expected cash to 530 and raised the
  // variance to 670.
  EXPECT_EQ(listed[0], final_summary);
}

// Posts a table of loosely typed movement bodies to one open session and reads each stored row
// back, then checks the totals and the refused requests. The cases pile up in the same session, so
// the totals further down are sums over the whole table and change with any case added to it.
TEST_F(RegisterSessionFlowTest, CashMovementBodiesAndRefusals) {
  Json session = open(0);
  // The body to send, followed by the type, amount and reason expected in the stored row.
  struct Case {
    Json body;
    int64_t type;
    double amount;
    const char* reason;
  };
  // A type counts only as a whole JSON number: the text "2" and 2.5 fall back to 1, while 2.0 is
  // taken as 2 and -4 is kept as it is. Amounts are looser, since the text "12.50" is read as 12.5
  // and text that is no number gives 0. A blank reason becomes the default one.
  const Case cases[] = {
      {{{"type", "2"}}, 1, 0, "Cash movement"},
      {{{"type", 2.5}}, 1, 0, "Cash movement"},
      {{{"type", 2.0}}, 2, 0, "Cash movement"},
      {{{"type", -4}}, -4, 0, "Cash movement"},
      {{{"amount", "12.50"}, {"reason", "  "}}, 1, 12.5, "Cash movement"},
      {{{"amount", "abc"}, {"reason", " Float top-up "}}, 1, 0, "Float top-up"},
      {{{"type", 3}, {"amount", 7.25}, {"createdBy", " u-1 "}}, 3, 7.25, "Cash movement"},
  };
  for (const Case& c : cases) {
    testing_support::TestResponse recorded = post_to(session, "cash-movements", c.body);
    ASSERT_EQ(recorded.status, 200u) << c.body << ": " << recorded.body;
    // Movements are listed in the order they were recorded, so the last entry is the one just
    // posted.
    Json entry = json_of(recorded)["movements"].back();
    Json row = rows("SELECT * FROM cash_movements WHERE id = ?1", {entry["id"]});
    ASSERT_EQ(row.size(), 1u) << c.body;
    EXPECT_EQ(row[0]["type"], c.type) << c.body;
    EXPECT_EQ(row[0]["amount"].get<double>(), c.amount) << c.body;
    EXPECT_EQ(row[0]["reason"], c.reason) << c.body;
    EXPECT_EQ(row[0]["tenantId"], till_->tenant_id()) << c.body;
    EXPECT_EQ(row[0]["createdAt"], row[0]["updatedAt"]) << c.body;
  }
  // The author is whoever is signed in (the owner who opened the session), never the body's.
  const Json owner = rows("SELECT created_by FROM register_sessions")[0]["createdBy"];
  // Without this check the two comparisons below would also pass if no author were stored
  // anywhere.
  EXPECT_FALSE(owner.is_null());
  // Type 3 occurs in a single case, the one whose body names "u-1" as author, so this row shows
  // that the name was ignored.
  EXPECT_EQ(rows("SELECT created_by FROM cash_movements WHERE type = 3")[0]["createdBy"], owner);
  EXPECT_EQ(rows("SELECT created_by FROM cash_movements WHERE type = 2")[0]["createdBy"], owner);
  // 1 is cash in; -4, 2 and 3 are cash out.
  Json summary = current();
  // Only two cases carry an amount other than 0: 12.5 of type 1 and 7.25 of type 3.
  EXPECT_EQ(summary["cashIn"], 12.5);
  EXPECT_EQ(summary["cashOut"], 7.25);
  EXPECT_EQ(summary["movements"].size(), std::size(cases));

  // A body that is JSON but no object records cash in of 0.
  testing_support::TestResponse null_body = post_to(session, "cash-movements", Json());
  ASSERT_EQ(null_body.status, 200u) << null_body.body;
  EXPECT_EQ(json_of(null_body)["movements"].back()["reason"], "Cash movement");

  // Counted after the last accepted movement, so that the comparison at the end shows the refused
  // requests stored nothing.
  size_t stored = rows("SELECT id FROM cash_movements").size();
  testing_support::TestResponse garbled = send("POST", "/api/registersessions/" + session["id"].get<std::string>() +
                             "/cash-movements", "{amount:");
  EXPECT_EQ(garbled.status, 400u);
  EXPECT_EQ(json_of(garbled)["error"], "invalid_json");
  testing_support::TestResponse unknown =
      send("POST", "/api/registersessions/no-such-session/cash-movements", R"({"amount":5})");
  EXPECT_EQ(unknown.status, 404u);
  // An unknown session answers with no body at all, so there is no error code to parse here.
  EXPECT_EQ(unknown.body, "");
  testing_support::TestResponse unknown_close =
      send("POST", "/api/registersessions/no-such-session/close", R"({"countedCash":5})");
  EXPECT_EQ(unknown_close.status, 404u);
  EXPECT_EQ(unknown_close.body, "");
  EXPECT_EQ(rows("SELECT id FROM cash_movements").size(), stored);
}

// Checks when a close needs a note, for several values of the threshold setting. Each case opens
// its own session with a float of 100 and no sales, so the variance is the counted cash minus 100.
// The limit itself already needs a note, and a shortage counts like a surplus: 599.99 closes,
// while 600 and -400 do not.
TEST_F(RegisterSessionFlowTest, TheVarianceThresholdSetting) {
  struct Case {
    const char* value;  // nullptr: no setting
    double counted;     // against an expected 100
    bool closes;
    const char* message;
  };
  // With the setting at 0 even an exact count needs a note. At -10 a variance of 499 still closes,
  // so a negative value is not used and the default of 500 applies, as it does for text that is no
  // finite number.
  const Case cases[] = {
      {nullptr, 599.99, true, ""},
      {nullptr, 600, false, "A closing note is required when variance is >= 500.00."},
      {nullptr, -400, false, "A closing note is required when variance is >= 500.00."},
      {"0", 100, false, "A closing note is required when variance is >= 0.00."},
      {"-10", 599, true, ""},
      {"abc", 600, false, "A closing note is required when variance is >= 500.00."},
      {"", 600, false, "A closing note is required when variance is >= 500.00."},
      {"inf", 600, false, "A closing note is required when variance is >= 500.00."},
      {"25.5", 125.49, true, ""},
      {"25.5", 125.5, false, "A closing note is required when variance is >= 25.50."},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      // Removes the row so that the default is tested, not a value left by another case.
      run("DELETE FROM tenant_settings WHERE key = 'session.closeVarianceThreshold'");
    } else {
      set_setting("session.closeVarianceThreshold", c.value);
    }
    Json session = open(100);
    // No note is sent on this first try, so the threshold alone decides the outcome.
    testing_support::TestResponse closed = post_to(session, "close", {{"countedCash", c.counted}});
    std::string label = std::string(c.value ? c.value : "(none)") + " / " + std::to_string(c.counted);
    if (c.closes) {
      EXPECT_EQ(closed.status, 200u) << label << ": " << closed.body;
      continue;
    }
    EXPECT_EQ(closed.status, 400u) << label << ": " << closed.body;
    EXPECT_EQ(json_of(closed)["message"], c.message) << label;
    // Status 1 is open: the refused close must not have touched the row.
    EXPECT_EQ(rows("SELECT status FROM register_sessions WHERE id = ?1", {session["id"]})[0]["status"],
              1)
        << label;
    // A note lets it close; a note of blanks is no note.
    EXPECT_EQ(post_to(session, "close", {{"countedCash", c.counted}, {"notes", "   "}}).status, 400u)
        << label;
    // Besides proving the note is enough, this close frees the register, which the next case needs
    // because a register holds one open session.
    EXPECT_EQ(post_to(session, "close", {{"countedCash", c.counted}, {"notes", "checked"}}).status,
              200u)
        << label;
  }
}

// Covers how a close reads its body and how money is rounded. Several sessions are opened on the
// same register, so each one must be closed before the next can open.
TEST_F(RegisterSessionFlowTest, CloseBodiesAndRounding) {
  // A garbled body counts as {}: counted cash 0.
  Json empty_drawer = open(0);
  testing_support::TestResponse garbled = send("POST", "/api/registersessions/" +
                                                empty_drawer["id"].get<std::string>() + "/close",
                                    "{countedCash:");
  // Closing is more lenient than recording a movement, where the same kind of garbled body is
  // refused with 400. With a float of 0 and a count of 0 there is no variance, so no note is
  // needed.
  ASSERT_EQ(garbled.status, 200u) << garbled.body;
  EXPECT_EQ(json_of(garbled)["countedCash"], 0.0);
  EXPECT_EQ(json_of(garbled)["notes"], "");
  // A missing note is stored as null but answered as empty text.
  EXPECT_TRUE(rows("SELECT notes FROM register_sessions WHERE id = ?1",
                   {empty_drawer["id"]})[0]["notes"].is_null());

  // closingCash stands in for a countedCash that gives no number.
  for (const Json& body : {Json{{"closingCash", 42}}, Json{{"countedCash", nullptr}, {"closingCash", "42"}},
                           Json{{"countedCash", "x"}, {"closingCash", 42}}}) {
    Json closed = json_of(post_to(open(40), "close", body));
    EXPECT_EQ(closed["countedCash"], 42.0) << body;
    // 42 counted against a float of 40 leaves 2, well under the limit for a note.
    EXPECT_EQ(closed["variance"], 2.0) << body;
  }

  // Cents are rounded half away from zero, each figure from its unrounded value.
  Json session = open(100);
  ASSERT_EQ(post_to(session, "cash-movements", {{"type", 2}, {"amount", 0.125}}).status, 200u);
  Json closed = json_of(post_to(session, "close", {{"countedCash", 100}}));
  // The unrounded figure is 100 - 0.125 = 99.875, which rounds up to 99.88.
  EXPECT_EQ(closed["expectedCash"], 99.88);
  // Taken from the unrounded 0.125. Subtracting the rounded 99.88 from 100 would give 0.12
  // instead.
  EXPECT_EQ(closed["variance"], 0.13);
  EXPECT_EQ(closed["cashOut"], 0.13);
  // The movement itself keeps its exact amount; only the summary's own figures are rounded to
  // cents.
  EXPECT_EQ(closed["movements"][0]["amount"], 0.125);
  Json small = open(10.125);
  EXPECT_EQ(small["openingFloat"], 10.13);
  ASSERT_EQ(post_to(small, "close", {{"countedCash", 10.125}}).status, 200u);
  // Half a cent goes away from zero on the negative side too, so the result is -10.13 and not
  // -10.12.
  EXPECT_EQ(open(-10.125)["openingFloat"], -10.13);
}

}  // namespace
}  // namespace pos
