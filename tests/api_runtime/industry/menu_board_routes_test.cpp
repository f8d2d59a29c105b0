// The menu-board routes at handler level over a restaurant store with tenant 'local-tenant',
// location 'local-store-main', categories C1 and C2 and products P1 and P2: the body rules, the
// one-active rule through saves, activation and deletes, the default boards, a refused save that
// changes nothing, and the tables made where a store lacks them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/industry/menu_boards.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// Calls the menu-board handlers directly on a seeded SQLite store and checks both what they answer
// and what the tables then hold. `create` and `update` check the status and return the parsed
// answer, `flags` reduces a listing to its order and active marks, and `stored` snapshots the
// three board tables so that a refused request can be shown to leave no trace. Listing is not a
// pure read: for a tenant without boards it makes the default ones. Tests that must see an empty
// table therefore read it with `rows` or `stored`.
class MenuBoardRoutesTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(4);
    // Parents come before the rows that name them: tenants, then the store, its location, the
    // categories and the products.
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
             "('local-tenant', 'Cafe', 'restaurant', 0, 0), ('other', 'Elsewhere', 'x', 0, 0)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
             "VALUES ('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('local-store-main', 'local-tenant', 's1', 'L', 1, 1)",
             "INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES "
             "('C1', 'local-tenant', 'Mains', 0, 0), ('C2', 'local-tenant', 'Drinks', 0, 0)",
             "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, "
             "updated_at) VALUES ('P1', 'local-tenant', 'local-store-main', 'Soup', 1, 0, 0), "
             "('P2', 'local-tenant', 'local-store-main', 'Tea', 1, 0, 0)",
         }) {
      run(seed);
    }
  }
  // The clock at `seconds` past the pinned time, so boards saved later sort after earlier ones.
  static void at(int64_t seconds) {
    // The offset counts from the pinned time, not from the last call: `at(60)` then `at(120)` ends
    // at 120 seconds, not 180. `seconds` is captured by value because the clock is read after this
    // function has returned.
    platform::set_wall_clock_for_tests(
        [seconds] { return platform::ticks_from_unix_ms(1700000000000 + seconds * 1000); });
  }
  static ApiRequest body(const std::string& text) { return ApiRequest{"", "", {}, text}; }
  static RouteArgs with_id(const std::string& id) { return RouteArgs{{{"id", id}}}; }
  // Parsing does not throw here: text that is no JSON gives a discarded value, so the comparison
  // in the test fails instead of an exception ending it.
  static Json json_of(const ApiResponse& response) {
    return Json::parse(response.body, nullptr, false);
  }

  Json list() {
    ApiResponse listed = list_menu_boards(state_, {}, {});
    EXPECT_EQ(listed.status, 200u) << listed.body;
    return json_of(listed);
  }
  // id -> active, in display order.
  std::vector<std::pair<std::string, bool>> flags() {
    std::vector<std::pair<std::string, bool>> shown;
    for (const Json& board : list()) shown.emplace_back(board["id"], board["isActive"]);
    return shown;
  }
  Json create(const std::string& text, uint16_t status = 201) {
    ApiResponse made = create_menu_board(state_, body(text), {});
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. A
    // wrong status is reported and the caller still gets the answer.
    EXPECT_EQ(made.status, status) << text << ": " << made.body;
    return json_of(made);
  }
  Json update(const std::string& id, const std::string& text, uint16_t status = 200) {
    ApiResponse saved = update_menu_board(state_, body(text), with_id(id));
    EXPECT_EQ(saved.status, status) << text << ": " << saved.body;
    return json_of(saved);
  }
  // Everything the board tables hold, for before-and-after comparisons.
  Json stored() {
    // Ordering by id keeps the comparison independent of the order in which rows were written, and
    // `SELECT *` makes it cover timestamps and authors too.
    return Json{rows("SELECT * FROM restaurant_menu_boards ORDER BY id"),
                rows("SELECT * FROM restaurant_menu_board_categories ORDER BY id"),
                rows("SELECT * FROM restaurant_menu_board_products ORDER BY id")};
  }
};

TEST_F(MenuBoardRoutesTest, TheBodyRules) {
  struct Case {
    const char* body;
    const char* board;  // every answered key but `id`
  };
  // Text fields are trimmed but `kind` is matched exactly, so "Combo" and " combo" both fall back
  // to "alacarte". A discount is held between 0 and 100 (150 gives 100, -5 gives 0), numeric text
  // such as "12.5" is read, and "half" or `true` gives 0. Only a JSON `true` activates a board;
  // "true" and 1 do not. Lists drop blanks, non-text items and repeats after trimming, so "
  // P1","P1","",3,"P2" leaves P1 and P2, and a value that is no list counts as empty.
  const Case cases[] = {
      {"{}", R"({"name":"Restaurant menu","kind":"alacarte","description":"",
          "discountPercent":0.0,"isActive":false,"categoryIds":[],"productIds":[]})"},
      {R"({"name":" Lunch ","kind":"Combo","discountPercent":150,"isActive":true,
           "productIds":[" P1","P1","",3,"P2"]})",
       R"({"name":"Lunch","kind":"alacarte","description":"","discountPercent":100.0,
          "isActive":true,"categoryIds":[],"productIds":["P1","P2"]})"},
      {R"({"kind":"buffet","description":"  Sundays ","discountPercent":-5,"isActive":"true",
           "categoryIds":["C2"," C1 ","",5,"C2"]})",
       R"({"name":"Restaurant menu","kind":"buffet","description":"Sundays",
          "discountPercent":0.0,"isActive":false,"categoryIds":["C2","C1"],"productIds":[]})"},
      {R"({"name":"  ","kind":" combo","discountPercent":"12.5","isActive":1,
           "categoryIds":"C1","productIds":{"P1":1}})",
       R"({"name":"Restaurant menu","kind":"alacarte","description":"","discountPercent":12.5,
          "isActive":false,"categoryIds":[],"productIds":[]})"},
      {R"({"kind":"discount","discountPercent":"half","description":7})",
       R"({"name":"Restaurant menu","kind":"discount","description":"","discountPercent":0.0,
          "isActive":false,"categoryIds":[],"productIds":[]})"},
      {R"({"kind":"seasonal","discountPercent":true})",
       R"({"name":"Restaurant menu","kind":"seasonal","description":"","discountPercent":0.0,
          "isActive":false,"categoryIds":[],"productIds":[]})"},
  };
  for (const Case& c : cases) {
    // Each case starts with 'Keep' as the only other board. With no other board the saved one
    // would come back active whatever its body says.
    run("DELETE FROM restaurant_menu_boards");
    // Another board is active, so a body without `isActive` true saves an inactive board.
    run("INSERT INTO restaurant_menu_boards (id, tenant_id, name, is_active, created_at) "
        "VALUES ('keep', 'local-tenant', 'Keep', 1, 'A')");
    Json board = create(c.body);
    ASSERT_TRUE(board.is_object()) << c.body;
    // The id is generated when the body names none, so it can only be checked for being there and
    // is then taken out of the comparison.
    EXPECT_FALSE(board.value("id", "").empty());
    board.erase("id");
    EXPECT_EQ(board, Json::parse(c.board)) << c.body;
    // JSON equality treats 0 and 0.0 as the same number, so the type needs its own check.
    EXPECT_TRUE(board["discountPercent"].is_number_float()) << c.body;
  }
  // Link positions follow the list after repeats and blanks are dropped.
  Json made = create(R"({"id":"  mine ","categoryIds":[" C2","C1","C2"]})");
  EXPECT_EQ(made["id"], "mine");
  // Reading by rowid checks the order of insertion as well as `sort_order`. The second C2 is
  // dropped before positions are given, so C1 gets 1 and no gap appears. `rows` answers column
  // names in camel case.
  EXPECT_EQ(rows("SELECT category_id, sort_order, tenant_id FROM "
                 "restaurant_menu_board_categories WHERE menu_board_id = 'mine' ORDER BY rowid"),
            Json::parse(R"([{"categoryId":"C2","sortOrder":0,"tenantId":"local-tenant"},
                            {"categoryId":"C1","sortOrder":1,"tenantId":"local-tenant"}])"));

  // A discount that is no finite number is refused, and nothing is saved.
  Json before = stored();
  // 1e300 fits a double, yet it is refused as well and not held at 100 the way 150 is.
  for (const char* refused : {R"({"discountPercent":"NaN"})", R"({"discountPercent":"inf"})",
                              R"({"discountPercent":1e300})"}) {
    Json answer = create(refused, 400);
    EXPECT_EQ(answer["error"], "invalid_amount") << refused;
  }
  EXPECT_EQ(stored(), before);
  // A body that does not parse has its own error code, apart from a body that parses but holds an
  // unusable discount.
  EXPECT_EQ(create("{", 400)["error"], "invalid_json");
  EXPECT_EQ(update("mine", "[", 400)["error"], "invalid_json");
}

// One continuous story on a single store: each step relies on the boards, links and active flag
// that the steps before it left, so steps cannot be reordered or removed on their own.
TEST_F(MenuBoardRoutesTest, DefaultsSavesActivationAndDeletesKeepOneBoardActive) {
  Json first = list();
  ASSERT_EQ(first.size(), 3u) << first.dump();
  const char* descriptions[] = {
      "Default menu board for regular dine-in, takeaway, and delivery orders.",
      "Meal deals and bundled offers built from base products.",
      "Limited-time menu for winter, summer, Ramadan, events, and campaigns."};
  const char* names[] = {"All Day Menu", "Combo Meals", "Seasonal Menu"};
  const char* kinds[] = {"alacarte", "combo", "seasonal"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i]["name"], names[i]);
    EXPECT_EQ(first[i]["kind"], kinds[i]);
    EXPECT_EQ(first[i]["description"], descriptions[i]);
    EXPECT_EQ(first[i]["isActive"], i == 0);
    EXPECT_EQ(first[i]["discountPercent"], 0.0);
    EXPECT_EQ(first[i]["categoryIds"], Json::array());
    EXPECT_EQ(first[i]["productIds"], Json::array());
  }
  // The second listing equals the first down to the ids, which shows that the defaults were stored
  // by the first call and are not made anew.
  EXPECT_EQ(list(), first);
  // Nobody is signed in on this store, so no board names an author.
  EXPECT_EQ(rows("SELECT DISTINCT created_by, updated_by FROM restaurant_menu_boards"),
            Json::parse(R"([{"createdBy":null,"updatedBy":null}])"));
  // The ids of the defaults are generated, so later steps take them from the listing.
  const std::string all_day = first[0]["id"];
  const std::string combo = first[1]["id"];
  const std::string seasonal = first[2]["id"];

  // The pinned time is 22:13:20, so Lunch is created at 22:14:20, the time its later rewrite has
  // to keep.
  at(60);
  Json lunch = create(R"({"name":" Lunch ","isActive":true,"productIds":["P1","P2"],
                          "categoryIds":["C1"]})");
  const std::string b = lunch["id"];
  EXPECT_EQ(lunch["isActive"], true);
  // Saving Lunch as active took the flag from All Day Menu, and its later creation time puts it
  // last.
  EXPECT_EQ(flags(), (std::vector<std::pair<std::string, bool>>{
                         {all_day, false}, {combo, false}, {seasonal, false}, {b, true}}));

  // A link to a product the store lacks: refused whole, nothing changed.
  run("UPDATE restaurant_menu_boards SET created_by = 'maria' WHERE id = '" + b + "'");
  // Taken after the author is set by hand, so the snapshot already includes that change.
  Json before = stored();
  at(120);
  // The body also asks for activation, so the refusal must undo more than the link: Lunch has to
  // keep the flag and Combo Meals its old fields.
  Json refused = update(combo, R"({"isActive":true,"productIds":["nope"]})", 400);
  EXPECT_EQ(refused["error"], "menu_board_write_failed");
  EXPECT_EQ(refused["message"], "FOREIGN KEY constraint failed");
  EXPECT_EQ(stored(), before);

  // A rewrite replaces every field and both lists but keeps who made the board and when.
  Json rewritten = update(b, R"({"discountPercent":"12.5"})");
  // Fields left out of the body are not kept but take their defaults, so the name Lunch becomes
  // "Restaurant menu" and the board turns inactive.
  EXPECT_EQ(rewritten, Json::parse(R"({"name":"Restaurant menu","kind":"alacarte",
      "description":"","discountPercent":12.5,"isActive":false,"categoryIds":[],
      "productIds":[],"id":")" + b + "\"}"));
  // Only `updated_at` moves, to 22:15:20, which is 120 seconds past the pinned time.
  EXPECT_EQ(rows("SELECT created_at, created_by, updated_at FROM restaurant_menu_boards "
                 "WHERE id = '" + b + "'"),
            Json::parse(R"([{"createdAt":"2023-11-14T22:14:20Z","createdBy":"maria",
                             "updatedAt":"2023-11-14T22:15:20Z"}])"));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM restaurant_menu_board_products"),
            Json::parse(R"([{"n":0}])"));
  // Lunch held the flag and gave it up in the rewrite, so it went to the first board in display
  // order.
  EXPECT_EQ(flags(), (std::vector<std::pair<std::string, bool>>{
                         {all_day, true}, {combo, false}, {seasonal, false}, {b, false}}));

  // PUT to an unknown id creates it; POST with a known id rewrites it and answers 201.
  EXPECT_EQ(update("new-id", "{}")["id"], "new-id");
  EXPECT_EQ(create(R"({"id":"new-id","name":"Brunch"})")["name"], "Brunch");
  // Three defaults, Lunch and 'new-id' make five, so the POST rewrote its board and did not add a
  // sixth.
  EXPECT_EQ(list().size(), 5u);

  // Unknown ids: 404 with an empty body, nothing changed.
  before = stored();
  // The braced list is built before the loop begins, so all three handlers have run by the time
  // the first answer is checked.
  for (const ApiResponse& answer : {activate_menu_board(state_, {}, with_id("nope")),
                                    delete_menu_board(state_, {}, with_id("nope")),
                                    get_menu_board(state_, {}, with_id("nope"))}) {
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(stored(), before);

  ApiResponse activated = activate_menu_board(state_, {}, with_id(seasonal));
  EXPECT_EQ(activated.status, 200u);
  EXPECT_EQ(json_of(activated)["isActive"], true);
  EXPECT_EQ(json_of(get_menu_board(state_, {}, with_id(seasonal))), json_of(activated));
  // Counts the stored rows, not the listing: All Day Menu held the flag until now and must have
  // lost it in the table itself.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM restaurant_menu_boards WHERE is_active = 1"),
            Json::parse(R"([{"n":1}])"));

  // Deleting the active board hands the flag to the first remaining one, with the links gone.
  update(seasonal, R"({"isActive":true,"categoryIds":["C1"]})");
  ApiResponse deleted = delete_menu_board(state_, {}, with_id(seasonal));
  EXPECT_EQ(deleted.status, 204u);
  EXPECT_EQ(deleted.body, "");
  // Seasonal's C1 was the only category link left, because Lunch's went with its rewrite, so an
  // empty table shows that the delete removed it.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM restaurant_menu_board_categories"),
            Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(flags().front(), std::make_pair(all_day, true));
  // Deleting an inactive board leaves the flags alone.
  EXPECT_EQ(delete_menu_board(state_, {}, with_id(b)).status, 204u);
  EXPECT_EQ(flags().front(), std::make_pair(all_day, true));

  // `list()` runs once, so the loop walks a fixed copy while the table shrinks. All Day Menu,
  // Combo Meals and 'new-id' remain. Each is active when its turn comes, since the flag passes to
  // the first board left, and the last delete has no board to pass it to.
  for (const Json& board : list()) {
    EXPECT_EQ(delete_menu_board(state_, {}, with_id(board["id"])).status, 204u);
  }
  // Read straight from the table, because a call to `list()` here would make the defaults again.
  EXPECT_EQ(rows("SELECT id FROM restaurant_menu_boards"), Json::array());
  // Having deleted every board leaves no mark on the tenant: the next listing starts over with the
  // defaults.
  Json again = list();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0]["name"], "All Day Menu");
  EXPECT_EQ(again[0]["isActive"], true);
}

TEST_F(MenuBoardRoutesTest, TheOnlyBoardIsActiveEvenWhenSavedInactive) {
  // The saved flag can differ from the one sent, so a caller has to take it from the answer.
  Json only = create(R"({"isActive":false,"name":"Only"})");
  EXPECT_EQ(only["isActive"], true);
  // A tenant with a board gets no defaults.
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(MenuBoardRoutesTest, AnotherTenantsBoardIsNeverRewritten) {
  run("INSERT INTO restaurant_menu_boards (id, tenant_id, name, is_active, created_at) "
      "VALUES ('theirs', 'other', 'Theirs', 1, 'A')");
  Json before = stored();
  // PUT creates a board for an unknown id, so an id that another tenant holds has to be a
  // conflict; writing to it would change that tenant's board.
  Json refused = update("theirs", R"({"isActive":true,"productIds":["P1"]})", 409);
  EXPECT_EQ(refused["error"], "menu_board_write_failed");
  EXPECT_EQ(stored(), before);
  // Reading and deleting treat the other tenant's id like one that does not exist.
  EXPECT_EQ(get_menu_board(state_, {}, with_id("theirs")).status, 404u);
  EXPECT_EQ(delete_menu_board(state_, {}, with_id("theirs")).status, 404u);
  EXPECT_EQ(stored(), before);
}

TEST_F(MenuBoardRoutesTest, APathIdThatIsNotUtf8IsRefusedAndNothingIsStored) {
  Json before = stored();
  // The byte C3 opens a two-byte UTF-8 sequence and must be followed by a byte from 80 to BF, but
  // "(" is 28. The JSON body is valid, so the refusal comes from the path id alone.
  Json refused = update("\xc3(", R"({"name":"Lunch"})", 400);
  EXPECT_EQ(refused["error"], "menu_board_write_failed");
  EXPECT_EQ(stored(), before);
}

TEST_F(MenuBoardRoutesTest, AStoreWithoutTheTablesGetsThem) {
  run("DROP TABLE restaurant_menu_board_categories");
  run("DROP TABLE restaurant_menu_board_products");
  run("DROP TABLE restaurant_menu_boards");
  Json boards = list();
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0]["name"], "All Day Menu");
  // `sqlite_master` lists tables and indexes alike, so the six names are the three tables and one
  // named index for each.
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name LIKE 'restaurant_menu_board%' "
                 "ORDER BY name"),
            Json::parse(R"([{"name":"restaurant_menu_board_categories"},
                            {"name":"restaurant_menu_board_categories_pair_idx"},
                            {"name":"restaurant_menu_board_products"},
                            {"name":"restaurant_menu_board_products_pair_idx"},
                            {"name":"restaurant_menu_boards"},
                            {"name":"restaurant_menu_boards_tenant_active_idx"}])"));
  // Without the bundle's foreign keys a link is not checked against the catalog.
  EXPECT_EQ(create(R"({"productIds":["ghost"]})")["productIds"], Json::array({"ghost"}));

  // A schema statement the store refuses answers 500 on every route.
  run("DROP INDEX restaurant_menu_boards_tenant_active_idx");
  // Tables and indexes share one namespace in SQLite, so a table under this name makes creating
  // the index fail, even with IF NOT EXISTS.
  run("CREATE TABLE restaurant_menu_boards_tenant_active_idx (x)");
  // No board has the id 'a'. The answer is still 500 and not 404, because the schema step comes
  // before the lookup.
  for (const ApiResponse& answer :
       {list_menu_boards(state_, {}, {}), create_menu_board(state_, body("{}"), {}),
        get_menu_board(state_, {}, with_id("a")), delete_menu_board(state_, {}, with_id("a")),
        activate_menu_board(state_, {}, with_id("a"))}) {
    EXPECT_EQ(answer.status, 500u);
    Json error = json_of(answer);
    EXPECT_EQ(error["error"], "menu_board_schema_failed");
    // The message is SQLite's own, so only one word of it is matched.
    EXPECT_NE(error.value("message", "").find("already"), std::string::npos) << error.dump();
  }
}

}  // namespace
}  // namespace pos
