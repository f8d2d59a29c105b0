// The product grid through the till's API: search, category filter, order, stock at a location
// and paging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

using Names = std::vector<std::string>;

// Wraps the grid route for the tests below. Products are made through the API, or in bulk by SQL,
// and read back as parsed JSON or as bare names. What create, send, run and location_ provide
// comes from the base fixture.
class ProductListTest : public testing_support::CatalogTillTest {
 protected:
  // The query is appended after the location, so it is either empty or starts with an ampersand.
  // The status check is not fatal: a refused request is reported with its body and the answer is
  // still parsed.
  Json list(const std::string& query) {
    testing_support::TestResponse answer = send("GET", "/api/products?locationId=" + location_ + query);
    EXPECT_EQ(answer.status, 200u) << query << ": " << answer.body;
    return json_of(answer);
  }
  // Keeps the names in answer order, so comparing with a Names list checks the order as well as
  // the matches.
  Names listed(const std::string& query) { return names_of(list(query)["items"]); }

  // `count` active products named "Bulk 001"... at the till's location, written straight to the
  // table (the search triggers index them like any other row).
  void seed_bulk(int first, int count) {
    // Counts from first to first + count - 1: seed_bulk(138, 1063) ends at 138 + 1063 - 1 = 1200.
    // The bounds are passed as strings, and the CAST keeps i a number; SQLite ranks text above
    // integers, so a text i would fail the comparison and stop the recursion after one row. The
    // start row comes before that test, so a count of 0 would still insert one product. The shared
    // sort_order of 5 leaves the place undecided between these rows.
    run("WITH RECURSIVE n(i) AS (SELECT CAST(?3 AS INTEGER) UNION ALL SELECT i + 1 FROM n WHERE i < ?3 + ?4 - 1) "
        "INSERT INTO products (id, tenant_id, location_id, name, price, sort_order, created_at, "
        "updated_at) SELECT printf('bulk-%03d', i), ?1, ?2, printf('Bulk %03d', i), 1, 5, 0, 0 "
        "FROM n",
        {till_->tenant_id(), location_, std::to_string(first), std::to_string(count)});
  }
};

TEST_F(ProductListTest, SearchAndCategoryFilters) {
  add_category("cat-drinks", "Drinks", 0, true);
  create({{"name", "Cola"}, {"price", "12.5"}, {"initialStock", 7}, {"barcode", "8964000"}});
  // The words "Choc Bar" do not contain "cb"; only the SKU does, which is what the search for cb
  // below relies on.
  create({{"name", "Choc Bar"}, {"sku", "CB-1"}, {"categoryId", "cat-drinks"}});
  create({{"name", "Choc Cake"}});
  // The quote inside the SKU lets a case below search for a character that has a meaning of its
  // own in full-text query syntax.
  create({{"name", "Energy Bar"}, {"sku", "12\"x"}});

  Json page = list("&search=col&skipTotal=1");
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["pageSize"], 100);
  // With skipTotal the total is still exact here, because the one match does not fill the page of
  // 100.
  EXPECT_EQ(page["total"], 1);
  ASSERT_EQ(page["items"].size(), 1u);
  const Json& cola = page["items"][0];
  EXPECT_EQ(cola["name"], "Cola");
  EXPECT_EQ(cola["quantity"], 7);
  EXPECT_EQ(cola["stockQuantity"], 7);
  EXPECT_EQ(cola["reorderPoint"], 0);
  EXPECT_EQ(cola["locationId"], location_);
  EXPECT_EQ(cola["productId"], cola["id"]);
  EXPECT_TRUE(cola["categoryName"].is_null());

  // The names are the whole expected answer in grid order, not just a subset that has to appear.
  struct Case {
    const char* query;
    Names names;
  } cases[] = {
      {"&search=8964", {"Cola"}},
      {"&search=CHOC", {"Choc Bar", "Choc Cake"}},
      {"&search=choc%20%20bar", {"Choc Bar"}},
      {"&search=bar%20choc", {"Choc Bar"}},
      {"&search=cb", {"Choc Bar"}},
      {"&search=12%22", {"Energy Bar"}},
      {"&search=%22", {}},
      {"&search=AND", {}},
      {"&search=%20%20", {"Choc Bar", "Cola", "Choc Cake", "Energy Bar"}},
      {"&categoryId=", {"Choc Bar", "Cola", "Choc Cake", "Energy Bar"}},
      {"&categoryId=cat-drinks", {"Choc Bar"}},
      {"&categoryId=cat-drinks&search=cake", {}},
      {"&categoryId=no-such-category", {}},
  };
  // The cases show that a barcode matches by its beginning, case and word order do not matter, and
  // AND is looked for as a word instead of acting as an operator. A lone quote finds nothing,
  // while a blank search or an empty categoryId filters nothing. In those full lists Choc Bar
  // comes first because it alone has a category; the others follow in the order they were created.
  for (const Case& c : cases) EXPECT_EQ(listed(c.query), c.names) << c.query;

  // The total counts what the filters leave, not the catalog: 0 for an unknown category, 2 for
  // choc, 4 without a filter.
  EXPECT_EQ(list("&categoryId=no-such-category")["total"], 0);
  EXPECT_EQ(list("&search=choc")["total"], 2);
  EXPECT_EQ(list("")["total"], 4);

  // These go through send, since list would add a location and expect 200. An absent, an empty and
  // a blank location are refused alike.
  for (const char* query : {"", "?locationId=", "?locationId=%20"}) {
    testing_support::TestResponse refused = send("GET", std::string("/api/products") + query);
    EXPECT_EQ(refused.status, 400u) << query;
    EXPECT_EQ(json_of(refused)["error"], "location_id_required");
    EXPECT_EQ(json_of(refused)["message"], "locationId is required");
  }
}

TEST_F(ProductListTest, OrderStockAndActiveFlag) {
  add_category("cat-cold", "Cold", 0, true);
  add_category("cat-bakery", "Bakery", 1, true);
  // The false marks this category inactive; its product is still expected in the grid, but without
  // a category name.
  add_category("cat-archive", "Archive", 2, false);
  std::string second = add_location("loc-second");
  create({{"name", "Alpha"}});
  create({{"name", "Old Stock"}, {"categoryId", "cat-archive"}});
  create({{"name", "Rolls"}, {"categoryId", "cat-bakery"}});
  create({{"name", "Buns"}, {"categoryId", "cat-bakery"}, {"initialStock", 4}, {"reorderPoint", 2}});
  // Created at the second location, so its 9 pieces must not show up as stock at the till's own
  // location.
  Json far = create({{"name", "Water"}, {"categoryId", "cat-cold"}, {"initialStock", 9}}, second);
  Json hidden = create({{"name", "Hidden"}, {"barcode", "777"}, {"categoryId", "cat-cold"}});
  run("UPDATE products SET is_active = 0 WHERE id = ?1", {hidden["id"].get<std::string>()});
  // Within a category the product's own place decides before its name.
  run("UPDATE products SET sort_order = 9 WHERE name = 'Buns'");

  Json items = list("")["items"];
  // Categories come in their own order: Cold (0), Bakery (1), Archive (2), then Alpha, which has
  // none. The inactive Archive still places its product ahead of Alpha. In Bakery, Rolls keeps
  // place 2 and so precedes Buns at 9, although Buns is first by name. Hidden is left out as
  // inactive.
  EXPECT_EQ(names_of(items), (Names{"Water", "Rolls", "Buns", "Old Stock", "Alpha"}));
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(items.size(), 5u);
  // A product of another location lists here without stock at this location.
  EXPECT_EQ(items[0]["quantity"], 0);
  EXPECT_EQ(items[0]["stockQuantity"], 0);
  EXPECT_EQ(items[0]["reorderPoint"], 0);
  EXPECT_EQ(items[0]["categoryName"], "Cold");
  // The row carries the location that was asked for, not the one where Water was created.
  EXPECT_EQ(items[0]["locationId"], location_);
  EXPECT_EQ(items[2]["quantity"], 4);
  EXPECT_EQ(items[2]["reorderPoint"], 2);
  EXPECT_EQ(items[2]["categoryName"], "Bakery");
  // An inactive category loses its name in the answer, while the product keeps the category's id.
  EXPECT_TRUE(items[3]["categoryName"].is_null());
  EXPECT_EQ(items[3]["categoryId"], "cat-archive");

  // The same product asked for at its own location shows its real stock; this route answers a
  // plain array with no items wrapper.
  Json there = json_of(send("GET", "/api/products/location/" + second + "?search=water"));
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0]["quantity"], 9);
  EXPECT_EQ(there[0]["locationId"], second);
  EXPECT_EQ(there[0]["id"], far["id"]);

  // An inactive product disappears from the search, yet a barcode look-up still answers it.
  EXPECT_TRUE(listed("&search=hidden").empty());
  EXPECT_EQ(send("GET", "/api/products/barcode/777").status, 200u);
}

TEST_F(ProductListTest, PagingClampsAndTotals) {
  seed_bulk(1, 137);
  // A page large enough for the whole catalog, kept as the reference order for the smaller pages
  // below.
  Json full = list("&pageSize=1000");
  ASSERT_EQ(full["items"].size(), 137u);
  EXPECT_EQ(full["total"], 137);

  // The second hundred holds rows 101 to 137, so 37 remain. The value TRUE shows that the flag is
  // read without regard to case, and the total stays exact because the list ends inside this page.
  Json page_two = list("&page=2&pageSize=100&skipTotal=TRUE");
  EXPECT_EQ(page_two["items"].size(), 37u);
  EXPECT_EQ(page_two["total"], 137);

  Json third = list("&page=3&pageSize=10");
  ASSERT_EQ(third["items"].size(), 10u);
  // Page 3 of 10 skips (3 - 1) * 10 = 20 rows, so it opens with index 20 of the full list.
  EXPECT_EQ(third["items"][0]["name"], full["items"][20]["name"]);
  EXPECT_EQ(third["page"], 3);
  EXPECT_EQ(third["total"], 137);

  struct Case {
    const char* query;
    size_t rows;
    // Wide enough for the largest page asked below, which does not fit in 32 bits.
    uint64_t page;
    int page_size;
  } cases[] = {
      {"&pageSize=0", 1, 1, 1},
      {"&pageSize=-5", 1, 1, 100},
      {"&pageSize=abc", 100, 1, 100},
      {"&page=0", 100, 0, 100},
      {"&page=-2", 100, 1, 100},
      {"&page=99999999999999999", 0, 99999999999999999ull, 100},
  };
  // A page size of 0 is raised to 1 and one that is no number falls back to 100. Page -2 becomes
  // 1, while page 0 is answered as 0. The huge page comes back unchanged with no rows: its offset,
  // about 9.99e18, is beyond a signed 64-bit integer, so this also covers the overflow.
  for (const Case& c : cases) {
    Json page = list(c.query);
    EXPECT_EQ(page["items"].size(), c.rows) << c.query;
    EXPECT_EQ(page["page"], c.page) << c.query;
    EXPECT_EQ(page["pageSize"], c.page_size) << c.query;
  }
  // Page 0 reads the same rows as the first page, though it reports itself as 0.
  EXPECT_EQ(list("&page=0")["items"][0]["name"], full["items"][0]["name"]);

  // Continues the numbering after 137, which makes 1,200 products in all.
  seed_bulk(138, 1063);
  Json most = list("&pageSize=5000&skipTotal=1");
  EXPECT_EQ(most["items"].size(), 1000u);
  EXPECT_EQ(most["pageSize"], 1000);
  // With skipTotal the count stops one past the end of the page: 1000 + 1 = 1001 says only that
  // more follows. Page 2 of 100 gives 2 * 100 + 1 = 201 in the same way, and without the flag the
  // full 1200 is counted.
  EXPECT_EQ(most["total"], 1001);
  EXPECT_EQ(list("&page=2&pageSize=100&skipTotal=true")["total"], 201);
  EXPECT_EQ(list("&page=2&pageSize=100")["total"], 1200);
}

TEST_F(ProductListTest, LocationRoutesAnswerTheBareList) {
  create({{"name", "Cola"}, {"initialStock", 7}});
  create({{"name", "Choc Bar"}});
  create({{"name", "Choc Cake"}});
  for (const char* route : {"/api/products/location/", "/api/inventory/location/"}) {
    std::string base = route + location_;
    // The location in the path wins over the one in the query; the locationId check below would
    // fail if "elsewhere" were used.
    Json all = json_of(send("GET", base + "?skipTotal=1&locationId=elsewhere"));
    ASSERT_TRUE(all.is_array()) << base;
    EXPECT_EQ(names_of(all), (Names{"Cola", "Choc Bar", "Choc Cake"})) << base;
    EXPECT_EQ(all[0]["quantity"], 7);
    EXPECT_EQ(all[0]["locationId"], location_);
    // Search and paging work on these routes too: choc matches two products, and page 2 of size 1
    // holds the second.
    EXPECT_EQ(names_of(json_of(send("GET", base + "?search=choc&page=2&pageSize=1"))),
              Names{"Choc Cake"});
    EXPECT_EQ(names_of(json_of(send("GET", base + "?categoryId=none"))), Names{});
  }
}

}  // namespace
}  // namespace pos
