// The menu boards' read model over a restaurant store seeded directly.
#include "core/api_runtime/industry/menu_boards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// Checks how stored rows become the JSON boards that `load_menu_boards` returns. The rows are
// inserted by SQL, not through the routes, so they can hold values such as a text discount or an
// active flag of 2. One test takes tables away to see what a failed read leaves, and the last one
// feeds rows to `group_menu_board_values` without any store.
class MenuBoardsTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(4);
    // The links' categories and products need no rows of their own here.
    run("PRAGMA foreign_keys = OFF");
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
        "('local-tenant', 'Cafe', 'restaurant', 0, 0), ('other', 'Elsewhere', 'restaurant', 0, 0)");
    // Boards sort by `sort_order`, then by creation time: 'first' leads with 0 although it is the
    // newest, and 'early' (10) precedes the two made at 20. Those two are inserted b before a, so
    // the order expected of them cannot come from insertion.
    run("INSERT INTO restaurant_menu_boards (id, tenant_id, name, kind, description, "
        "discount_percent, is_active, sort_order, created_at) VALUES "
        "('late-b', 'local-tenant', 'b', 'alacarte', '', 5, 2, 1, 20), "
        "('late-a', 'local-tenant', 'a', 'combo', 'Deals', 'abc', 0, 1, 20), "
        "('early', 'local-tenant', 'z', 'buffet', '', 12.5, 1, 1, 10), "
        "('first', 'local-tenant', 'y', 'alacarte', '', 0, '1', 0, 30), "
        "('theirs', 'other', 'x', 'alacarte', '', 0, 1, 0, 0)");
    // 'c4' names the board 'first' but belongs to the other tenant, so cat-9 must not show up
    // among its links.
    run("INSERT INTO restaurant_menu_board_categories (id, tenant_id, menu_board_id, category_id, "
        "sort_order, created_at) VALUES "
        "('c1', 'local-tenant', 'first', 'cat-2', 1, 0), "
        "('c2', 'local-tenant', 'first', 'cat-1', 0, 0), "
        "('c3', 'local-tenant', 'first', 'cat-3', 1, 0), "
        "('c4', 'other', 'first', 'cat-9', 0, 0)");
    run("INSERT INTO restaurant_menu_board_products (id, tenant_id, menu_board_id, product_id, "
        "sort_order, created_at) VALUES "
        "('p1', 'local-tenant', 'first', 'dish-1', 0, 0), "
        "('p2', 'local-tenant', 'early', 'dish-2', 0, 0)");
    // SQLite does not check existing rows when enforcement is switched on, so the seeded links
    // stay.
    run("PRAGMA foreign_keys = ON");
  }

  std::vector<std::string> ids() {
    std::vector<std::string> order;
    for (const Json& board : load_menu_boards(state_)) order.push_back(board["id"]);
    return order;
  }
};

TEST_F(MenuBoardsTest, TheTenantsBoardsInDisplayOrderWithTheirLinks) {
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", "early", "late-a", "late-b"}));
  std::vector<Json> boards = load_menu_boards(state_);
  ASSERT_EQ(boards.size(), 4u);
  EXPECT_EQ(boards[0], Json::parse(R"({"categoryIds":["cat-1","cat-2","cat-3"],"description":"",
      "discountPercent":0.0,"id":"first","isActive":true,"kind":"alacarte","name":"y",
      "productIds":["dish-1"]})"));
  EXPECT_EQ(boards[1]["discountPercent"], 12.5);
  // 'first' and 'early' are both active: the read model reports the stored flags and does not
  // enforce a single active board.
  EXPECT_EQ(boards[1]["isActive"], true);
  EXPECT_EQ(boards[1]["productIds"], Json::array({"dish-2"}));
  EXPECT_EQ(boards[1]["categoryIds"], Json::array());
  EXPECT_EQ(boards[2]["discountPercent"], 0.0);
  // The stored text 'abc' reads as 0.0. The type is checked separately because JSON equality does
  // not tell 0 from 0.0.
  EXPECT_TRUE(boards[2]["discountPercent"].is_number_float());
  EXPECT_EQ(boards[2]["isActive"], false);
  EXPECT_EQ(boards[3]["isActive"], false);  // stored as 2
  EXPECT_EQ(boards[3]["categoryIds"], Json::array());
  EXPECT_EQ(boards[3]["productIds"], Json::array());
}

TEST_F(MenuBoardsTest, AFailedLinkReadLeavesOnlyThoseLinksEmpty) {
  // The loader does not create the missing table; it carries on, and the product links are still
  // read.
  run("DROP TABLE restaurant_menu_board_categories");
  std::vector<Json> boards = load_menu_boards(state_);
  ASSERT_EQ(boards.size(), 4u);
  for (const Json& board : boards) EXPECT_EQ(board["categoryIds"], Json::array()) << board.dump();
  EXPECT_EQ(boards[0]["productIds"], Json::array({"dish-1"}));
  EXPECT_EQ(boards[1]["productIds"], Json::array({"dish-2"}));

  run("DROP TABLE restaurant_menu_boards");
  // A failed read of the boards gives an empty list, the same result as a tenant without boards.
  EXPECT_TRUE(load_menu_boards(state_).empty());
}

TEST(GroupMenuBoardValues, RowsWithANonTextValueAreSkipped) {
  // The second row has a number for its board id and the third a null value, so both are skipped.
  // The rest keep row order, which leaves v1 before v0 under b1.
  std::vector<Json> link_rows = {{{"menuBoardId", "b1"}, {"valueId", "v1"}},
                                 {{"menuBoardId", 7}, {"valueId", "v2"}},
                                 {{"menuBoardId", "b1"}, {"valueId", nullptr}},
                                 {{"menuBoardId", "b2"}, {"valueId", "v3"}},
                                 {{"menuBoardId", "b1"}, {"valueId", "v0"}}};
  auto grouped = group_menu_board_values(link_rows);
  // Checked before the lookups, since `operator[]` on a standard map adds a missing key.
  EXPECT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped["b1"], (std::vector<std::string>{"v1", "v0"}));
  EXPECT_EQ(grouped["b2"], (std::vector<std::string>{"v3"}));
}

}  // namespace
}  // namespace pos
