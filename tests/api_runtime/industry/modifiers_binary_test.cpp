// Modifier groups on a restaurant till: the generic group create, adding modifiers, attaching a
// group to a product and the soft delete of a group.
#include <gtest/gtest.h>

#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

// Sends requests to an onboarded till and reads its database directly for what the answers do not
// show. The steps build on each other: a product and a group are made, modifiers are added to the
// group, the group is attached to the product, and the delete at the end is checked against all
// those rows.
TEST(ModifierRoutesInTheTill, GroupsModifiersAttachmentsAndTheSoftDelete) {
  testing_support::OnboardedTill till(4);
  ASSERT_TRUE(till.ready());
  // A failed query is reported and yields an empty array, so the test can go on.
  auto rows = [&](const std::string& sql) {
    auto result = query_rows_json(till.scope_dir(), sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json::array();
  };
  std::string location =
      json_of(till.send("GET", "/api/terminals/context"))["locations"][0].value("id", "");
  testing_support::TestResponse product =
      till.send("POST", "/api/products?locationId=" + location, R"({"name":"Burger"})");
  ASSERT_EQ(product.status, 201u) << product.body;
  const std::string p = json_of(product)["id"];

  // The name is trimmed on saving. A `maxSelect` of 0 is kept as sent, and the missing `minSelect`
  // becomes 0.
  testing_support::TestResponse group =
      till.send("POST", "/api/modifiers/groups", R"({"name":" Sauces ","maxSelect":0})");
  ASSERT_EQ(group.status, 201u) << group.body;
  const std::string g = json_of(group)["id"];
  Json listed = json_of(till.send("GET", "/api/modifiers/groups"));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "Sauces");
  EXPECT_EQ(listed[0]["minSelect"], 0);
  EXPECT_EQ(listed[0]["maxSelect"], 0);

  // The answer echoes these fields as sent, while the row holds cleaned values: the blank name is
  // stored as "Modifier", "1.5" as the number 1.5, and the text "false" leaves the modifier
  // active. Only the id is replaced.
  const std::string body = R"({"name":"  ","priceDelta":"1.5","isActive":"false","id":"x"})";
  std::string first_id;
  // The same body twice gives two modifiers with different ids, since nothing is merged by name.
  for (int i = 0; i < 2; ++i) {
    testing_support::TestResponse saved =
        till.send("POST", "/api/modifiers/groups/" + g + "/modifiers", body);
    ASSERT_EQ(saved.status, 200u) << saved.body;
    Json modifier = json_of(saved);
    EXPECT_EQ(modifier["name"], "  ");
    EXPECT_EQ(modifier["priceDelta"], "1.5");
    EXPECT_EQ(modifier["isActive"], "false");
    EXPECT_EQ(modifier["modifierGroupId"], g);
    EXPECT_NE(modifier["id"], "x");
    EXPECT_NE(modifier["id"], first_id);
    first_id = modifier["id"];
  }
  EXPECT_EQ(rows("SELECT name, price_delta, sort_order, is_active FROM modifiers"),
            Json::parse(R"([{"name":"Modifier","priceDelta":1.5,"sortOrder":0,"isActive":1},
                            {"name":"Modifier","priceDelta":1.5,"sortOrder":0,"isActive":1}])"));
  testing_support::TestResponse unknown =
      till.send("POST", "/api/modifiers/groups/nope/modifiers", "{}");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");

  // Attaching again is accepted and adds a second link row.
  for (int i = 0; i < 2; ++i) {
    testing_support::TestResponse attached =
        till.send("POST", "/api/modifiers/groups/" + g + "/attach/" + p);
    EXPECT_EQ(attached.status, 204u) << attached.body;
  }
  EXPECT_EQ(rows("SELECT id FROM product_modifier_groups").size(), 2u);
  // The product id is checked by the database's foreign key, whose message is passed on.
  testing_support::TestResponse refused =
      till.send("POST", "/api/modifiers/groups/" + g + "/attach/nope");
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "modifier_attachment_write_failed");
  EXPECT_EQ(json_of(refused)["message"], "FOREIGN KEY constraint failed");

  EXPECT_EQ(till.send("DELETE", "/api/modifiers/groups/" + g).status, 204u);
  EXPECT_EQ(rows("SELECT is_active FROM modifier_groups"), Json::parse(R"([{"isActive":0}])"));
  EXPECT_EQ(rows("SELECT DISTINCT is_active FROM modifiers"), Json::parse(R"([{"isActive":0}])"));
  // Only flags change: the group and its modifiers become inactive, while both links stay.
  EXPECT_EQ(rows("SELECT id FROM product_modifier_groups").size(), 2u);
  EXPECT_EQ(till.send("GET", "/api/modifiers/groups").body, "[]");
  // Deleting an unknown group still answers 204, unlike adding a modifier to one, which answers
  // 404.
  EXPECT_EQ(till.send("DELETE", "/api/modifiers/groups/nope").status, 204u);
}

}  // namespace
}  // namespace pos
