// Saving the order pad over the till's API: one document per tenant, register and location, the
// first save's row kept by later ones, on a retail and a restaurant till.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/payments/session_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Each test runs twice, as the parameter goes to start_till: once with 1 and once with 4.
class OrderPadStateTest : public testing_support::SessionTillTest,
                          public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    start_till(GetParam());
    // The location id is not known in advance, so it is taken from the till's own terminal
    // context. A context without locations makes the setup fail here instead of later in a save.
    Json context = json_of(send("GET", "/api/terminals/context"));
    location_ = context["locations"][0]["id"].get<std::string>();
  }

  // Takes raw text so that bodies that are empty or not valid JSON can be sent too.
  TestResponse save(const std::string& body) { return send("PUT", "/api/orderpad/state", body); }
  // Rowid order is insertion order, so the first scope's row stays at index 0 when a second one is
  // added.
  Json pad_rows() {
    return rows("SELECT id, register_id, location_id, state_json, created_at, created_by, updated_at, "
                "updated_by FROM order_pad_state ORDER BY rowid");
  }

  std::string location_;
};

TEST_P(OrderPadStateTest, ASaveKeepsOneRowPerScope) {
  Json body = {{"registerId", register_},
               {"locationId", location_},
               {"state", {{"version", 1}, {"orderTabs", Json::array()}}}};
  TestResponse first = save(body.dump());
  ASSERT_EQ(first.status, 200u) << first.body;
  Json answer = json_of(first);
  EXPECT_EQ(answer["state"], body["state"]);
  // The answer holds just `state` and `updatedAt`; the row's id and its other columns are not sent
  // back.
  EXPECT_EQ(answer.size(), 2u);
  Json stored = pad_rows();
  ASSERT_EQ(stored.size(), 1u);
  // The document is stored as compact text with its member names sorted, hence orderTabs before
  // version.
  EXPECT_EQ(stored[0]["stateJson"], R"({"orderTabs":[],"version":1})");
  EXPECT_EQ(stored[0]["updatedAt"], answer["updatedAt"]);
  EXPECT_EQ(stored[0]["createdAt"], answer["updatedAt"]);
  EXPECT_EQ(stored[0]["createdBy"], "local");
  EXPECT_EQ(stored[0]["updatedBy"], "local");
  // A copy, because `stored` is read again after each later save.
  const Json first_row = stored[0];

  struct Later {
    Json state;
    const char* state_json;
  };
  // The state may be any JSON value: a bare string is stored with its quotes. The null entry
  // stands for a request that leaves `state` out, which replaces the earlier document with the
  // text "null".
  const Later later[] = {{"x", R"("x")"}, {Json(), "null"}};
  for (const Later& next : later) {
    // The spaces around the register id must be trimmed before the lookup; otherwise this save
    // would not meet the first one's row.
    Json again = {{"registerId", " " + register_ + " "}, {"locationId", location_}};
    if (!next.state.is_null()) again["state"] = next.state;
    TestResponse saved = save(again.dump());
    ASSERT_EQ(saved.status, 200u) << saved.body;
    EXPECT_EQ(json_of(saved)["state"], next.state);
    stored = pad_rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], first_row["id"]);
    EXPECT_EQ(stored[0]["createdAt"], first_row["createdAt"]);
    EXPECT_EQ(stored[0]["stateJson"], next.state_json);
  }

  const std::string second_location = "loc-second";
  // Copies tenant and store from the existing location, so the new one differs only in id and
  // name.
  run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
      "SELECT ?1, tenant_id, store_id, 'Patio', 0, 0 FROM locations WHERE id = ?2",
      {second_location, location_});
  // Register and state are unchanged here, so a second row proves that the location is part of the
  // scope.
  body["locationId"] = second_location;
  ASSERT_EQ(save(body.dump()).status, 200u);
  stored = pad_rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["locationId"], second_location);
}

TEST_P(OrderPadStateTest, RefusedSaves) {
  struct Case {
    std::string body;
    unsigned status;
    const char* error;
    const char* message;
  };
  // The register is checked before the location, so an object without members, an array and an
  // empty body all report the register. A number is not accepted as a location id. An unknown
  // register passes these checks and fails at the write, still as a 400. A null message means that
  // only the error code is compared.
  const Case cases[] = {
      {Json{{"registerId", "  "}, {"locationId", location_}}.dump(), 400, "register_id_required",
       "registerId is required"},
      {"{}", 400, "register_id_required", "registerId is required"},
      {"[]", 400, "register_id_required", "registerId is required"},
      {"", 400, "register_id_required", "registerId is required"},
      {Json{{"registerId", register_}}.dump(), 400, "location_id_required", "locationId is required"},
      {Json{{"registerId", register_}, {"locationId", 5}}.dump(), 400, "location_id_required",
       "locationId is required"},
      {Json{{"registerId", "nope"}, {"locationId", location_}}.dump(), 400,
       "order_pad_state_write_failed", nullptr},
      {"{", 400, "invalid_json", nullptr},
  };
  for (const Case& c : cases) {
    TestResponse refused = save(c.body);
    EXPECT_EQ(refused.status, c.status) << c.body << ": " << refused.body;
    Json error = json_of(refused);
    EXPECT_EQ(error["error"], c.error) << c.body;
    if (c.message != nullptr) {
      EXPECT_EQ(error["message"], c.message) << c.body;
    }
  }
  // None of the refusals may leave a row behind.
  EXPECT_EQ(pad_rows(), Json::array());
}

INSTANTIATE_TEST_SUITE_P(RetailAndRestaurant, OrderPadStateTest, ::testing::Values(1, 4));

}  // namespace
}  // namespace pos
