// Inventory transfers through the till's API: draft, approve, cancel, fulfil, the list by location,
// a fulfilment that is all or nothing and one that happens only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

// Drives inventory transfers through the till's API and checks the outcome twice: in the answers
// and records the API returns, and in the stock levels and ledger rows read straight from the
// store. Every test starts with 10 Tea and 5 Rice at `location_` and nothing at `l2_`. A transfer
// must be created and then approved before a fulfilment moves stock, so the tests go through
// `create_transfer` and `act` before they look at `stock` or `ledger`. Refusals are checked for
// what they leave untouched as well as for their answer.
class InventoryTransfersTest : public testing_support::CatalogTillTest {
 protected:
  void SetUp() override {
    CatalogTillTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // setup would go on with a till that is not ready.
    if (HasFatalFailure()) return;
    l2_ = add_location("loc-2");
    p1_ = create({{"name", "Tea"}, {"initialStock", 10}})["id"].get<std::string>();
    p2_ = create({{"name", "Rice"}, {"initialStock", 5}})["id"].get<std::string>();
  }

  // A new transfer from `from` to `to` with one line per (product, quantity); its record.
  Json create_transfer(const std::vector<std::pair<std::string, Json>>& lines,
                       const std::string& from, const std::string& to, Json extra = Json::object()) {
    Json items = Json::array();
    for (const auto& [product, quantity] : lines) {
      items.push_back({{"productId", product}, {"quantityRequested", quantity}});
    }
    // These three keys are written after the caller's extras, so `extra` can add fields such as an
    // id or a status but cannot replace the locations or the lines.
    extra["fromLocationId"] = from;
    extra["toLocationId"] = to;
    extra["items"] = items;
    testing_support::TestResponse created = send("POST", "/api/inventory/transfers", extra.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created);
  }
  // The answer is returned unchecked because many callers expect a refusal.
  testing_support::TestResponse act(const std::string& id, const std::string& action) {
    return send("POST", "/api/inventory/transfers/" + id + "/" + action);
  }
  Json transfer(const std::string& id) {
    testing_support::TestResponse got = send("GET", "/api/inventory/transfers/" + id);
    EXPECT_EQ(got.status, 200u) << got.body;
    return json_of(got);
  }
  Json stock(const std::string& product, const std::string& location) {
    Json level = rows("SELECT quantity FROM inventory_levels WHERE location_id = ?1 AND product_id = ?2",
                      {location, product});
    // A null Json means there is no level row at all, which the tests tell apart from a row
    // holding 0.
    return level.empty() ? Json() : level[0]["quantity"];
  }
  // Ledger rows are found by the transfer's number, not its id. Row id order keeps them in the
  // order they were written, so tests can index into the result.
  Json ledger(const std::string& reference) {
    return rows("SELECT location_id, product_id, type, quantity_change FROM inventory_transactions "
                "WHERE reference = ?1 ORDER BY rowid",
                {reference});
  }
  static void expect_error(const testing_support::TestResponse& answer, unsigned status, const std::string& code,
                           const std::string& message = {}) {
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = json_of(answer);
    EXPECT_EQ(body["error"], code) << answer.body;
    // Without a message only the status and the error code are compared.
    if (!message.empty()) {
      EXPECT_EQ(body["message"], message);
    }
  }

  std::string l2_;
  std::string p1_;
  std::string p2_;
};

TEST_F(InventoryTransfersTest, DraftApproveFulfilMovesStockOnceAndIsFinal) {
  // The client's own id and status are sent to show that neither is taken over: a caller cannot
  // create a transfer that is already approved.
  Json created = create_transfer({{p1_, 2}}, location_, l2_, {{"id", "mine"}, {"status", "Approved"}});
  std::string id = created["id"];
  EXPECT_NE(id, "mine");
  EXPECT_EQ(created["status"], "Draft");
  EXPECT_EQ(created["transferNumber"], "TRF-" + id.substr(0, 8));
  EXPECT_EQ(created["tenantId"], till_->tenant_id());
  EXPECT_TRUE(created["createdAt"].is_string());

  const std::string not_approved = "Transfer must be Approved before fulfillment.";
  expect_error(act(id, "fulfill"), 409, "transfer_not_approved", not_approved);
  EXPECT_EQ(act(id, "approve").status, 204u);
  EXPECT_EQ(transfer(id)["status"], "Approved");
  testing_support::TestResponse fulfilled = act(id, "fulfill");
  EXPECT_EQ(fulfilled.status, 204u) << fulfilled.body;
  EXPECT_EQ(fulfilled.body, "");

  // A fulfilled transfer is final: it cannot be reopened and fulfilled a second time.
  for (const char* action : {"approve", "cancel"}) {
    // A fulfilled transfer answers approve and cancel with a different code than a second fulfil,
    // which only sees that the status is not Approved.
    expect_error(act(id, action), 409, "transfer_already_fulfilled",
                 "Transfer has already been fulfilled.");
  }
  expect_error(act(id, "fulfill"), 409, "transfer_not_approved", not_approved);

  EXPECT_EQ(stock(p1_, location_), 8);
  EXPECT_EQ(stock(p1_, l2_), 2);
  // One level row was created at the destination, for Tea alone, and its id is the location and
  // the product joined by a colon.
  EXPECT_EQ(rows("SELECT id FROM inventory_levels WHERE location_id = ?1", {l2_}),
            (Json{{{"id", l2_ + ":" + p1_}}}));
  Json stored = transfer(id);
  EXPECT_EQ(stored["status"], "Fulfilled");
  ASSERT_EQ(stored["items"].size(), 1u);
  EXPECT_EQ(stored["items"][0]["quantityFulfilled"], 2);
  EXPECT_EQ(stored["items"][0]["transferId"], id);
  // One line gives two ledger rows: type 5 takes 2 from the source, then type 6 adds 2 at the
  // destination. The changes add up to zero.
  EXPECT_EQ(ledger(created["transferNumber"]),
            (Json{{{"locationId", location_}, {"productId", p1_}, {"type", 5}, {"quantityChange", -2}},
                  {{"locationId", l2_}, {"productId", p1_}, {"type", 6}, {"quantityChange", 2}}}));

  // Cancelled transfers are not fulfilled, but may be approved again.
  std::string other = create_transfer({{p2_, 1}}, location_, l2_)["id"];
  EXPECT_EQ(act(other, "cancel").status, 204u);
  expect_error(act(other, "fulfill"), 409, "transfer_not_approved");
  EXPECT_EQ(act(other, "approve").status, 204u);
  EXPECT_EQ(transfer(other)["status"], "Approved");

  for (const char* action : {"approve", "cancel", "fulfill"}) {
    // An unknown transfer gets an empty body, so this cannot go through `expect_error`, which
    // reads the body as JSON.
    testing_support::TestResponse missing = act("no-such", action);
    EXPECT_EQ(missing.status, 404u) << action;
    EXPECT_EQ(missing.body, "") << action;
  }
  EXPECT_EQ(send("GET", "/api/inventory/transfers/no-such").status, 404u);
}

TEST_F(InventoryTransfersTest, CreateKeepsTheClientsNumberAndQuantities) {
  // One quantity is sent as text and the other as a number; both are accepted and count the same
  // in the stock sums below.
  Json numbered =
      create_transfer({{p1_, "2.5"}, {p2_, 0.5}}, location_, l2_, {{"transferNumber", ""}});
  EXPECT_EQ(numbered["transferNumber"], "");
  // A number that is not a string is replaced by a generated one, and a transfer without lines can
  // still be created.
  Json generated = create_transfer({}, location_, l2_, {{"transferNumber", 7}});
  EXPECT_EQ(generated["transferNumber"].get<std::string>().rfind("TRF-", 0), 0u);

  // A fractional quantity moves as it is, out of the source and into the destination.
  std::string id = numbered["id"];
  ASSERT_EQ(act(id, "approve").status, 204u);
  ASSERT_EQ(act(id, "fulfill").status, 204u);
  EXPECT_EQ(stock(p1_, location_), 7.5);
  EXPECT_EQ(stock(p1_, l2_), 2.5);
  EXPECT_EQ(stock(p2_, l2_), 0.5);
  // Each line writes its outgoing row and then its incoming one, so 0 and 1 belong to the first
  // line, 2 and 3 to the second.
  Json moves = ledger("");
  ASSERT_EQ(moves.size(), 4u) << moves;
  EXPECT_EQ(moves[0]["type"], 5);
  EXPECT_EQ(moves[0]["quantityChange"], -2.5);
  EXPECT_EQ(moves[2]["type"], 5);
  EXPECT_EQ(moves[3]["type"], 6);

  testing_support::TestResponse unknown_location =
      send("POST", "/api/inventory/transfers",
           Json{{"fromLocationId", location_}, {"toLocationId", "nowhere"}}.dump());
  EXPECT_EQ(unknown_location.status, 400u) << unknown_location.body;
  EXPECT_EQ(json_of(unknown_location)["error"], "transfer_create_failed");
  EXPECT_EQ(send("POST", "/api/inventory/transfers", "{").status, 400u);
}

TEST_F(InventoryTransfersTest, ALineMovesAQuantityAboveZeroThatTheSourceHolds) {
  // 1e308 is a finite number above zero and is still refused, so the check has an upper bound as
  // well.
  for (const Json& quantity : {Json(0), Json(-3), Json("NaN"), Json(1e308)}) {
    testing_support::TestResponse refused = send(
        "POST", "/api/inventory/transfers",
        Json{{"fromLocationId", location_},
             {"toLocationId", l2_},
             {"items", Json::array({{{"productId", p1_}, {"quantityRequested", quantity}}})}}
            .dump());
    expect_error(refused, 400, "invalid_amount");
  }
  EXPECT_TRUE(rows("SELECT id FROM inventory_transfers").empty());

  // 4 Rice of the 5 held, then 2 Tea and 2 more Rice: the second line finds 1 and moves nothing.
  std::string first = create_transfer({{p2_, 4}}, location_, l2_)["id"];
  // Both transfers are approved before either is fulfilled, though together they ask for 6 Rice of
  // 5. Stock is therefore checked at fulfilment, not at approval.
  std::string second = create_transfer({{p1_, 2}, {p2_, 2}}, location_, l2_)["id"];
  for (const std::string& id : {first, second}) ASSERT_EQ(act(id, "approve").status, 204u);
  ASSERT_EQ(act(first, "fulfill").status, 204u);
  expect_error(act(second, "fulfill"), 409, "insufficient_stock");
  // Tea comes first in the refused transfer and there was enough of it, yet all 10 are still here:
  // one short line holds back the whole transfer.
  EXPECT_EQ(stock(p1_, location_), 10);
  EXPECT_EQ(stock(p2_, location_), 1);
  EXPECT_EQ(stock(p1_, l2_), Json());
  EXPECT_EQ(stock(p2_, l2_), 4);
  // The refusal leaves the status alone, so the transfer can be tried again once stock arrives.
  EXPECT_EQ(transfer(second)["status"], "Approved");

  // A source without a level holds nothing to move.
  std::string back = create_transfer({{p1_, 1}}, l2_, location_)["id"];
  ASSERT_EQ(act(back, "approve").status, 204u);
  expect_error(act(back, "fulfill"), 409, "insufficient_stock");
  EXPECT_EQ(stock(p1_, location_), 10);
}

TEST_F(InventoryTransfersTest, AFulfilmentTheStoreRefusesPartWayChangesNothing) {
  // Only the Rice line will be refused, which leaves the Tea line as work that has to be undone.
  Json created = create_transfer({{p1_, 2}, {p2_, 3}}, location_, l2_);
  std::string id = created["id"];
  ASSERT_EQ(act(id, "approve").status, 204u);
  // Trigger texts take no parameters; the ids are the till's own.
  run("CREATE TRIGGER refuse_rice_at_l2 BEFORE INSERT ON inventory_levels WHEN NEW.location_id = '" +
      l2_ + "' AND NEW.product_id = '" + p2_ +
      "' BEGIN SELECT RAISE(ABORT, 'no shelf for rice here'); END");

  // In SQLite, RAISE(ABORT) undoes the failing statement but keeps earlier ones of the same
  // transaction. The unchanged Tea below thus shows that the fulfilment itself rolls back. The
  // trigger's text comes through as the message.
  expect_error(act(id, "fulfill"), 500, "transfer_fulfillment_failed", "no shelf for rice here");
  EXPECT_EQ(stock(p1_, location_), 10);
  EXPECT_EQ(stock(p2_, location_), 5);
  EXPECT_TRUE(stock(p1_, l2_).is_null());
  Json stored = transfer(id);
  EXPECT_EQ(stored["status"], "Approved");
  for (const Json& line : stored["items"]) EXPECT_EQ(line["quantityFulfilled"], 0);
  // The whole ledger is counted, not just this transfer's reference, so a stray row under another
  // reference would show too.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM inventory_transactions")[0]["n"], 0);

  // With the obstacle gone the same transfer goes through without a new approval, and moves the
  // full amounts once: 10 - 2 = 8 Tea and 5 - 3 = 2 Rice.
  run("DROP TRIGGER refuse_rice_at_l2");
  ASSERT_EQ(act(id, "fulfill").status, 204u);
  EXPECT_EQ(stock(p1_, location_), 8);
  EXPECT_EQ(stock(p2_, location_), 2);
  EXPECT_EQ(stock(p1_, l2_), 2);
  EXPECT_EQ(stock(p2_, l2_), 3);
  EXPECT_EQ(ledger(created["transferNumber"]).size(), 4u);
}

TEST_F(InventoryTransfersTest, ALedgerRowTheStoreRefusesUndoesTheFulfilment) {
  std::string id = create_transfer({{p1_, 2}}, location_, l2_)["id"];
  ASSERT_EQ(act(id, "approve").status, 204u);
  // Here the level tables accept their changes and the ledger is what fails, so stock must not
  // move without its ledger row.
  run("CREATE TRIGGER refuse_ledger BEFORE INSERT ON inventory_transactions "
      "BEGIN SELECT RAISE(ABORT, 'ledger is closed'); END");
  expect_error(act(id, "fulfill"), 500, "transfer_fulfillment_failed", "ledger is closed");
  EXPECT_EQ(stock(p1_, location_), 10);
  EXPECT_TRUE(stock(p1_, l2_).is_null());
  EXPECT_EQ(transfer(id)["status"], "Approved");
}

TEST_F(InventoryTransfersTest, OfTwoFulfilmentsAtOnceOnlyOneMovesStock) {
  std::string id = create_transfer({{p1_, 2}, {p2_, 1}}, location_, l2_)["id"];
  ASSERT_EQ(act(id, "approve").status, 204u);
  // Sized before the threads start: each thread writes to its own element through a reference,
  // which growing the vector would leave dangling.
  std::vector<unsigned> statuses(2);
  {
    std::vector<std::thread> callers;
    for (unsigned& status : statuses) {
      callers.emplace_back([&, this] { status = act(id, "fulfill").status; });
    }
    // Joining comes before the statuses are read, and before the vector of threads is destroyed,
    // since destroying a joinable thread ends the program.
    for (std::thread& caller : callers) caller.join();
  }
  // Either caller may win, so the answers are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<unsigned>{204, 409}));
  EXPECT_EQ(stock(p1_, location_), 8);
  EXPECT_EQ(stock(p1_, l2_), 2);
  EXPECT_EQ(stock(p2_, l2_), 1);
  // Two lines with two rows each make 4; a second fulfilment would have made it 8.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM inventory_transactions")[0]["n"], 4);
}

TEST_F(InventoryTransfersTest, TheListByLocationHoldsTransfersFromAndToItNewestFirst) {
  std::string l3 = add_location("loc-3");
  std::string out = create_transfer({{p1_, 1}, {p2_, 2}}, location_, l2_)["id"];
  std::string elsewhere = create_transfer({{p1_, 1}}, location_, l3)["id"];
  // `l2_` holds no Rice, yet this draft is accepted because creating a transfer does not look at
  // stock.
  std::string back = create_transfer({{p2_, 4}}, l2_, location_)["id"];

  testing_support::TestResponse listed = send("GET", "/api/inventory/transfers?locationId=" + l2_);
  ASSERT_EQ(listed.status, 200u) << listed.body;
  Json transfers = json_of(listed);
  ASSERT_EQ(transfers.size(), 2u) << transfers;
  // `back` leaves `l2_` and `out` arrives there, so both match; `elsewhere` touches only the other
  // two locations and is left out.
  EXPECT_EQ(transfers[0]["id"], back);
  EXPECT_EQ(transfers[1]["id"], out);
  ASSERT_EQ(transfers[1]["items"].size(), 2u);
  EXPECT_EQ(transfers[1]["items"][0]["productId"], p1_);
  EXPECT_EQ(transfers[1]["items"][1]["quantityRequested"], 2);
  EXPECT_EQ(transfers[0]["items"][0]["transferId"], back);

  Json all = json_of(send("GET", "/api/inventory/transfers"));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1]["id"], elsewhere);
  // An unknown location is an empty list, not an error.
  EXPECT_EQ(json_of(send("GET", "/api/inventory/transfers?locationId=nowhere")), Json::array());
}

}  // namespace
}  // namespace pos
