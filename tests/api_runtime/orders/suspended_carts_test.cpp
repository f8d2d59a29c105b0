// Parking a cart on a register and taking it back or discarding it, over a restaurant till's API;
// a cart is stored whole under its own line ids and recalled once.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>

#include "core/api_runtime/orders/suspended_carts.h"
#include "tests/api_runtime/payments/session_till_fixture.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Runs each test on a till started with industry code 4, whose store has the cart tables, and
// compares the API's answers with the rows read straight from that store.
class SuspendedCartsTest : public testing_support::SessionTillTest {
 protected:
  void SetUp() override {
    start_till(4);
    Json context = json_of(send("GET", "/api/terminals/context"));
    location_ = context["locations"][0]["id"].get<std::string>();
  }

  TestResponse park(const Json& body) { return send("POST", "/api/suspendedcarts", body.dump()); }
  // A wrong status is recorded without stopping the test, and the body is still parsed for the
  // caller.
  Json parked(const Json& body) {
    TestResponse answer = park(body);
    EXPECT_EQ(answer.status, 201u) << body.dump() << ": " << answer.body;
    return json_of(answer);
  }
  // Ordering by rowid gives the lines as they were inserted, so index 0 is the first item the cart
  // sent.
  Json lines_of(const std::string& cart) {
    return rows("SELECT id, name, quantity FROM suspended_cart_items WHERE cart_id = ?1 ORDER BY rowid",
                {cart});
  }
  size_t stored_carts() { return rows("SELECT id FROM suspended_carts").size(); }
  size_t stored_lines() { return rows("SELECT id FROM suspended_cart_items").size(); }

  // One cart with many irregular inputs: a blank label, a total and a quantity sent as text, two
  // lines sharing the id P1, a line without name or quantity, and an item that is not an object.
  static Json tea_cart(const std::string& register_id) {
    Json cart = Json::parse(R"({"label":"  ","estimatedTotal":"12.50","payload":{"items":[
        {"id":"P1","name":" Tea ","quantity":"2","lineTotal":5},{"id":"P1","lineTotal":3},"x"]}})");
    cart["registerId"] = register_id;
    return cart;
  }

  std::string location_;
};

TEST_F(SuspendedCartsTest, ParkingStoresTheHeaderAndEveryLine) {
  const Json body = tea_cart(register_);
  TestResponse answer = park(body);
  ASSERT_EQ(answer.status, 201u) << answer.body;
  // The raw body is searched because a parsed 2 and 2.0 compare equal. The count covers the one
  // quantity the cart states, "2", although the three stored lines hold 2, 1 and 1.
  EXPECT_NE(answer.body.find(R"("unitCount":2.0)"), std::string::npos) << answer.body;
  Json cart = json_of(answer);
  EXPECT_TRUE(cart["label"].is_null());
  EXPECT_TRUE(cart["note"].is_null());
  // The bare "x" counts as a line too.
  EXPECT_EQ(cart["lineCount"], 3);
  EXPECT_EQ(cart["locationId"], location_);
  EXPECT_EQ(cart["registerId"], register_);
  EXPECT_EQ(cart["tenantId"], till_->tenant_id());
  EXPECT_EQ(cart["estimatedTotal"], 12.5);
  // The payload comes back as it was sent, with " Tea " untrimmed and the quantity still text;
  // trimming and conversion show in the stored lines.
  EXPECT_EQ(cart["payload"], body["payload"]);
  EXPECT_EQ(cart.size(), 11u) << cart.dump();

  Json lines = lines_of(cart["id"]);
  ASSERT_EQ(lines.size(), 3u) << lines.dump();
  // Three distinct ids, none of them P1, show that a line is stored under an id of its own and not
  // the one the cart sent, which two lines here share.
  std::set<std::string> ids;
  for (const Json& line : lines) ids.insert(line["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count("P1"), 0u);
  EXPECT_EQ(lines[0]["name"], "Tea");
  EXPECT_EQ(lines[0]["quantity"], 2);
  // A line without a quantity, and the item that is not an object, are both stored with no name
  // and a quantity of 1.
  for (int i : {1, 2}) {
    EXPECT_TRUE(lines[i]["name"].is_null());
    EXPECT_EQ(lines[i]["quantity"], 1);
  }

  // Without a stated total the line totals are summed: 5 + 3, and nothing for "x", gives 8.0. With
  // one, the stated 12.5 wins over that sum.
  Json without_total = body;
  without_total.erase("estimatedTotal");
  TestResponse summed = park(without_total);
  EXPECT_NE(summed.body.find(R"("estimatedTotal":8.0)"), std::string::npos) << summed.body;

  // A cart without a payload is still parked, with no lines and a total of zero, and its note is
  // trimmed.
  Json bare = parked({{"registerId", register_}, {"note", " window "}});
  EXPECT_EQ(bare["lineCount"], 0);
  EXPECT_TRUE(bare["payload"].is_null());
  EXPECT_EQ(bare["note"], "window");
  EXPECT_EQ(bare["estimatedTotal"], 0.0);
  EXPECT_EQ(lines_of(bare["id"]), Json::array());

  // The page sends product ids as line ids: two carts of one product keep all their lines.
  Json again = parked(body);
  EXPECT_EQ(lines_of(cart["id"]).size(), 3u);
  EXPECT_EQ(lines_of(again["id"]).size(), 3u);
}

TEST_F(SuspendedCartsTest, RegistersAndRefusedCarts) {
  // A body that names no register is parked on the till's own.
  Json own = parked({{"label", "Table 4"}});
  EXPECT_EQ(own["registerId"], register_);
  EXPECT_EQ(own["label"], "Table 4");

  // The baseline already includes the cart parked above, so the checks at the end compare against
  // it and not against zero.
  const size_t carts = stored_carts(), lines = stored_lines();
  TestResponse stranger = park(tea_cart("nope"));
  EXPECT_EQ(stranger.status, 400u) << stranger.body;
  EXPECT_EQ(json_of(stranger)["error"], "suspended_cart_insert_failed");
  // The text "inf" reads as a number but is not finite, so it is refused as an amount.
  TestResponse endless = park(Json::parse(R"({"payload":{"items":[{"quantity":"inf"}]}})"));
  EXPECT_EQ(endless.status, 400u) << endless.body;
  EXPECT_EQ(json_of(endless)["error"], "invalid_amount");
  TestResponse unparsable = send("POST", "/api/suspendedcarts", "{");
  EXPECT_EQ(unparsable.status, 400u);
  EXPECT_EQ(json_of(unparsable)["error"], "invalid_json");

  // The trigger lets two lines of a cart in and aborts the third, so the failure comes when part
  // of the cart is already written. Unchanged counts afterwards show that the header and both
  // lines were rolled back together.
  run("CREATE TRIGGER test_abort_third_line BEFORE INSERT ON suspended_cart_items "
      "WHEN (SELECT count(*) FROM suspended_cart_items WHERE cart_id = NEW.cart_id) >= 2 "
      "BEGIN SELECT RAISE(ABORT, 'third line refused by test'); END");
  TestResponse aborted = park(tea_cart(register_));
  EXPECT_EQ(aborted.status, 500u) << aborted.body;
  EXPECT_EQ(json_of(aborted)["error"], "suspended_cart_insert_failed");
  EXPECT_EQ(stored_carts(), carts);
  EXPECT_EQ(stored_lines(), lines);
}

TEST_F(SuspendedCartsTest, ARecallAnswersTheCartOnceAndRemovesIt) {
  Json cart = parked(tea_cart(register_));
  const std::string id = cart["id"];
  TestResponse recalled = send("POST", "/api/suspendedcarts/" + id + "/recall");
  ASSERT_EQ(recalled.status, 200u) << recalled.body;
  Json view = json_of(recalled);
  for (const char* key : {"id", "tenantId", "registerId", "locationId", "label", "note", "lineCount",
                          "unitCount", "estimatedTotal", "createdAt", "createdBy", "updatedAt",
                          "updatedBy", "payload"}) {
    EXPECT_TRUE(view.contains(key)) << key;
  }
  EXPECT_EQ(view.size(), 14u) << view.dump();
  EXPECT_EQ(view["id"], id);
  EXPECT_EQ(view["createdAt"], cart["createdAt"]);
  // The total is the one stored when parking, not the 8 that the lines add up to.
  EXPECT_EQ(view["estimatedTotal"], 12.5);
  // The recalled items come from the stored lines and not from the payload as sent: the name is
  // trimmed, each item carries its cart's id, and the "x" has become a line with a total of 0.
  const Json& items = view["payload"]["items"];
  ASSERT_EQ(items.size(), 3u) << view.dump();
  EXPECT_EQ(items[0]["name"], "Tea");
  EXPECT_EQ(items[0]["lineTotal"], 5);
  EXPECT_EQ(items[1]["lineTotal"], 3);
  EXPECT_EQ(items[2]["lineTotal"], 0);
  for (const Json& item : items) EXPECT_EQ(item["cartId"], id);
  EXPECT_EQ(stored_carts(), 0u);
  EXPECT_EQ(stored_lines(), 0u);

  // The first recall deleted the cart, so a second finds nothing and answers 404 with an empty
  // body.
  TestResponse again = send("POST", "/api/suspendedcarts/" + id + "/recall");
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(again.body, "");

  Json discarded = parked(tea_cart(register_));
  // Discarding a parked cart and discarding an unknown id give the same 204, so a repeated discard
  // does no harm.
  for (const std::string& target : {discarded["id"].get<std::string>(), std::string("nope")}) {
    TestResponse removed = send("DELETE", "/api/suspendedcarts/" + target);
    EXPECT_EQ(removed.status, 204u) << target;
    EXPECT_EQ(removed.body, "");
  }
  EXPECT_EQ(stored_carts(), 0u);
  EXPECT_EQ(stored_lines(), 0u);
}

TEST_F(SuspendedCartsTest, TwoRecallsAtOnceGiveTheCartToOne) {
  const std::string id = parked(tea_cart(register_))["id"];
  TestResponse answers[2];
  // Both threads wait here until the other has arrived, so the two recalls are sent as close
  // together as possible. Each writes its own element of answers, which is read after the joins.
  std::latch start(2);
  auto recall = [&](int which) {
    start.arrive_and_wait();
    answers[which] = send("POST", "/api/suspendedcarts/" + id + "/recall");
  };
  std::thread a(recall, 0), b(recall, 1);
  a.join();
  b.join();
  // Either thread may win, so the statuses are compared without regard to order: one 200 and one
  // 404.
  std::multiset<unsigned> statuses{answers[0].status, answers[1].status};
  EXPECT_EQ(statuses, (std::multiset<unsigned>{200, 404})) << answers[0].body << answers[1].body;
}

// Keeps the base fixture's own SetUp, which gives a till whose store has no suspended cart tables.
class RetailSuspendedCartsTest : public testing_support::SessionTillTest {};

TEST_F(RetailSuspendedCartsTest, ATillWithoutTheCartTableParksNothing) {
  TestResponse parked = send("POST", "/api/suspendedcarts", Json{{"label", "x"}}.dump());
  EXPECT_EQ(parked.status, 400u) << parked.body;
  EXPECT_EQ(json_of(parked)["error"], "suspended_cart_insert_failed");
  TestResponse recalled = send("POST", "/api/suspendedcarts/any/recall");
  EXPECT_EQ(recalled.status, 400u) << recalled.body;
  EXPECT_EQ(json_of(recalled)["error"], "suspended_cart_read_failed");
  // Discarding answers 204 even without the table, while parking and recalling report a failure.
  EXPECT_EQ(send("DELETE", "/api/suspendedcarts/any").status, 204u);
}

// Calls the handler directly on a store that has the schema but was not onboarded. The body names
// no register and the till has none to fall back on, so the request is refused with a message
// saying why.
TEST(SuspendedCartsOffTill, ATillWithoutARegisterAsksForOne) {
  testing_support::TempStoreEnv env;
  ApiState state;
  state.data_dir = env.scope_dir("restaurant", "no-register");
  state.industry_code = 4;
  testing_support::make_schema_store(state.data_dir, 4);
  ApiResponse answer = suspend_cart(state, ApiRequest{"POST", "/api/suspendedcarts", {}, "{}"}, {});
  EXPECT_EQ(answer.status, 400u);
  Json body = Json::parse(answer.body);
  EXPECT_EQ(body["error"], "register_id_required");
  EXPECT_EQ(body["message"], "registerId is required (the terminal is not onboarded).");
}

}  // namespace
}  // namespace pos
