// The restaurant's floor plan, menu boards and modifier lookups in the till executable: tables and
// floor areas through their routes and guards, an older store's floor area table made on the
// first listing, the boards' routes, and which modifier groups a product offers.
#include <gtest/gtest.h>

#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Runs the restaurant's routes in a till started anew for each test, and checks both the answers
// and the rows left in the store. Requests normally go through the till object. The guard checks
// send a token from sign_in instead, to act as a cashier or as the owner. Where no route builds
// the needed state, such as an older schema or linked modifier groups, this helper changes the
// store by SQL while the till is running. Its assertion ends only the helper, so a failed
// statement is reported but the calling test goes on.
void run(const OnboardedTill& till, const std::string& sql) {
  auto ran = execute_sql(till.scope_dir(), sql, {});
  ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
}

std::string location_of(const OnboardedTill& till) {
  // Takes the first location the till reports, and an empty text if that entry has no id.
  return json_of(till.send("GET", "/api/terminals/context"))["locations"][0].value("id", "");
}

// Logs in without a token and returns the new one. A failed login is reported but does not stop
// the test, and an answer without a token gives an empty text.
std::string sign_in(const OnboardedTill& till, const std::string& email,
                    const std::string& password) {
  TestResponse login = testing_support::send_to_till(
      till.port(), "POST", "/api/auth/login",
      Json{{"identifier", email}, {"password", password}}.dump());
  EXPECT_EQ(login.status, 200u) << login.body;
  return json_of(login).value("accessToken", std::string());
}

TEST(RestaurantRoutesInTheTill, TablesAndFloorAreas) {
  OnboardedTill till(4);
  ASSERT_TRUE(till.ready());
  const std::string location = location_of(till);
  ASSERT_FALSE(location.empty());

  TestResponse made = till.send("POST", "/api/tables", R"({"name":"T1"})");
  ASSERT_EQ(made.status, 201u) << made.body;
  const std::string t1 = json_of(made)["id"];
  // The table was sent without a location, so finding it in this listing shows that it fell back
  // to the till's first one.
  Json listed = json_of(till.send("GET", "/api/tables/location/" + location));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const Json defaults = Json::parse(R"({"name":"T1","capacity":4,"floorName":"Main floor",
      "areaName":"Main dining","layoutX":10,"layoutY":10,"layoutWidth":18,"layoutHeight":14,
      "rotation":0,"shape":"rectangle","status":1,"isActive":1})");
  // Only the keys named in the defaults are compared, as the id and the times differ from run to
  // run.
  for (const auto& [key, value] : defaults.items()) EXPECT_EQ(listed[0][key], value) << key;

  // The same conversions as in a direct write must hold through the route: the text 3 becomes a
  // number, and a blank order id becomes null.
  TestResponse t2 =
      till.send("POST", "/api/tables", R"({"name":"T2","status":"3","currentOrderId":"  "})");
  ASSERT_EQ(t2.status, 201u) << t2.body;
  EXPECT_EQ(store_rows(till, "SELECT status, current_order_id FROM dining_tables WHERE name = 'T2'"),
            Json::parse(R"([{"status":3,"currentOrderId":null}])"));
  TestResponse t3 = till.send("POST", "/api/tables", R"({"name":"T3","locationId":"nope"})");
  EXPECT_EQ(t3.status, 400u);
  EXPECT_EQ(json_of(t3)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(t3)["message"], "FOREIGN KEY constraint failed");
  // The refused table leaves no row behind, so the 400 stands for a write that did not happen.
  EXPECT_EQ(store_rows(till, "SELECT id FROM dining_tables WHERE name = 'T3'"), Json::array());

  // The route takes a word and answers with its number: Seated gives 2. A body without a status
  // sets the table back to 1, the value a new table starts with.
  TestResponse seated =
      till.send("PATCH", "/api/tables/" + t1 + "/status", R"({"status":"Seated"})");
  EXPECT_EQ(seated.status, 200u) << seated.body;
  EXPECT_EQ(json_of(seated)["status"], 2);
  TestResponse freed = till.send("PATCH", "/api/tables/" + t1 + "/status", "{}");
  EXPECT_EQ(freed.status, 200u) << freed.body;
  EXPECT_EQ(json_of(freed)["status"], 1);

  TestResponse area = till.send("POST", "/api/restaurant/floor-areas", R"({"name":"Patio"})");
  ASSERT_EQ(area.status, 201u) << area.body;
  Json areas = json_of(till.send("GET", "/api/restaurant/floor-areas/location/" + location));
  ASSERT_EQ(areas.size(), 1u) << areas.dump();
  EXPECT_EQ(areas[0]["floorName"], "Main floor");
  EXPECT_EQ(areas[0]["color"], "slate");
  // The four layout values are gathered into one array, so a failure prints them together.
  EXPECT_EQ(Json::array({areas[0]["layoutX"], areas[0]["layoutY"], areas[0]["layoutWidth"],
                         areas[0]["layoutHeight"]}),
            Json::array({5, 5, 35, 30}));
  // The change names only the colour. The name read back below must still be Patio, so fields that
  // are not sent are kept.
  TestResponse recoloured = till.send(
      "PATCH", "/api/restaurant/floor-areas/" + json_of(area)["id"].get<std::string>(),
      R"({"color":"teal"})");
  EXPECT_EQ(recoloured.status, 200u) << recoloured.body;
  EXPECT_EQ(store_rows(till, "SELECT name, color FROM restaurant_floor_areas"),
            Json::parse(R"([{"name":"Patio","color":"teal"}])"));

  // The layout is a manager's: a cashier is refused, the owner (signed in again) is not.
  TestResponse user = till.send(
      "POST", "/api/users",
      Json{{"email", "cashier@table.pk"}, {"password", "cashier-pass-1"}, {"role", 3}}.dump());
  ASSERT_EQ(user.status, 201u) << user.body;
  // The cashier and the owner send the same body to the same table, so the signed-in user is the
  // only difference between the 403 and the 200.
  const std::string layout = R"({"layoutX":40,"shape":"round"})";
  std::string cashier = sign_in(till, "cashier@table.pk", "cashier-pass-1");
  TestResponse refused = testing_support::send_to_till(
      till.port(), "PATCH", "/api/tables/" + t1 + "/layout", layout, cashier);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(json_of(refused)["error"], "manager_required");
  // The guard covers creating floor areas too, not just moving tables.
  TestResponse area_refused = testing_support::send_to_till(
      till.port(), "POST", "/api/restaurant/floor-areas", R"({"name":"Bar"})", cashier);
  EXPECT_EQ(area_refused.status, 403u);
  std::string owner =
      sign_in(till, testing_support::kTestOwnerEmail, testing_support::kTestOwnerPassword);
  TestResponse moved = testing_support::send_to_till(
      till.port(), "PATCH", "/api/tables/" + t1 + "/layout", layout, owner);
  EXPECT_EQ(moved.status, 200u) << moved.body;
  // Only the two fields sent have changed: the name and the capacity of 4 are those the table was
  // made with.
  EXPECT_EQ(store_rows(till, "SELECT layout_x, shape, name, capacity FROM dining_tables WHERE id = '" +
                           t1 + "'"),
            Json::parse(R"([{"layoutX":40,"shape":"round","name":"T1","capacity":4}])"));
}

TEST(RestaurantRoutesInTheTill, AnOlderStoreGetsItsFloorAreaTableOnTheFirstListing) {
  OnboardedTill till(4);
  ASSERT_TRUE(till.ready());
  // The location is looked up before the schema is touched, and both listings below use this path.
  const std::string path = "/api/restaurant/floor-areas/location/" + location_of(till);
  run(till, "DROP TABLE restaurant_floor_areas");
  // A plain GET makes the missing table and its index, then answers with an empty list instead of
  // an error.
  TestResponse listed = till.send("GET", path);
  EXPECT_EQ(listed.status, 200u);
  EXPECT_EQ(listed.body, "[]");
  EXPECT_EQ(store_rows(till, "SELECT name FROM sqlite_master WHERE tbl_name = "
                       "'restaurant_floor_areas' AND name NOT LIKE 'sqlite%' ORDER BY name"),
            Json::parse(R"([{"name":"restaurant_floor_areas"},
                            {"name":"restaurant_floor_areas_location_idx"}])"));

  // The floor area table exists by now, but a table holding the index's name blocks the index. The
  // listing then fails as a whole, although the rows themselves could be read.
  run(till, "DROP INDEX restaurant_floor_areas_location_idx");
  run(till, "CREATE TABLE restaurant_floor_areas_location_idx (x)");
  TestResponse failed = till.send("GET", path);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(json_of(failed)["error"], "floor_area_schema_failed");
  EXPECT_EQ(json_of(failed)["message"],
            "there is already a table named restaurant_floor_areas_location_idx");
}

TEST(RestaurantRoutesInTheTill, MenuBoardsAnswerThroughTheirRoutes) {
  OnboardedTill till(4);
  ASSERT_TRUE(till.ready());
  const std::string location = location_of(till);
  // The board needs the id of a product that exists: further down, a board naming an unknown one
  // is refused.
  TestResponse product =
      till.send("POST", "/api/products?locationId=" + location, R"({"name":"Soup"})");
  ASSERT_EQ(product.status, 201u) << product.body;
  const std::string p1 = json_of(product)["id"];

  // Three boards are there before the test has made any. The second serves below as the one to
  // switch to.
  Json boards = json_of(till.send("GET", "/api/restaurant/menu-boards"));
  ASSERT_EQ(boards.size(), 3u) << boards.dump();
  EXPECT_EQ(boards[0]["name"], "All Day Menu");
  const std::string combo = boards[1]["id"];

  // Both entries name the same product once the blank is trimmed, so the board keeps a single id.
  TestResponse lunch = till.send(
      "POST", "/api/restaurant/menu-boards",
      Json{{"name", " Lunch "}, {"isActive", true}, {"productIds", {" " + p1, p1}}}.dump());
  ASSERT_EQ(lunch.status, 201u) << lunch.body;
  EXPECT_EQ(json_of(lunch)["productIds"], Json::array({p1}));
  const std::string b = json_of(lunch)["id"];
  // Taken after the new board was made, so it includes that board with its active state.
  Json before = json_of(till.send("GET", "/api/restaurant/menu-boards"));

  // The request asks for activation and an unknown product together. The unchanged listing shows
  // that neither part was applied, so a refused write does not switch the active board.
  TestResponse refused = till.send("PUT", "/api/restaurant/menu-boards/" + combo,
                                   R"({"isActive":true,"productIds":["nope"]})");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(json_of(refused)["error"], "menu_board_write_failed");
  EXPECT_EQ(json_of(till.send("GET", "/api/restaurant/menu-boards")), before);

  TestResponse activated =
      till.send("POST", "/api/restaurant/menu-boards/" + combo + "/activate");
  EXPECT_EQ(activated.status, 200u);
  // Activating one board switches off the one that was active before: Lunch was sent as active and
  // now reads false.
  EXPECT_EQ(json_of(till.send("GET", "/api/restaurant/menu-boards/" + b))["isActive"], false);
  EXPECT_EQ(till.send("DELETE", "/api/restaurant/menu-boards/" + b).status, 204u);
  EXPECT_EQ(till.send("GET", "/api/restaurant/menu-boards/" + b).status, 404u);
}

TEST(RestaurantRoutesInTheTill, TheModifierGroupsAProductOffers) {
  OnboardedTill till(4);
  ASSERT_TRUE(till.ready());
  const std::string location = location_of(till);
  // The second product is never linked to a group, so it stands for a product with nothing to
  // offer.
  std::string products[2];
  for (std::string& id : products) {
    TestResponse made =
        till.send("POST", "/api/products?locationId=" + location, R"({"name":"Dish"})");
    ASSERT_EQ(made.status, 201u) << made.body;
    id = json_of(made)["id"];
  }
  const std::string& p1 = products[0];
  const std::string& p2 = products[1];
  const std::string t = till.tenant_id();
  // G1 is the older group but linked after G2, and twice; G3 is inactive.
  run(till, "INSERT INTO modifier_groups (id, tenant_id, name, is_active, created_at) VALUES "
            "('G1', '" + t + "', 'Sauce', 1, 1), ('G2', '" + t + "', 'Size', 1, 2), "
            "('G3', '" + t + "', 'Old', 0, 3)");
  // The links decide the order: G2 is linked at 1, G1 at 2 and again at 3, and the inactive G3 at
  // 4.
  run(till, "INSERT INTO product_modifier_groups (id, tenant_id, product_id, modifier_group_id, "
            "created_at) VALUES ('l1', '" + t + "', '" + p1 + "', 'G2', 1), "
            "('l2', '" + t + "', '" + p1 + "', 'G1', 2), ('l3', '" + t + "', '" + p1 +
            "', 'G1', 3), ('l4', '" + t + "', '" + p1 + "', 'G3', 4)");
  // Red has sort order 2 and Green 1, so Green must come first although it is inserted second. The
  // word in updated_at is a marker that shows later whether a row was touched.
  run(till, "INSERT INTO modifiers (id, tenant_id, modifier_group_id, name, sort_order, "
            "is_active, created_at, updated_at) VALUES "
            "('m1', '" + t + "', 'G1', 'Red', 2, 1, 1, 'then'), "
            "('m2', '" + t + "', 'G1', 'Green', 1, 1, 1, 'then')");

  // Cuts an answer down to pairs of a group id and its modifier ids. The order is kept, so a
  // comparison checks the sorting as well.
  auto ids = [](const Json& groups) {
    Json shown = Json::array();
    for (const Json& group : groups) {
      Json modifiers = Json::array();
      for (const Json& modifier : group["modifiers"]) modifiers.push_back(modifier["id"]);
      shown.push_back(Json::array({group["id"], modifiers}));
    }
    return shown;
  };
  // G2 leads by its link and stays in the list with no modifiers. G1 appears once despite two
  // links, and G3 is left out.
  const Json offered = Json::parse(R"([["G2",[]],["G1",["m2","m1"]]])");
  // Both spellings of the route must give the same answer for a single product.
  for (const char* route : {"/api/modifiers/for-product/", "/api/modifiers/for-products/"}) {
    TestResponse one = till.send("GET", route + p1);
    EXPECT_EQ(one.status, 200u);
    EXPECT_EQ(ids(json_of(one)), offered) << route;
    EXPECT_EQ(till.send("GET", route + p2).body, "[]") << route;
  }

  // Four entries give two keys. The repeated id folds into one, the number is skipped, and the id
  // with a leading blank is not trimmed but answered under its own key with an empty list.
  TestResponse batch = till.send("POST", "/api/modifiers/for-products",
                                 Json{{"productIds", {p1, p1, " " + p1, 7}}}.dump());
  ASSERT_EQ(batch.status, 200u) << batch.body;
  Json answer = json_of(batch);
  ASSERT_EQ(answer.size(), 2u) << answer.dump();
  EXPECT_EQ(ids(answer[p1]), offered);
  EXPECT_EQ(answer[" " + p1], Json::array());
  EXPECT_EQ(answer[p1][1]["modifiers"][0]["name"], "Green");
  // Valid JSON without a usable list of ids is answered with an empty object. Only a body that
  // cannot be parsed gets a 400, as checked below.
  for (const char* empty : {"{}", R"({"productIds":"x"})", "[1]"}) {
    TestResponse none = till.send("POST", "/api/modifiers/for-products", empty);
    EXPECT_EQ(none.status, 200u) << empty;
    EXPECT_EQ(none.body, "{}") << empty;
  }
  TestResponse broken = till.send("POST", "/api/modifiers/for-products", "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");

  TestResponse retired = till.send("DELETE", "/api/modifiers/groups/G1/modifiers/m1");
  EXPECT_EQ(retired.status, 204u);
  EXPECT_EQ(retired.body, "");
  // Deleting a modifier keeps its row: the active flag goes to 0 and the update time no longer
  // holds the marker.
  Json m1 = store_rows(till, "SELECT is_active, updated_at FROM modifiers WHERE id = 'm1'");
  ASSERT_EQ(m1.size(), 1u);
  EXPECT_EQ(m1[0]["isActive"], 0);
  EXPECT_NE(m1[0]["updatedAt"], "then");
  // The switched-off modifier leaves the offer while its group stays, so G1 now shows only m2.
  EXPECT_EQ(ids(json_of(till.send("GET", "/api/modifiers/for-product/" + p1))),
            Json::parse(R"([["G2",[]],["G1",["m2"]]])"));

  // Under another group's id nothing matches, and the answer is the same.
  EXPECT_EQ(till.send("DELETE", "/api/modifiers/groups/G2/modifiers/m2").status, 204u);
  // The marker is still there, so m2, which belongs to G1, was not written at all.
  EXPECT_EQ(store_rows(till, "SELECT is_active, updated_at FROM modifiers WHERE id = 'm2'"),
            Json::parse(R"([{"isActive":1,"updatedAt":"then"}])"));
}

}  // namespace
}  // namespace pos
