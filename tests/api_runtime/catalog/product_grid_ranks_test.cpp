// The grid's kept ranks against the list's own ORDER BY through every kind of change to the
// products and categories, the page picked from a search's row ids, and when the ranks are read
// again after a change.
#include "core/api_runtime/catalog/product_grid_ranks.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"

namespace pos {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The list's order over the tenant's active products, as the product list states it.
constexpr const char* kPlainOrder =
    "SELECT p.rowid AS rowid FROM products p LEFT JOIN categories c ON c.id = p.category_id "
    "WHERE p.tenant_id = 'local-tenant' AND p.is_active = 1 ORDER BY "
    "CASE WHEN p.category_id IS NULL THEN 1 ELSE 0 END ASC, COALESCE(c.sort_order, 2147483647) ASC, "
    "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END ASC, COALESCE(p.sort_order, 0) ASC, "
    "p.name ASC, p.id ASC";

// Gives each test a store with two tenants, helpers that change the catalog by plain SQL, and two
// ways to get the order: `plain_order` sorts in the store, `ranks` asks the code under test. The
// tests change the catalog and compare the two.
class ProductGridRanksTest : public testing_support::TenantStoreTest {
 protected:
  void SetUp() override {
    TenantStoreTest::SetUp();
    for (const char* tenant : {"local-tenant", "other"}) {
      run(std::string("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('") +
          tenant + "', 'T', 'retail', 0, 0)");
    }
    // Lets products name a category that does not exist and the location L1, which is not inserted
    // here, and lets a category be deleted while products still point to it.
    run("PRAGMA foreign_keys = OFF");
  }
  void add_category(const std::string& id, const std::string& name, int place, bool active) {
    run("INSERT INTO categories (id, tenant_id, name, sort_order, is_active, created_at, "
        "updated_at) VALUES ('" + id + "', 'local-tenant', '" + name + "', " +
        std::to_string(place) + ", " + (active ? "1" : "0") + ", 0, 0)");
  }
  // `category_sql` goes into the statement as it is, so it must be NULL or an id with its quotes.
  // The other texts are not escaped and must not contain a quote.
  void add_product(const std::string& id, const std::string& name, const std::string& category_sql,
                   int place, bool active, const std::string& tenant = "local-tenant") {
    run("INSERT INTO products (id, name, is_active, sort_order, category_id, tenant_id, location_id, "
        "price, created_at, updated_at) VALUES ('" + id + "', '" + name + "', " + (active ? "1" : "0") +
        ", " + std::to_string(place) + ", " + category_sql + ", '" + tenant + "', 'L1', 1, 0, 0)");
  }
  std::vector<int64_t> plain_order() {
    std::vector<int64_t> order;
    for (const Json& row : rows(kPlainOrder)) order.push_back(row["rowid"].get<int64_t>());
    return order;
  }
  // A null result has two sources: the read failed, which also fails the test here, or there are
  // no ranks to give at the moment, which some tests expect.
  std::shared_ptr<const GridRanks> ranks(const RanksClock& clock) {
    auto read = with_connection(scope_, [&](sqlite3* db) {
      return product_grid_ranks(db, "local-tenant", clock);
    });
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message);
    return read.ok() ? *read : nullptr;
  }
};

// A clock that moves on a millisecond at each reading (so a reading of the ranks costs one), and
// an hour at each `later`, so that the ranks are always read again after a change.
struct SteppedClock {
  // Shared so that every clock handed out reads and moves the same time, even from const methods
  // and after the struct is copied.
  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>();
  RanksClock clock() const {
    return [now = now] { return *now += milliseconds(1); };
  }
  RanksClock later() const {
    *now += std::chrono::hours(1);
    return clock();
  }
};

TEST_F(ProductGridRanksTest, RanksFollowEveryChangeOfTheOrder) {
  const char* names[] = {"Cola", "Bread", "Tea", "tea"};
  // A fixed seed, so that a failure comes back with the same catalog when the test is run again.
  std::mt19937 random(7);
  auto pick = [&](uint32_t n) { return static_cast<int>(random() % n); };
  for (int c = 0; c < 8; ++c) add_category("c" + std::to_string(c), names[pick(4)], pick(3), pick(4) != 0);
  for (int p = 0; p < 80; ++p) {
    int category = pick(10);  // 8: none, 9: a category that is gone
    std::string category_sql = category == 8   ? "NULL"
                               : category == 9 ? "'gone'"
                                               : "'c" + std::to_string(category) + "'";
    // The random number makes the order of ids differ from the order of insertion, and the running
    // number after it keeps ids unique. With four names and three places many products tie, so the
    // id often decides.
    add_product("p" + std::to_string(pick(100)) + "-" + std::to_string(p), names[pick(4)],
                category_sql, pick(3), pick(5) != 0);
  }
  // This product shares the category c1 but belongs to another tenant, so it must not appear in
  // the ranks.
  add_product("elsewhere", "Cola", "'c1'", 0, true, "other");
  SteppedClock clock;

  // The changes build on each other. Deleting c6 leaves its products pointing to nothing, and
  // inserting 'gone' gives a category to the products that named it all along, so products move
  // without being touched themselves.
  const char* changes[] = {
      "UPDATE products SET name = 'Aardvark' WHERE rowid = 5",
      "UPDATE products SET sort_order = -1 WHERE rowid = 9",
      "UPDATE products SET category_id = 'c3' WHERE rowid = 12",
      "UPDATE products SET category_id = NULL WHERE rowid = 13",
      "UPDATE products SET is_active = 0 WHERE rowid = 14",
      "UPDATE products SET is_active = 1",
      "UPDATE categories SET sort_order = 9 WHERE id = 'c2'",
      "UPDATE categories SET name = 'Zebra' WHERE id = 'c4'",
      "UPDATE categories SET is_active = 0 WHERE id = 'c5'",
      "DELETE FROM categories WHERE id = 'c6'",
      "INSERT INTO categories (id, tenant_id, name, sort_order, is_active, created_at, updated_at) "
      "VALUES ('gone', 'local-tenant', 'Again', 0, 1, 0, 0)",
      "DELETE FROM products WHERE rowid = 20",
      "INSERT INTO products (id, name, is_active, sort_order, category_id, tenant_id, location_id, "
      "price, created_at, updated_at) VALUES ('new', 'Cola', 1, 0, 'c1', 'local-tenant', 'L1', 1, 0, 0)",
  };
  std::shared_ptr<const GridRanks> read = ranks(clock.later());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ordered, plain_order());
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    run(change);
    // The hour added by `later` matters: soon after the last reading, a changed catalog gives null
    // instead of new ranks.
    read = ranks(clock.later());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->ordered, plain_order());
    for (size_t i = 0; i < read->ordered.size(); ++i) {
      // `place_of` is the inverse of `ordered`: indexed by row id, it gives the position in the
      // grid. If `ordered` starts with 10, then `place_of[10]` is 0.
      EXPECT_EQ(read->place_of[static_cast<size_t>(read->ordered[i])], i);
    }
  }
  // Unchanged, the same ranks are kept.
  EXPECT_EQ(ranks(clock.later()), read);
  // A change of another table keeps them too; sales and stock never read them again.
  run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
      "('L9', 'local-tenant', 's9', 'L', 0, 0)");
  // This compares the shared pointers, so it holds only if the very same object was kept, not an
  // equal one read anew.
  EXPECT_EQ(ranks(clock.later()), read);
}

TEST_F(ProductGridRanksTest, ReadAgainAfterAChangeOnlyOnceTenTimesTheirCostHasPassed) {
  add_category("c", "Drinks", 0, true);
  add_product("a", "Cola", "'c'", 0, true);
  SteppedClock stepped;
  // The plain clock is used instead of `later`, so between calls time passes only by the
  // milliseconds of its own readings.
  RanksClock clock = stepped.clock();
  std::shared_ptr<const GridRanks> first = ranks(clock);
  ASSERT_NE(first, nullptr);
  run("UPDATE products SET name = 'Apple' WHERE id = 'a'");
  add_product("b", "Bread", "'c'", 0, true);
  // Too soon after the last reading: none, and the caller sorts in the store.
  EXPECT_EQ(ranks(clock), nullptr);
  *stepped.now += milliseconds(10);
  // The first reading cost 1 ms by this clock, so the wait is 10 ms, which the jump above covers.
  // One new reading takes in both the rename and the added product.
  std::shared_ptr<const GridRanks> second = ranks(clock);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ordered, plain_order());
  EXPECT_EQ(second->ordered.size(), 2u);
}

TEST_F(ProductGridRanksTest, NoneForACatalogTheWalkCannotPlaceOrWithSparseRowIds) {
  add_category("c", "Drinks", 0, true);
  add_product("a", "Cola", "'c'", 0, true);
  // A fractional place is one the walk over the categories' places cannot order, so no ranks are
  // given.
  run("UPDATE categories SET sort_order = 1.5");
  SteppedClock clock;
  EXPECT_EQ(ranks(clock.later()), nullptr);
  // A whole number again, so that the null below can only come from the row id.
  run("UPDATE categories SET sort_order = 1");
  // `place_of` is indexed by row id, so this one product would need a table of more than 50
  // million entries for a catalog of two.
  run("INSERT INTO products (rowid, id, name, is_active, sort_order, category_id, tenant_id, "
      "location_id, price, created_at, updated_at) VALUES (50000000, 'far', 'Tea', 1, 0, 'c', "
      "'local-tenant', 'L1', 1, 0, 0)");
  EXPECT_EQ(ranks(clock.later()), nullptr);
}

// The ranks are filled in by hand, so the picking of a page is tested without a store or a clock.
TEST(RankedPage, PicksTheWindowOfTheMatchesInTheGridsOrder) {
  GridRanks ranks;
  ranks.ordered = {10, 3, 7, 1};
  // Eleven slots cover row ids 0 to 10, the highest in the grid. Those not in `ordered`, such as
  // 4, keep the mark for not in the grid.
  ranks.place_of.assign(11, GridRanks::kNotInGrid);
  for (size_t i = 0; i < ranks.ordered.size(); ++i) ranks.place_of[ranks.ordered[i]] = static_cast<uint32_t>(i);
  // Matches not in the grid (inactive, another tenant's, past the table, negative) are left out.
  const std::vector<int64_t> matches = {1, 7, 99, -5, 4, 3};
  // Of the matches, 3, 7 and 1 are in the grid, at places 1, 2 and 3. A page of 2 from offset 1
  // therefore skips 3 and gives 7 and 1.
  const int64_t most = std::numeric_limits<int64_t>::max();
  // The cases with `most` would overflow if page size and offset were simply added. An offset at
  // or past the end, a negative one and a page size of 0 give an empty page.
  struct Case {
    int64_t page_size, offset;
    std::vector<int64_t> page;
  } cases[] = {
      {2, 0, {3, 7}}, {2, 1, {7, 1}}, {10, 0, {3, 7, 1}}, {1, 2, {1}},  {1, 3, {}},
      {0, 0, {}},     {most, 1, {7, 1}}, {2, most, {}},   {2, -1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranked_page(ranks, matches, c.page_size, c.offset), c.page)
        << c.page_size << " from " << c.offset;
  }
  EXPECT_TRUE(ranked_page(ranks, {}, 5, 0).empty());
}

}  // namespace
}  // namespace pos
