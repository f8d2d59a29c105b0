// Categories and the display order of the product grid through the till's API.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

using CategoriesTest = testing_support::CatalogTillTest;

// An item without an id yields an empty string instead of being skipped, so it would show up as a
// difference in the compared lists.
std::vector<std::string> ids_of(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item.value("id", ""));
  return ids;
}

TEST_F(CategoriesTest, CreateRenameListAndDelete) {
  testing_support::TestResponse first = send("POST", "/api/categories", "{}");
  ASSERT_EQ(first.status, 200u) << first.body;
  Json category = json_of(first);
  std::vector<std::string> keys;
  for (const auto& [key, value] : category.items()) keys.push_back(key);
  // The whole key list is compared, so a field that is added to the answer fails the test just as
  // a missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "id", "name", "sortOrder", "tenantId",
                                            "updatedAt"}));
  EXPECT_EQ(category["name"], "Category");
  EXPECT_EQ(category["sortOrder"], 0);
  // JSON numbers compare by value, so 0.0 would pass the check above; this one makes sure that the
  // place is sent as an integer.
  EXPECT_TRUE(category["sortOrder"].is_number_integer());
  EXPECT_EQ(category["tenantId"], till_->tenant_id());
  std::string c1 = category["id"];

  // The name is trimmed and the requested place 9 is ignored: the new category follows the first
  // one, at 0, and gets 1. Hidden is inactive and does not count, so Bakery gets 2 and not 8.
  Json drinks = json_of(send("POST", "/api/categories", R"({"name":" Drinks ","sortOrder":9})"));
  EXPECT_EQ(drinks["name"], "Drinks");
  EXPECT_EQ(drinks["sortOrder"], 1);
  add_category("c-hidden", "Hidden", 7, false);
  EXPECT_EQ(json_of(send("POST", "/api/categories", R"({"name":"Bakery"})"))["sortOrder"], 2);

  struct Rename {
    std::string target;
    std::string body;
    unsigned status;
    std::string error;  // empty for an empty body or a success
  };
  // The name is checked before the category is looked up: with an unknown id, a blank or non-text
  // name gives 400, and only a proper name gets as far as 404. The last row succeeds and is the
  // one whose effect is read back below.
  const Rename renames[] = {
      {"/api/categories/NOPE", R"({"name":"  "})", 400, "missing_category_name"},
      {"/api/categories/NOPE", R"({"name":7})", 400, "missing_category_name"},
      {"/api/categories/NOPE", R"({"name":"Snacks"})", 404, ""},
      {"/api/categories/" + c1, "{", 400, "invalid_json"},
      {"/api/categories/" + c1, R"({"name":" Snacks ","sortOrder":5})", 200, ""},
  };
  for (const Rename& rename : renames) {
    SCOPED_TRACE(rename.target + " " + rename.body);
    testing_support::TestResponse answer = send("PUT", rename.target, rename.body);
    EXPECT_EQ(answer.status, rename.status) << answer.body;
    if (!rename.error.empty()) {
      EXPECT_EQ(json_of(answer)["error"], rename.error);
    } else if (rename.status == 404) {
      // The 404 carries no JSON at all, so the body must not be parsed here.
      EXPECT_TRUE(answer.body.empty());
    }
  }
  EXPECT_EQ(json_of(send("PUT", "/api/categories/NOPE", "{}"))["message"],
            "Category name is required.");
  Json renamed = rows("SELECT name, sort_order FROM categories WHERE id = ?1", {c1});
  EXPECT_EQ(renamed[0]["name"], "Snacks");
  // The rename sent sortOrder 5, but the place stays 0: an update changes the name only, and
  // places are changed through the reorder route.
  EXPECT_EQ(renamed[0]["sortOrder"], 0);

  // By sort order, then name; the inactive one too.
  add_category("c-also-one", "Apples", 1, true);
  // Apples and Drinks share place 1, so the name decides between them. The rest follow their
  // places: Snacks at 0, Bakery at 2 and Hidden at 7.
  EXPECT_EQ(names_of(json_of(send("GET", "/api/categories"))),
            (std::vector<std::string>{"Snacks", "Apples", "Drinks", "Bakery", "Hidden"}));

  // The category's products lose it and sort after every categorised product.
  std::string chips = create({{"name", "Chips"}, {"categoryId", c1}})["id"];
  create({{"name", "Water"}, {"categoryId", drinks["id"]}});
  EXPECT_EQ(send("DELETE", "/api/categories/" + c1).status, 204u);
  // Deleting again gives 204 as well, so a client may repeat the request without having to handle
  // an error.
  EXPECT_EQ(send("DELETE", "/api/categories/" + c1).status, 204u);
  EXPECT_TRUE(rows("SELECT id FROM categories WHERE id = ?1", {c1}).empty());
  EXPECT_TRUE(rows("SELECT category_id FROM products WHERE id = ?1", {chips})[0]["categoryId"].is_null());
  Json listed = json_of(send("GET", "/api/products?locationId=" + location_));
  // The product list is accepted either as a bare array or as an object with an items array.
  Json items = listed.is_array() ? listed : listed["items"];
  // Chips was created first and also comes first by name, so Water can only lead because it still
  // has a category.
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"Water", "Chips"})) << listed;
}

TEST_F(CategoriesTest, ReordersNumberTheirIdsFromZero) {
  add_category("c1", "One", 0, true);
  add_category("c2", "Two", 1, true);
  add_category("c3", "Three", 2, true);

  // Each id gets its index in the array as sent, and entries that match nothing still use up their
  // index. So c3 gets 0, the number 7 takes up 1 and c1 gets 2. The unlisted c2 keeps its old
  // place 1, which puts it between the two.
  testing_support::TestResponse reordered =
      send("PUT", "/api/categories/reorder", R"({"orderedIds":["c3",7,"c1","not-a-category"]})");
  ASSERT_EQ(reordered.status, 200u) << reordered.body;
  EXPECT_EQ(ids_of(json_of(reordered)), (std::vector<std::string>{"c3", "c2", "c1"}));
  Json c3 = rows("SELECT sort_order, updated_at FROM categories WHERE id = 'c3'")[0];
  EXPECT_EQ(c3["sortOrder"], 0);
  EXPECT_TRUE(c3["updatedAt"].is_string() && c3["updatedAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(rows("SELECT sort_order FROM categories WHERE id = 'c1'")[0]["sortOrder"], 2);

  // Products of one location only; the answer echoes the array as sent.
  std::string p1 = create({{"name", "P1"}})["id"];
  std::string p2 = create({{"name", "P2"}})["id"];
  std::string l2 = add_location("loc-two");
  std::string p3 = create({{"name", "P3"}}, l2)["id"];
  // p3 belongs to the other location and is sent at index 2. It must keep place 0, although the
  // answer still echoes its id. The spaces around the location id are trimmed, as the echoed value
  // shows.
  Json body = {{"locationId", " " + location_ + " "}, {"orderedIds", {p2, p1, p3}}};
  testing_support::TestResponse products = send("PUT", "/api/products/reorder", body.dump());
  ASSERT_EQ(products.status, 200u) << products.body;
  EXPECT_EQ(json_of(products), (Json{{"locationId", location_}, {"orderedIds", {p2, p1, p3}}}));
  EXPECT_EQ(rows("SELECT sort_order FROM products WHERE id = ?1", {p2})[0]["sortOrder"], 0);
  EXPECT_EQ(rows("SELECT sort_order FROM products WHERE id = ?1", {p1})[0]["sortOrder"], 1);
  EXPECT_EQ(rows("SELECT sort_order FROM products WHERE id = ?1", {p3})[0]["sortOrder"], 0);
  Json listed = json_of(send("GET", "/api/products?locationId=" + location_));
  std::vector<std::string> names = names_of(listed.is_array() ? listed : listed["items"]);
  auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_LT(at("P2"), at("P1")) << listed;
  // A name that is not found gives names.end(), which lies behind every entry. The comparison
  // above would therefore also hold with P1 missing, and this check rules that out.
  EXPECT_NE(at("P1"), names.end()) << listed;

  // An empty error or message means that the field is not checked. The last two rows are accepted
  // requests with an empty list, and they too must leave every place as it was.
  struct Refusal {
    std::string target;
    std::string body;
    unsigned status;
    std::string error;
    std::string message;
  };
  // For products the location is checked before the ids: a body with only orderedIds is refused
  // for its location, and one with only locationId for its ids.
  const Refusal refusals[] = {
      {"/api/categories/reorder", "{}", 400, "missing_ordered_ids", "orderedIds is required."},
      {"/api/categories/reorder", R"({"orderedIds":"c1"})", 400, "missing_ordered_ids", ""},
      {"/api/categories/reorder", "{", 400, "invalid_json", ""},
      {"/api/products/reorder", R"({"orderedIds":[]})", 400, "location_id_required",
       "locationId is required."},
      {"/api/products/reorder", R"({"locationId":"  ","orderedIds":[]})", 400,
       "location_id_required", ""},
      {"/api/products/reorder", R"({"locationId":"L"})", 400, "missing_ordered_ids", ""},
      {"/api/products/reorder", R"({"locationId":"L","orderedIds":[]})", 200, "", ""},
      {"/api/categories/reorder", R"({"orderedIds":[]})", 200, "", ""},
  };
  Json before = rows("SELECT id, sort_order FROM categories UNION ALL SELECT id, sort_order FROM products");
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.target + " " + refusal.body);
    testing_support::TestResponse answer = send("PUT", refusal.target, refusal.body);
    EXPECT_EQ(answer.status, refusal.status) << answer.body;
    if (!refusal.error.empty()) {
      EXPECT_EQ(json_of(answer)["error"], refusal.error);
    }
    if (!refusal.message.empty()) {
      EXPECT_EQ(json_of(answer)["message"], refusal.message);
    }
  }
  EXPECT_EQ(rows("SELECT id, sort_order FROM categories UNION ALL SELECT id, sort_order FROM products"),
            before);
}

// A renumbering that fails halfway is not rolled back: ids before the failure keep their new
// places, and the failing one and those after it keep their old ones. Starting all categories at 5
// makes a newly written 0 easy to tell from an untouched place.
TEST_F(CategoriesTest, AFailedRenumberingKeepsTheEarlierPlaces) {
  add_category("c1", "One", 5, true);
  add_category("c2", "Two", 5, true);
  add_category("c3", "Three", 5, true);
  std::string p1 = create({{"name", "P1"}})["id"];
  std::string p2 = create({{"name", "P2"}})["id"];
  std::string p3 = create({{"name", "P3"}})["id"];
  // The test's own ids, written into the trigger (triggers take no parameters).
  run("CREATE TRIGGER stop_c2 BEFORE UPDATE OF sort_order ON categories WHEN OLD.id = 'c2' "
      "BEGIN SELECT RAISE(ABORT, 'c2 is locked'); END");
  // RAISE(ABORT) undoes only the statement that ran into it. The trigger watches updates of
  // sort_order alone, so other columns can still be changed.
  run("CREATE TRIGGER stop_p2 BEFORE UPDATE OF sort_order ON products WHEN OLD.id = '" + p2 +
      "' BEGIN SELECT RAISE(ABORT, 'p2 is locked'); END");

  struct Case {
    std::string target;
    Json body;
    std::string error;
    std::string message;
    std::string table;
    std::vector<std::string> ids;  // first renumbered, then refused, then never reached
  };
  const Case cases[] = {
      {"/api/categories/reorder", {{"orderedIds", {"c3", "c2", "c1"}}}, "category_reorder_failed",
       "c2 is locked", "categories", {"c3", "c2", "c1"}},
      {"/api/products/reorder",
       {{"locationId", location_}, {"orderedIds", {p3, p2, p1}}},
       "product_reorder_failed",
       "p2 is locked",
       "products",
       {p3, p2, p1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto place = [&](const std::string& id) {
      // A table name cannot be bound as a parameter, so it is joined into the text; it comes from
      // the cases above. The id is bound.
      return rows("SELECT sort_order FROM " + c.table + " WHERE id = ?1", {id})[0]["sortOrder"];
    };
    // Read before the request, because the test does not choose the starting places of the
    // products and can only ask that they stay the same.
    Json refused_before = place(c.ids[1]);
    Json last_before = place(c.ids[2]);
    testing_support::TestResponse answer = send("PUT", c.target, c.body.dump());
    EXPECT_EQ(answer.status, 500u) << answer.body;
    EXPECT_EQ(json_of(answer)["error"], c.error);
    // The trigger's text only has to occur somewhere in the message, so wording added around it
    // does not break the test.
    EXPECT_NE(json_of(answer)["message"].get<std::string>().find(c.message), std::string::npos)
        << answer.body;
    // The first id was renumbered before the failure and keeps its new place, even though the
    // request as a whole was answered with 500.
    EXPECT_EQ(place(c.ids[0]), 0);
    EXPECT_EQ(place(c.ids[1]), refused_before);
    EXPECT_EQ(place(c.ids[2]), last_before);
  }
}

}  // namespace
}  // namespace pos
