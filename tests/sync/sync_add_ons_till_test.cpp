// A dish's add-ons travel with its order between two restaurant tills of one branch and the fake
// sync cloud: the till that sells uploads each line with its add-ons, and the till that receives
// the order keeps them with the line, so its order view, receipt and kitchen name them too.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/fake_sync_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;
using namespace std::chrono_literals;

constexpr const char* kTenant = "tenant-addons";
constexpr const char* kStore = "store-addons";
constexpr int64_t kRestaurant = 4;

// Bounded polling for what another process does; true once `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

struct Till {
  explicit Till(std::string till_name) : name(std::move(till_name)) {}

  std::string name;
  TempStoreEnv env;
  std::unique_ptr<TillProcess> process;
  std::string token;

  TestResponse send(const std::string& method, const std::string& target, const Json& body = nullptr) const {
    return process->send(method, target, body.is_null() ? std::string() : body.dump(), token);
  }
  // The answer's JSON object; an empty one for any other answer (such as a 404 before an order
  // arrives).
  Json read(const std::string& target) const {
    Json answered = Json::parse(send("GET", target).body, nullptr, false);
    return answered.is_object() ? answered : Json::object();
  }
  Json made(const std::string& method, const std::string& target, const Json& body) const {
    TestResponse answer = send(method, target, body);
    EXPECT_LT(answer.status, 300u) << name << " " << target << ": " << answer.body;
    Json answered = Json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(answered.is_object()) << name << " " << target << ": " << answer.body;
    return answered.is_object() ? answered : Json::object();
  }
};

class SyncAddOns : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSyncCloudOptions options;
    options.branch_id = kStore;
    fake_ = std::make_unique<FakeSyncCloud>(fake_env_.root() / "fake", options);
  }

  void start(Till& till) {
    till.process = std::make_unique<TillProcess>(till.env, EnvList{{"POS_API_URL", fake_->api_url()}});
    ASSERT_TRUE(till.process->ready()) << till.name;
    const std::string email = "owner-" + till.name + "@till.test";
    Json body = {{"displayName", "Branch"},       {"industry", kRestaurant},
                 {"ownerFullName", "Owner"},      {"ownerEmail", email},
                 {"ownerPassword", kTestOwnerPassword}, {"tenantId", kTenant},
                 {"storeId", kStore},             {"terminalId", "term-" + till.name}};
    TestResponse published = till.process->send("POST", "/api/onboarding/publish", body.dump());
    ASSERT_EQ(published.status, 200u) << published.body;
    till.token = sign_in(*till.process, email, kTestOwnerPassword);
    ASSERT_FALSE(till.token.empty());
    // The first status poll starts the sync engine.
    ASSERT_EQ(till.send("GET", "/api/sync/status").status, 200u);
    TestResponse opened = till.send("POST", "/api/registersessions/open", Json{{"registerId", "term-" + till.name}});
    ASSERT_LT(opened.status, 300u) << opened.body;
  }

  // The order's payload in the last push that carried it; null before one did.
  Json pushed_order(const std::string& id) const {
    Json found;
    for (const FakeSyncRequest& request : fake_->requests()) {
      if (request.operation != SyncOperation::push || request.status != 200) continue;
      for (const Json& change : request.body.value("changes", Json::array())) {
        if (change.value("entityType", "") == "order" && change.value("entityId", "") == id) {
          found = change["payload"];
        }
      }
    }
    return found;
  }

  static Json names_and_prices(const Json& modifiers) {
    Json out = Json::array();
    if (!modifiers.is_array()) return out;
    for (const Json& modifier : modifiers) out.push_back({modifier.value("name", ""), modifier.value("priceDelta", -1.0)});
    return out;
  }

  TempStoreEnv fake_env_;
  std::unique_ptr<FakeSyncCloud> fake_;
  Till a_{"a"};
  Till b_{"b"};
};

TEST_F(SyncAddOns, ALinesAddOnsReachTheCloudAndTheBranchsOtherTill) {
  ASSERT_NO_FATAL_FAILURE(start(a_));
  TestResponse context_answer = a_.send("GET", "/api/terminals/context");
  Json context = Json::parse(context_answer.body, nullptr, false);
  ASSERT_TRUE(context.is_object() && context["locations"].is_array()) << context_answer.body;
  const std::string location = context["locations"][0].value("id", "");
  ASSERT_FALSE(location.empty()) << context.dump();

  Json dish = a_.made("POST", "/api/products?locationId=" + location, {{"name", "Chicken Karahi"}, {"price", 1000}});
  Json group = a_.made("POST", "/api/modifiers/groups", {{"name", "Extras"}, {"minSelect", 0}, {"maxSelect", 2}});
  const std::string group_path = "/api/modifiers/groups/" + group.value("id", "");
  ASSERT_LT(a_.send("POST", group_path + "/attach/" + dish.value("id", ""), Json::object()).status, 300u);
  Json butter = a_.made("POST", group_path + "/modifiers", {{"name", "Extra butter"}, {"priceDelta", 120.5}});
  Json line = {{"productId", dish["id"]},
               {"productName", "Chicken Karahi"},
               {"quantity", 1},
               {"unitPrice", 1000},
               {"lineTotal", 1120.5},
               {"modifiers", {{{"modifierId", butter["id"]}}}}};
  Json order = a_.made("POST", "/api/orders?registerId=term-a", {{"orderType", 1}, {"items", {line}}, {"payments", Json::array()}});
  const std::string id = order.value("id", "");
  ASSERT_FALSE(id.empty()) << order.dump();
  const std::string line_id = order["items"][0].value("id", "");

  // The cloud holds the line with its add-on, in the form of the till's own add-on rows.
  ASSERT_TRUE(eventually([&] {
    (void)a_.send("POST", "/api/sync/force");
    return !names_and_prices(pushed_order(id)["items"][0]["modifiers"]).empty();
  })) << pushed_order(id).dump();
  const Json pushed = pushed_order(id)["items"][0];
  EXPECT_EQ(pushed["lineTotal"], 1120.5) << pushed.dump();
  ASSERT_EQ(pushed["modifiers"].size(), 1u) << pushed.dump();
  const Json& add_on = pushed["modifiers"][0];
  EXPECT_EQ(add_on["name"], "Extra butter");
  EXPECT_EQ(add_on["priceDelta"], 120.5);
  EXPECT_EQ(add_on["modifierId"], butter["id"]);
  EXPECT_EQ(add_on["orderItemId"], line_id);
  EXPECT_TRUE(add_on["id"].is_string()) << add_on.dump();

  // The branch's other till receives the order with the line's add-on, and every reader names it.
  ASSERT_NO_FATAL_FAILURE(start(b_));
  const Json expected = Json::parse(R"([["Extra butter",120.5]])");
  ASSERT_TRUE(eventually([&] {
    (void)b_.send("POST", "/api/sync/force");
    return names_and_prices(b_.read("/api/orders/" + id)["items"][0]["modifiers"]) == expected;
  })) << b_.send("GET", "/api/orders/" + id).body;
  Json receipt = b_.read("/api/orders/" + id + "/receipt");
  EXPECT_EQ(names_and_prices(receipt["items"][0]["modifiers"]), expected) << receipt.dump();
  Json tickets = Json::parse(b_.send("GET", "/api/kitchen/tickets").body, nullptr, false);
  ASSERT_TRUE(tickets.is_array() && tickets.size() == 1u) << tickets.dump();
  EXPECT_EQ(tickets[0]["items"][0]["modifiers"], Json::parse(R"(["Extra butter"])"));

  // An update on the receiving till that takes the add-on off reaches the first till: the line
  // there keeps no add-on of the old version.
  Json plain = line;
  plain["id"] = line_id;
  plain["lineTotal"] = 1000;
  plain["modifiers"] = Json::array();
  (void)b_.made("PUT", "/api/orders/" + id, {{"items", {plain}}});
  ASSERT_TRUE(eventually([&] {
    (void)b_.send("POST", "/api/sync/force");
    (void)a_.send("POST", "/api/sync/force");
    Json read = a_.read("/api/orders/" + id);
    return read["items"].is_array() && read["items"].size() == 1u && read["items"][0]["lineTotal"] == 1000.0;
  })) << a_.send("GET", "/api/orders/" + id).body;
  Json reread = a_.read("/api/orders/" + id);
  EXPECT_EQ(names_and_prices(reread["items"][0]["modifiers"]), Json::array()) << reread.dump();
}

}  // namespace
}  // namespace pos
