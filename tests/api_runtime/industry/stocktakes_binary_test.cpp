// Stocktakes in the till executable: creation with lines, line entry, status changes and the
// posting of an approved count to the levels and the ledger, once and all or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

// The type is tested first, so a null time gives false instead of an exception from get. The
// pattern must match the whole text but checks only its shape: month 99 would pass.
bool is_iso_time(const Json& value) {
  static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return value.is_string() && std::regex_match(value.get<std::string>(), iso);
}

// Wraps the stocktake routes and the two tables a posting writes, so that each test can compare
// what a route answered with what was stored.
class StocktakeTest : public testing_support::CatalogTillTest {
 protected:
  std::string stocktakes_path(const std::string& id, const std::string& tail) {
    return "/api/inventory/stocktakes/" + id + tail;
  }

  // A stocktake of the till's location with the given lines; its id.
  std::string create_stocktake(const Json& lines) {
    // A failed creation is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The test then goes on, with an empty id if the answer holds none.
    testing_support::TestResponse created =
        send("POST", "/api/inventory/stocktakes",
             Json{{"locationId", location_}, {"lines", lines}}.dump());
    EXPECT_EQ(created.status, 200u) << created.body;
    return json_of(created).value("id", "");
  }

  // The body is passed through as raw text, so tests can leave the status out or send it with
  // spaces or capitals.
  testing_support::TestResponse set_status(const std::string& id, const std::string& body) {
    return send("POST", stocktakes_path(id, "/status"), body);
  }

  testing_support::TestResponse post(const std::string& id) {
    return send("POST", stocktakes_path(id, "/post"));
  }

  // Sorted by id, so that two readings can be compared whole without depending on row order.
  Json levels() { return rows("SELECT id, quantity FROM inventory_levels ORDER BY id"); }

  // Only type 7 rows are read, the type a stocktake posting writes, so other stock movements do
  // not disturb the counts. The rowid order shows the rows as they were inserted.
  Json ledger() {
    return rows(
        "SELECT product_id, type, quantity_change, reference, notes, created_by "
        "FROM inventory_transactions WHERE type = 7 ORDER BY rowid");
  }

  static void expect_not_approved(const testing_support::TestResponse& answer) {
    EXPECT_EQ(answer.status, 409u) << answer.body;
    EXPECT_EQ(json_of(answer)["error"], "stocktake_not_approved");
    EXPECT_EQ(json_of(answer)["message"], "Stocktake must be approved before posting.");
  }
};

// Follows one stocktake through its whole life. Posting is tried as a draft, under a status that
// differs only by a capital letter, when approved, and once more after it is posted; only the
// approved attempt may write anything.
TEST_F(StocktakeTest, ACountGoesFromDraftToPostedLevelsAndLedger) {
  std::string p1 = create({{"name", "Tea"}, {"initialStock", 10}})["id"];
  std::string p2 = create({{"name", "Rice"}, {"initialStock", 5}})["id"];
  std::string p3 = create({{"name", "Salt"}})["id"];
  // Without a level row for p3, the posting has to create one instead of updating it.
  run("DELETE FROM inventory_levels WHERE product_id = ?1", {p3});

  // The first line brings its own id and locationId, which the till must replace with its own. The
  // second has an empty reason while the first has none, a difference that shows later in the
  // ledger notes.
  testing_support::TestResponse created =
      send("POST", "/api/inventory/stocktakes",
           Json{{"locationId", location_},
                {"scope", {{"m", 1}}},
                {"lines",
                 {{{"productId", p1},
                   {"expectedQuantity", 10},
                   {"countedQuantity", 7},
                   {"unitCost", 2.5},
                   {"id", "x"},
                   {"locationId", "y"}},
                  {{"productId", p2}, {"expectedQuantity", 5}, {"countedQuantity", 5}, {"reason", ""}}}}}
               .dump());
  ASSERT_EQ(created.status, 200u) << created.body;
  Json stocktake = json_of(created);
  const std::string id = stocktake["id"];
  EXPECT_EQ(stocktake["status"], "draft");
  std::string number = stocktake["stocktakeNumber"];
  // The number is the four characters STK- followed by a time, so the rest after position 4 must
  // have the form of an ISO time.
  EXPECT_TRUE(number.starts_with("STK-") && is_iso_time(number.substr(4))) << number;
  EXPECT_EQ(stocktake["scopeJson"], R"({"m":1})");
  ASSERT_EQ(stocktake["lines"].size(), 2u);
  for (const Json& line : stocktake["lines"]) {
    EXPECT_NE(line["id"], "x");
    EXPECT_EQ(line["stocktakeId"], id);
    EXPECT_EQ(line["locationId"], location_);
  }
  // 7 - 10 = -3 and -3 * 2.5 = -7.5. The second line has no unit cost and no difference, so both
  // of its figures are 0.
  EXPECT_EQ(stocktake["lines"][0]["varianceQuantity"], -3);
  EXPECT_EQ(stocktake["lines"][0]["varianceValue"], -7.5);
  EXPECT_EQ(stocktake["lines"][1]["varianceQuantity"], 0);
  EXPECT_EQ(stocktake["lines"][1]["varianceValue"], 0);

  expect_not_approved(post(id));
  // A body without a status means submitted.
  EXPECT_EQ(json_of(set_status(id, "{}"))["status"], "submitted");
  // Spaces around a status are trimmed before it is stored.
  EXPECT_EQ(json_of(set_status(id, R"({"status":" approved "})"))["status"], "approved");
  // Capitals are kept as sent, and the posting compares the exact text, so "Approved" does not
  // count as approved and the next attempt is refused.
  EXPECT_EQ(json_of(set_status(id, R"({"status":"Approved"})"))["status"], "Approved");
  expect_not_approved(post(id));

  // The body is a single line, added to the two already there. Entering a line puts the stocktake
  // back to counting, so it must be approved again before it can be posted.
  testing_support::TestResponse counted =
      send("PUT", stocktakes_path(id, "/lines"),
           Json{{"productId", p3}, {"countedQuantity", 4}, {"reason", "recount"}}.dump());
  ASSERT_EQ(counted.status, 200u) << counted.body;
  EXPECT_EQ(json_of(counted)["status"], "counting");
  EXPECT_EQ(json_of(counted)["lines"].size(), 3u);
  // An unknown stocktake is answered with a bare 404, without the JSON error body other refusals
  // carry.
  testing_support::TestResponse missing = send("PUT", stocktakes_path("nope", "/lines"), "{}");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");

  ASSERT_EQ(set_status(id, R"({"status":"approved"})").status, 200u);
  testing_support::TestResponse posted = post(id);
  ASSERT_EQ(posted.status, 200u) << posted.body;
  Json after = json_of(posted);
  EXPECT_EQ(after["status"], "posted");
  EXPECT_TRUE(is_iso_time(after["postedAt"])) << after.dump();
  // The session and its lines share one posting time, so a line stamped separately would fail
  // here.
  for (const Json& line : after["lines"]) EXPECT_EQ(line["postedAt"], after["postedAt"]);

  auto level_of = [&](const std::string& product) {
    return rows("SELECT id, quantity FROM inventory_levels WHERE product_id = ?1", {product});
  };
  EXPECT_EQ(level_of(p1)[0]["quantity"], 7);
  EXPECT_EQ(level_of(p2)[0]["quantity"], 5);
  // The line for p3 gave no expected quantity and had no level row: the new row holds the counted
  // 4 under the id location:product.
  EXPECT_EQ(level_of(p3), Json::array({{{"id", location_ + ":" + p3}, {"quantity", 4}}}));

  // The ledger must name the signed-in user, so the id is asked of the till rather than assumed.
  std::string owner = json_of(send("GET", "/api/auth/me"))["id"];
  auto movement = [&](const std::string& product, int change, const char* notes) {
    return Json{{"productId", product}, {"type", 7},      {"quantityChange", change},
                {"reference", number},  {"notes", notes}, {"createdBy", owner}};
  };
  // Ledger rows carry the variance, not the count. A line without a reason gets the standard note,
  // an empty reason stays empty, and a variance of 0 still writes a row.
  EXPECT_EQ(ledger(), Json::array({movement(p1, -3, "Stocktake variance posting"),
                                   movement(p2, 0, ""),
                                   movement(p3, 4, "recount")}));

  // Once posted, the status is no longer approved, so a repeat is refused and the ledger stays at
  // three rows.
  expect_not_approved(post(id));
  EXPECT_EQ(ledger().size(), 3u);
}

// Two requests race to post the same approved stocktake. One must win and the other must find it
// no longer approved, or the ledger would hold four rows for two lines.
TEST_F(StocktakeTest, TwoPostingsAtOnceWriteOneSetOfLedgerRows) {
  std::string p1 = create({{"name", "Tea"}, {"initialStock", 10}})["id"];
  std::string p2 = create({{"name", "Rice"}, {"initialStock", 5}})["id"];
  std::string id =
      create_stocktake({{{"productId", p1}, {"expectedQuantity", 10}, {"countedQuantity", 8}},
                        {{"productId", p2}, {"expectedQuantity", 5}, {"countedQuantity", 6}}});
  ASSERT_EQ(set_status(id, R"({"status":"approved"})").status, 200u);

  // The latch holds each thread until both have arrived, so the requests overlap as closely as
  // possible. Each thread writes only its own element of statuses, which therefore needs no lock.
  std::latch start(2);
  unsigned statuses[2] = {0, 0};
  std::vector<std::thread> posters;
  for (unsigned& status : statuses) {
    posters.emplace_back([&] {
      start.arrive_and_wait();
      status = post(id).status;
    });
  }
  // Both threads are joined before the statuses are read. Either may win, so sorting puts 200
  // before 409 whichever it was.
  for (std::thread& poster : posters) poster.join();
  std::sort(std::begin(statuses), std::end(statuses));
  EXPECT_EQ(statuses[0], 200u);
  EXPECT_EQ(statuses[1], 409u);
  EXPECT_EQ(ledger().size(), 2u);
}

// A posting that fails halfway must undo the levels, the line times, the session status and the
// ledger row already written, and must leave the stocktake fit to be posted later.
TEST_F(StocktakeTest, ARefusedLedgerRowLeavesEverythingAsItWas) {
  std::string p1 = create({{"name", "Tea"}, {"initialStock", 10}})["id"];
  std::string p2 = create({{"name", "Rice"}, {"initialStock", 5}})["id"];
  std::string id =
      create_stocktake({{{"productId", p1}, {"expectedQuantity", 10}, {"countedQuantity", 8}},
                        {{"productId", p2}, {"expectedQuantity", 5}, {"countedQuantity", 6}}});
  ASSERT_EQ(set_status(id, R"({"status":"approved"})").status, 200u);
  // The first insert sees 0 rows of type 7 and passes; the second sees 1 and is aborted. ABORT
  // undoes only the failing statement, so the first row vanishes only if the posting rolls back
  // its whole transaction.
  run("CREATE TRIGGER refuse_second_row BEFORE INSERT ON inventory_transactions "
      "WHEN (SELECT COUNT(*) FROM inventory_transactions WHERE type = 7) >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'second ledger row refused'); END");
  Json levels_before = levels();
  Json lines_before = rows("SELECT id, posted_at FROM stocktake_lines ORDER BY rowid");

  testing_support::TestResponse refused = post(id);
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "stocktake_variance_transaction_failed");
  // The message is the trigger's own text, handed on from SQLite.
  EXPECT_EQ(json_of(refused)["message"], "second ledger row refused");
  EXPECT_EQ(levels(), levels_before);
  EXPECT_EQ(ledger(), Json::array());
  EXPECT_EQ(rows("SELECT id, posted_at FROM stocktake_lines ORDER BY rowid"), lines_before);
  EXPECT_EQ(rows("SELECT status, posted_at FROM stocktake_sessions"),
            Json::parse(R"([{"status":"approved","postedAt":null}])"));

  // The status is still approved, so the same request now succeeds. The grouped query proves one
  // row for each product, which a total of two alone would not.
  run("DROP TRIGGER refuse_second_row");
  ASSERT_EQ(post(id).status, 200u);
  EXPECT_EQ(rows("SELECT product_id FROM inventory_transactions WHERE type = 7 "
                 "GROUP BY product_id HAVING COUNT(*) = 1")
                .size(),
            2u);
  EXPECT_EQ(ledger().size(), 2u);
}

// A product deleted between approval and posting must not stop the other lines, and its own line
// must leave neither a level nor a ledger row.
TEST_F(StocktakeTest, ALineOfADeletedProductMovesNothing) {
  std::string p1 = create({{"name", "Tea"}, {"initialStock", 10}})["id"];
  std::string gone = create({{"name", "Rice"}, {"initialStock", 5}})["id"];
  std::string id = create_stocktake(
      {{{"productId", p1}, {"countedQuantity", 8}}, {{"productId", gone}, {"countedQuantity", 6}}});
  ASSERT_EQ(set_status(id, R"({"status":"approved"})").status, 200u);
  run("DELETE FROM products WHERE id = ?1", {gone});

  testing_support::TestResponse posted = post(id);
  ASSERT_EQ(posted.status, 200u) << posted.body;
  EXPECT_EQ(json_of(posted)["status"], "posted");
  // The level is set to the counted 8, not raised by the variance: with no expected quantity the
  // variance is 8 - 0 = 8, and adding it to the initial 10 would give 18.
  EXPECT_EQ(rows("SELECT product_id, quantity FROM inventory_levels"),
            Json::parse(R"([{"productId":")" + p1 + R"(","quantity":8}])"));
  EXPECT_EQ(rows("SELECT product_id, quantity_change FROM inventory_transactions WHERE type = 7"),
            Json::parse(R"([{"productId":")" + p1 + R"(","quantityChange":8}])"));
}

// Each case signs in a user who lacks the key its route needs, and checks both the refusal and
// that nothing was stored.
TEST_F(StocktakeTest, CountsArePostedOnlyByUsersHoldingTheKeys) {
  std::string p1 = create({{"name", "Tea"}, {"initialStock", 10}})["id"];
  std::string id = create_stocktake({{{"productId", p1}, {"countedQuantity", 8}}});
  ASSERT_EQ(set_status(id, R"({"status":"approved"})").status, 200u);
  add_user("cashier@till.test", 3);
  std::string manager = add_user("manager@till.test", 2);
  // With this key denied to the manager, both ways to a posting must be closed: the post route,
  // and the status route asked for "posted".
  ASSERT_EQ(
      send("PUT",
           "/api/users/" + manager + "/permission-overrides/inventory.stock_adjustment.approve",
           R"({"isAllowed":false})")
          .status,
      200u);
  // Folds the row counts, statuses and quantities into one text, so a single comparison covers all
  // three write routes and the posting. In SQL a NULL part makes the whole text NULL, and
  // group_concat of no rows is NULL, so the stocktake and level created above are needed for the
  // comparison to tell anything.
  const char* kStored =
      "SELECT (SELECT COUNT(*) FROM stocktake_sessions) || '/' || "
      "(SELECT COUNT(*) FROM reorder_suggestions) || '/' || "
      "(SELECT COUNT(*) FROM recall_records) || '/' || "
      "(SELECT group_concat(status) FROM stocktake_sessions) || '/' || "
      "(SELECT group_concat(quantity) FROM inventory_levels) AS stored";
  Json stored_before = rows(kStored);

  struct Case {
    const char* who;
    std::string method;
    std::string target;
    std::string body;
    const char* key;
  };
  const Case cases[] = {
      {"cashier@till.test", "POST", "/api/inventory/stocktakes", "{}", "inventory.manage"},
      {"cashier@till.test", "POST", "/api/inventory/reorder-suggestions/generate", "{}",
       "inventory.manage"},
      {"cashier@till.test", "POST", "/api/inventory/recalls", R"({"title":"T"})",
       "inventory.manage"},
      {"manager@till.test", "POST", stocktakes_path(id, "/post"), "",
       "inventory.stock_adjustment.approve"},
      {"manager@till.test", "POST", stocktakes_path(id, "/status"), R"({"status":"posted"})",
       "inventory.stock_adjustment.approve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + c.target);
    testing_support::TestResponse answer = send_as(sign_in_user(c.who), c.method, c.target, c.body);
    EXPECT_EQ(answer.status, 403u) << answer.body;
    EXPECT_EQ(json_of(answer)["error"], "permission_required");
    // The message is built from the key, so it shows that the refusal was for the expected
    // permission and not for another.
    EXPECT_EQ(json_of(answer)["message"], std::string(permission_need(c.key)));
  }
  EXPECT_EQ(rows(kStored), stored_before);
  EXPECT_EQ(ledger(), Json::array());
}

}  // namespace
}  // namespace pos
