// Reorder suggestions and recalls in the till executable.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

// Drives the till over HTTP and holds its answers against rows read straight from its store. The
// reorder test plants inventory levels by SQL, has suggestions generated twice, then dismisses one
// taken from the first answer. The recall test posts a recall with uneven items and reads it back
// by id, because the answer to the post carries no items. Both tests share this check, which wants
// text to the second with a closing Z and tests the type first, so a numeric time fails the
// expectation instead of throwing.
bool is_iso_time(const Json& value) {
  static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return value.is_string() && std::regex_match(value.get<std::string>(), iso);
}

using ReorderTest = testing_support::CatalogTillTest;

TEST_F(ReorderTest, LevelsAtOrBelowTheirPointAreSuggestedOnEveryCall) {
  struct Level {
    int quantity;
    int reorder_point;
  };
  // Four of the five qualify: 4, 0 and -5 lie at or below their points, 10 equals its point, and
  // 25 lies above 10. The pair 0 and 0 shows that a point of zero still counts.
  const Level seeded[] = {{4, 10}, {10, 10}, {0, 0}, {25, 10}, {-5, 10}};
  run("DELETE FROM inventory_levels");
  int n = 0;
  for (const Level& level : seeded) {
    std::string product = create({{"name", "P" + std::to_string(n++)}})["id"];
    // Clears any level the new product already has, so the insert below leaves exactly one and the
    // count of four holds.
    run("DELETE FROM inventory_levels WHERE product_id = ?1", {product});
    run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
        "reorder_point, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
        {location_ + ":" + product, till_->tenant_id(), location_, product,
         std::to_string(level.quantity), std::to_string(level.reorder_point)});
  }

  // The blanks around the location must be trimmed by the route: each suggestion is later compared
  // with the bare id.
  testing_support::TestResponse generated =
      send("POST", "/api/inventory/reorder-suggestions/generate",
           Json{{"locationId", " " + location_ + " "}}.dump());
  ASSERT_EQ(generated.status, 201u) << generated.body;
  Json suggestions = json_of(generated);
  // Stops the test here on a wrong count, since the dismissal further down indexes the first
  // suggestion.
  ASSERT_EQ(suggestions.size(), 4u) << generated.body;
  // A multiset compares the quantities without relying on the order of the answer, and would still
  // show a repeated one.
  std::multiset<double> quantities;
  for (const Json& suggestion : suggestions) {
    // The parser keeps 16 and 16.0 apart as integer and float, so this fails if the quantity is
    // written without its fraction.
    EXPECT_TRUE(suggestion["suggestedQuantity"].is_number_float()) << suggestion.dump();
    quantities.insert(suggestion["suggestedQuantity"].get<double>());
    EXPECT_EQ(suggestion["status"], "open");
    EXPECT_EQ(suggestion["reason"], "Quantity is at or below reorder point");
    EXPECT_EQ(suggestion["locationId"], location_);
  }
  // The figures fit twice the point less the quantity, with a floor of one: 4 of 10 gives 16, 10
  // of 10 gives 10, -5 of 10 gives 25, and 0 of 0 gives 1.
  EXPECT_EQ(quantities, (std::multiset<double>{1.0, 10.0, 16.0, 25.0}));
  for (const Json& row : rows("SELECT generated_at FROM reorder_suggestions")) {
    EXPECT_TRUE(is_iso_time(row["generatedAt"])) << row.dump();
  }

  // Suggestions that are still open do not hold back new ones: the second call adds four more,
  // which makes eight rows.
  EXPECT_EQ(json_of(send("POST", "/api/inventory/reorder-suggestions/generate",
                         Json{{"locationId", location_}}.dump()))
                .size(),
            4u);
  EXPECT_EQ(rows("SELECT id FROM reorder_suggestions").size(), 8u);
  // A location without levels is still answered with 201 and an empty array, not with an error.
  testing_support::TestResponse elsewhere =
      send("POST", "/api/inventory/reorder-suggestions/generate",
           Json{{"locationId", add_location("L2")}}.dump());
  EXPECT_EQ(elsewhere.status, 201u);
  EXPECT_EQ(elsewhere.body, "[]");

  const std::string id = suggestions[0]["id"];
  testing_support::TestResponse dismissed =
      send("POST", "/api/inventory/reorder-suggestions/" + id + "/dismiss");
  EXPECT_EQ(dismissed.status, 204u);
  EXPECT_EQ(dismissed.body, "");
  Json row = rows("SELECT status, dismissed_at FROM reorder_suggestions WHERE id = ?1", {id})[0];
  EXPECT_EQ(row["status"], "dismissed");
  EXPECT_TRUE(is_iso_time(row["dismissedAt"])) << row.dump();
  // Dismissing an unknown id gets the same 204, so the status alone does not tell whether a row
  // changed.
  EXPECT_EQ(send("POST", "/api/inventory/reorder-suggestions/nope/dismiss").status, 204u);
  EXPECT_EQ(send("POST", "/api/inventory/reorder-suggestions/generate", "{").status, 400u);
}

using RecallTest = testing_support::CatalogTillTest;

TEST_F(RecallTest, ARecallIsStoredWithItsItemsAndAnsweredAlone) {
  std::string p1 = create({{"name", "Tea"}})["id"];
  // The items cover three shapes: an object with its quantity as text and an id of its own, one
  // with only a padded batch number, and a plain string that is no object.
  testing_support::TestResponse created =
      send("POST", "/api/inventory/recalls",
           Json{{"title", "Batch 7"},
                {"id", "mine"},
                {"items",
                 {{{"productId", p1}, {"affectedQuantity", "12"}, {"id", "x"}},
                  {{"batchNumber", " B7 "}},
                  "junk"}}}
               .dump());
  ASSERT_EQ(created.status, 200u) << created.body;
  Json recall = json_of(created);
  std::set<std::string> keys;
  for (const auto& [key, value] : recall.items()) keys.insert(key);
  // Comparing the whole key set also proves that the items are left out of this answer.
  EXPECT_EQ(keys,
            (std::set<std::string>{"closedAt", "closedBy", "createdAt", "createdBy", "effectiveAt",
                                   "id", "reason", "recallNumber", "status", "supplierReference",
                                   "tenantId", "title", "updatedAt", "updatedBy"}));
  const std::string id = recall["id"];
  EXPECT_NE(id, "mine");
  std::string number = recall["recallNumber"];
  // The number is the four characters of the prefix followed by a time. The prefix is tested
  // first, so substr never runs on a text too short for it.
  EXPECT_TRUE(number.starts_with("RCL-") && is_iso_time(number.substr(4))) << number;
  EXPECT_EQ(recall["status"], "open");
  EXPECT_EQ(recall["title"], "Batch 7");

  Json read = json_of(send("GET", "/api/inventory/recalls/" + id));
  ASSERT_EQ(read["items"].size(), 3u) << read.dump();
  std::set<std::string> item_ids;
  for (const Json& item : read["items"]) {
    item_ids.insert(item["id"].get<std::string>());
    EXPECT_EQ(item["recallId"], id);
    EXPECT_EQ(item["disposition"], "hold");
  }
  // Three distinct ids show that each item gets its own, and the id sent as x is not kept.
  EXPECT_EQ(item_ids.size(), 3u);
  EXPECT_FALSE(item_ids.count("x"));
  EXPECT_EQ(read["items"][0]["productId"], p1);
  EXPECT_EQ(read["items"][0]["affectedQuantity"], 12);
  EXPECT_EQ(read["items"][1]["productId"], "");
  EXPECT_EQ(read["items"][1]["batchNumber"], "B7");
  // The plain string is stored as an item with default values instead of being dropped or failing
  // the recall.
  EXPECT_EQ(read["items"][2]["productId"], "");
  EXPECT_EQ(read["items"][2]["batchNumber"], nullptr);
  EXPECT_EQ(read["items"][2]["affectedQuantity"], 0);

  // A recall number of blanks counts as none, so one is made, and the missing title falls back to
  // Recall.
  testing_support::TestResponse blank =
      send("POST", "/api/inventory/recalls", R"({"recallNumber":"  "})");
  ASSERT_EQ(blank.status, 200u) << blank.body;
  EXPECT_TRUE(json_of(blank)["recallNumber"].get<std::string>().starts_with("RCL-"));
  EXPECT_EQ(json_of(blank)["title"], "Recall");

  // Counted just before the malformed request, so the comparison at the end shows that it stored
  // nothing.
  Json stored = rows("SELECT COUNT(*) AS n FROM recall_records");
  testing_support::TestResponse broken = send("POST", "/api/inventory/recalls", "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM recall_records"), stored);
}

}  // namespace
}  // namespace pos
