// Products through the till's API: create with its stock level, read, look up, change, delete.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

using ProductsTest = testing_support::CatalogTillTest;

// Creates products with full, odd and minimal bodies and checks the answer against the stored
// rows. The expected sort orders depend on how many products were created before at the same
// location, so a product added in between shifts them.
TEST_F(ProductsTest, CreateAnswersTheRecordAndLaysItsStockLevel) {
  // The price is sent as text and has to come back as a number.
  Json cola = create({{"name", "Cola"}, {"price", "12.5"}, {"initialStock", 7}, {"barcode", "8964000"}});
  std::string id = cola["id"];
  EXPECT_EQ(cola["productId"], id);
  EXPECT_EQ(cola["price"], 12.5);
  // Without a SKU in the body, one is made from the first eight characters of the new id.
  EXPECT_EQ(cola["sku"], "SKU-" + id.substr(0, 8));
  EXPECT_EQ(cola["pctCode"], "00000000");
  // The JSON library compares 0 and 0.0 as equal, so the type is checked separately from the
  // value.
  EXPECT_TRUE(cola["sortOrder"].is_number_float());
  EXPECT_EQ(cola["sortOrder"], 0.0);
  EXPECT_TRUE(cola["categoryName"].is_null());
  EXPECT_EQ(cola["tenantId"], till_->tenant_id());
  EXPECT_EQ(cola["locationId"], location_);
  EXPECT_EQ(cola["costPrice"], 0.0);
  EXPECT_EQ(cola["initialStock"], 7);

  // The stock level is a row of its own, written by the same request.
  Json level = rows("SELECT id, quantity, reorder_point FROM inventory_levels WHERE product_id = ?1", {id});
  ASSERT_EQ(level.size(), 1u);
  // The level's id is built from the location and the product, so one pair always leads to the
  // same id.
  EXPECT_EQ(level[0]["id"], location_ + ":" + id);
  EXPECT_EQ(level[0]["quantity"], 7);
  EXPECT_EQ(level[0]["reorderPoint"], 0);

  // Coercions of the body, and the next place in the location.
  testing_support::TestResponse bread = send("POST", "/api/products?locationId=" + location_,
                                  R"({"name":"  Bread ","sku":" B-1 ","price":5,"costPrice":"abc",)"
                                  R"("initialStock":"x","reorderPoint":3,"pctCode":" ","brand":"Own"})");
  ASSERT_EQ(bread.status, 201u) << bread.body;
  // Looks at the raw text, because once parsed 5 and 5.0 compare equal and an integer in the
  // answer would go unnoticed.
  EXPECT_NE(bread.body.find(R"("price":5.0)"), std::string::npos) << bread.body;
  EXPECT_NE(bread.body.find(R"("sortOrder":1.0)"), std::string::npos) << bread.body;
  Json bread_record = json_of(bread);
  // Name and SKU are trimmed. Text that is no number counts as 0 for the cost price and for the
  // stock, and a blank pctCode gets the same default as a missing one.
  EXPECT_EQ(bread_record["name"], "Bread");
  EXPECT_EQ(bread_record["sku"], "B-1");
  EXPECT_EQ(bread_record["costPrice"], 0.0);
  EXPECT_EQ(bread_record["pctCode"], "00000000");
  EXPECT_TRUE(bread_record["barcode"].is_null());
  // The join also proves that the product has a level; without one it would return no row.
  Json bread_row = rows("SELECT p.brand, il.quantity, il.reorder_point FROM products p JOIN "
                        "inventory_levels il ON il.product_id = p.id WHERE p.id = ?1",
                        {bread_record["id"].get<std::string>()});
  ASSERT_EQ(bread_row.size(), 1u);
  EXPECT_EQ(bread_row[0]["brand"], "Own");
  EXPECT_EQ(bread_row[0]["quantity"], 0);
  EXPECT_EQ(bread_row[0]["reorderPoint"], 3);

  std::string second = add_location("loc-second");
  // Each location counts its own places: Tea is the first at the second location, and Milk, after
  // Cola (0) and Bread (1), is the third at the till's.
  EXPECT_EQ(create({{"name", "Tea"}}, second)["sortOrder"], 0.0);
  EXPECT_EQ(create({{"name", "Milk"}})["sortOrder"], 2.0);

  add_category("cat-drinks", "Drinks", 0, true);
  Json juice = create({{"name", "Juice"}, {"categoryId", "cat-drinks"}});
  // The answer carries the category's name although the body gave only its id.
  EXPECT_EQ(juice["categoryName"], "Drinks");
  EXPECT_EQ(juice["categoryId"], "cat-drinks");
}

// Each request fails at a different point, and the tables are counted once at the end. A row left
// by any of them would therefore show, and no successful creation may be added in between.
TEST_F(ProductsTest, RefusedCreationsLeaveNothingBehind) {
  // An unknown location is refused by the store's foreign key and answered as the caller's
  // mistake, with the store's message.
  testing_support::TestResponse nowhere = send("POST", "/api/products?locationId=no-such-location",
                                    R"({"name":"Cola","initialStock":7})");
  EXPECT_EQ(nowhere.status, 400u) << nowhere.body;
  EXPECT_EQ(json_of(nowhere)["error"], "product_create_failed");
  EXPECT_NE(json_of(nowhere)["message"].get<std::string>().find("FOREIGN KEY"), std::string::npos);

  testing_support::TestResponse no_category = send("POST", "/api/products?locationId=" + location_,
                                        R"({"name":"Cola","categoryId":"no-such-category"})");
  EXPECT_EQ(no_category.status, 400u) << no_category.body;
  EXPECT_EQ(json_of(no_category)["error"], "product_create_failed");

  // Broken JSON gets its own code, unlike the refusals of the store above.
  testing_support::TestResponse not_json = send("POST", "/api/products?locationId=" + location_, "{name:");
  EXPECT_EQ(not_json.status, 400u);
  EXPECT_EQ(json_of(not_json)["error"], "invalid_json");

  // The level is written after the product; when the store refuses it, the product goes again.
  run("CREATE TRIGGER refuse_levels BEFORE INSERT ON inventory_levels BEGIN "
      "SELECT RAISE(ABORT, 'stock levels are closed'); END");
  // The body is valid this time and the store itself fails, so the answer is a 500 and not a 400,
  // with the trigger's text as the message.
  testing_support::TestResponse no_level = send("POST", "/api/products?locationId=" + location_, R"({"name":"Cola"})");
  EXPECT_EQ(no_level.status, 500u) << no_level.body;
  EXPECT_EQ(json_of(no_level)["error"], "product_create_failed");
  EXPECT_EQ(json_of(no_level)["message"], "stock levels are closed");
  run("DROP TRIGGER refuse_levels");

  // Both tables are counted, because a product without its level would be as wrong as a level
  // without its product.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM products")[0]["n"], 0);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM inventory_levels")[0]["n"], 0);
}

TEST_F(ProductsTest, ReadsAndLookUpsFindEveryStoredProduct) {
  Json cola = create({{"name", "Cola"}, {"barcode", "8964000"}, {"price", 12.5}});
  Json abc = create({{"name", "Letters"}, {"sku", "ABC"}});
  // Switched off directly in the table, so that the reads below meet an inactive product.
  run("UPDATE products SET is_active = 0 WHERE id = ?1", {abc["id"].get<std::string>()});

  testing_support::TestResponse read = send("GET", "/api/products/" + cola["id"].get<std::string>());
  ASSERT_EQ(read.status, 200u);
  EXPECT_EQ(json_of(read)["name"], "Cola");
  EXPECT_EQ(json_of(read)["price"], 12.5);

  testing_support::TestResponse by_barcode = send("GET", "/api/products/barcode/8964000");
  ASSERT_EQ(by_barcode.status, 200u);
  EXPECT_EQ(json_of(by_barcode)["id"], cola["id"]);
  // Inactive products are found by id and by code; the code matches exactly.
  EXPECT_EQ(send("GET", "/api/products/" + abc["id"].get<std::string>()).status, 200u);
  EXPECT_EQ(json_of(send("GET", "/api/products/sku/ABC"))["name"], "Letters");

  // A different case, a trailing blank and the beginning of a barcode all miss, because the codes
  // are compared whole. A GET of reorder is taken as a product id that does not exist.
  for (const char* missing : {"/api/products/sku/abc", "/api/products/sku/ABC%20",
                              "/api/products/barcode/8964", "/api/products/no-such-id",
                              "/api/products/reorder"}) {
    testing_support::TestResponse answer = send("GET", missing);
    EXPECT_EQ(answer.status, 404u) << missing;
    EXPECT_TRUE(answer.body.empty()) << missing << ": " << answer.body;
  }
  // The display-order route is still answered before the product route.
  testing_support::TestResponse reorder = send("PUT", "/api/products/reorder", "{}");
  EXPECT_EQ(reorder.status, 400u) << reorder.body;
  // The missing location is the reorder route's complaint; taken as a product id, reorder would
  // have been answered with an empty 404.
  EXPECT_EQ(json_of(reorder)["error"], "location_id_required");
}

// A store may hold another tenant's catalog (synced rows). The look-ups answer only the till's own
// tenant, also where the other tenant's row holds the same code and came first.
TEST_F(ProductsTest, LookUpsAnswerOnlyTheTillsTenant) {
  // The rows below refer to a location, L1, that this test does not create, so the key checks are
  // lifted for the inserts and restored before the till makes its own rows.
  run("PRAGMA foreign_keys = OFF");
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('other', 'O', "
      "'retail', 0, 0)");
  // The first row shares its SKU and barcode with the till's product, which is created afterwards;
  // the second has codes that only the other tenant holds.
  for (const auto& [id, sku, barcode] : {std::tuple{"else-shared", "COLA-1", "8964000"},
                                         std::tuple{"else-only", "ELSE-1", "7770001"}}) {
    run("INSERT INTO products (id, tenant_id, location_id, name, sku, barcode, price, created_at, "
        "updated_at) VALUES (?1, 'other', 'L1', 'Elsewhere', ?2, ?3, 1, 0, 0)",
        {id, sku, barcode});
    run("INSERT INTO product_variants (id, tenant_id, product_id, name, barcode, created_at) "
        "VALUES (?1, 'other', ?1, 'Elsewhere', ?2, 0)",
        {std::string("variant-") + id, std::string("V-") + barcode});
  }
  run("PRAGMA foreign_keys = ON");
  // Created last on purpose: a look-up that took the first row with a matching code would answer
  // the other tenant's.
  std::string own = create({{"name", "Cola"}, {"sku", "COLA-1"}, {"barcode", "8964000"}})["id"];
  testing_support::TestResponse variant =
      send("POST", "/api/products/" + own + "/variants", R"({"name":"Can","barcode":"V-8964000"})");
  ASSERT_EQ(variant.status, 201u) << variant.body;
  std::string own_variant = json_of(variant)["id"];

  // Every shared code must lead to the till's own row, and each code held only by the other tenant
  // must look as if it did not exist.
  struct Case {
    std::string target;
    std::string id;  // the row answered; empty for an empty 404
  } cases[] = {
      {"/api/products/barcode/8964000", own},
      {"/api/products/sku/COLA-1", own},
      {"/api/variants/barcode/V-8964000", own_variant},
      {"/api/products/barcode/7770001", ""},
      {"/api/products/sku/ELSE-1", ""},
      {"/api/variants/barcode/V-7770001", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    testing_support::TestResponse answer = send("GET", c.target);
    // A foreign row is answered like a missing one, an empty 404, so nothing reveals that it is
    // stored.
    if (c.id.empty()) {
      EXPECT_EQ(answer.status, 404u) << answer.body;
      EXPECT_TRUE(answer.body.empty()) << answer.body;
    } else {
      ASSERT_EQ(answer.status, 200u) << answer.body;
      EXPECT_EQ(json_of(answer)["id"], c.id);
      EXPECT_EQ(json_of(answer)["tenantId"], till_->tenant_id());
    }
  }
}

// Changes one product step by step, each time comparing the answer with the stored row. Later
// steps rely on earlier ones: the rename to Pepsi feeds the searches, and switching the product
// off must come after the search that finds it.
TEST_F(ProductsTest, UpdateMergesTheBodyOverTheStoredRow) {
  add_category("cat-drinks", "Drinks", 0, true);
  add_category("cat-gone", "Gone", 1, true);
  Json cola = create({{"name", "Cola"}, {"price", 12.5}, {"categoryId", "cat-drinks"}, {"barcode", "8964000"}});
  std::string id = cola["id"];
  std::string target = "/api/products/" + id;
  // The whole row, so that the comparison below also covers columns this test never names.
  Json before = rows("SELECT * FROM products WHERE id = ?1", {id})[0];

  // Only the price (and the change time) moves; the stored category's current name is answered.
  run("UPDATE categories SET name = 'Cold Drinks' WHERE id = 'cat-drinks'");
  testing_support::TestResponse priced = send("PUT", target, R"({"price":9})");
  ASSERT_EQ(priced.status, 200u) << priced.body;
  // The category was renamed after the product was created, so this name can only come from
  // reading the category again.
  EXPECT_EQ(json_of(priced)["categoryName"], "Cold Drinks");
  EXPECT_EQ(json_of(priced)["productId"], id);
  Json after = rows("SELECT * FROM products WHERE id = ?1", {id})[0];
  // Every column of the old row must be unchanged except the two that the request may move. The
  // change time is skipped without asserting that it differs.
  for (auto& [key, value] : before.items()) {
    if (key == "price" || key == "updatedAt") continue;
    EXPECT_EQ(after[key], value) << key;
  }
  EXPECT_EQ(after["price"], 9);

  // The owner and the creation time stay as stored, whatever the body says.
  testing_support::TestResponse moved = send("PUT", target, R"({"tenantId":"other","createdAt":1,"id":"x"})");
  ASSERT_EQ(moved.status, 200u) << moved.body;
  // Looks the row up by its old id, which would find nothing if the id in the body had been taken
  // over.
  Json kept = rows("SELECT id, tenant_id, created_at FROM products WHERE id = ?1", {id});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["tenantId"], till_->tenant_id());
  EXPECT_EQ(kept[0]["createdAt"], before["createdAt"]);
  EXPECT_EQ(json_of(moved)["tenantId"], till_->tenant_id());

  // Each of these leaves the product without a category.
  run("DELETE FROM categories WHERE id = 'cat-gone'");
  // An empty text, a null, a deleted category and a number all clear the category. This differs
  // from creating, where an unknown category is refused with a 400.
  for (const char* body : {R"({"categoryId":""})", R"({"categoryId":null})",
                           R"({"categoryId":"cat-gone"})", R"({"categoryId":7})"}) {
    // Puts the category back before each body; otherwise the first one would clear it and the
    // remaining three would pass without doing anything.
    run("UPDATE products SET category_id = 'cat-drinks' WHERE id = ?1", {id});
    testing_support::TestResponse answer = send("PUT", target, body);
    ASSERT_EQ(answer.status, 200u) << body << ": " << answer.body;
    EXPECT_TRUE(json_of(answer)["categoryId"].is_null()) << body;
    EXPECT_TRUE(json_of(answer)["categoryName"].is_null()) << body;
    // The stored row is checked too, since the answer alone could show null while the column kept
    // its old value.
    EXPECT_TRUE(rows("SELECT category_id FROM products WHERE id = ?1", {id})[0]["categoryId"].is_null())
        << body;
  }

  // A new name reaches the search index.
  ASSERT_EQ(send("PUT", target, R"({"name":"Pepsi"})").status, 200u);
  // Asks the grid route, so a hit needs both an entry in the search index and an active product.
  auto search = [&](const std::string& text) {
    return json_of(send("GET", "/api/products?locationId=" + location_ + "&skipTotal=1&search=" + text))["items"];
  };
  EXPECT_EQ(names_of(search("peps")), std::vector<std::string>{"Pepsi"});
  // The old name has to leave the index as well, or the product would still be found as Cola.
  EXPECT_TRUE(search("col").empty());

  // Other columns stay changeable; the store still refuses what breaks its keys.
  testing_support::TestResponse inactive = send("PUT", target, R"({"isActive":0,"sortOrder":4})");
  ASSERT_EQ(inactive.status, 200u);
  // The name still matches; being inactive is what removes the product from the results.
  EXPECT_TRUE(search("peps").empty());
  // Unlike an unknown category, an unknown location is not cleared but refused.
  testing_support::TestResponse nowhere = send("PUT", target, R"({"locationId":"no-such-location"})");
  EXPECT_EQ(nowhere.status, 400u) << nowhere.body;
  EXPECT_EQ(json_of(nowhere)["error"], "product_update_failed");

  // A missing product is a 404 whether or not the body holds a change, so an empty body is no
  // shortcut to success.
  for (const char* body : {"{}", R"({"price":1})"}) {
    testing_support::TestResponse unknown = send("PUT", "/api/products/no-such-id", body);
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_TRUE(unknown.body.empty());
  }
  EXPECT_EQ(json_of(send("PUT", target, "[1,"))["error"], "invalid_json");
}

// Starts with a product that has a stock level and an index entry, so each count afterwards proves
// a removal. The deletes at the end show that repeating one, or naming an id that never existed,
// is answered in the same way.
TEST_F(ProductsTest, DeleteTakesTheLevelAndTheSearchEntryWithIt) {
  Json cola = create({{"name", "Cola"}, {"initialStock", 3}});
  std::string id = cola["id"];
  testing_support::TestResponse deleted = send("DELETE", "/api/products/" + id);
  EXPECT_EQ(deleted.status, 204u);
  EXPECT_TRUE(deleted.body.empty());
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM products")[0]["n"], 0);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM inventory_levels")[0]["n"], 0);
  // Asks the index table itself: a leftover entry would not show in the product count, and a
  // search through the grid could hide it.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM product_search WHERE product_search MATCH 'cola'")[0]["n"], 0);
  EXPECT_EQ(send("GET", "/api/products/" + id).status, 404u);
  // The 404 above proved the product gone, yet deleting it again still succeeds.
  EXPECT_EQ(send("DELETE", "/api/products/" + id).status, 204u);
  EXPECT_EQ(send("DELETE", "/api/products/never-was").status, 204u);
}

}  // namespace
}  // namespace pos

namespace pos {
namespace {

using ProductBatchTest = testing_support::CatalogTillTest;

// One accepted batch comes first and its two products stay in the table. The refused batches then
// run against that state, so the final counts show both that the good batch was kept and that
// nothing was added to it.
TEST_F(ProductBatchTest, ABatchMakesEveryProductWithItsLevelInOrderOrNone) {
  add_category("cat-mains", "Mains", 0, true);
  Json made = json_of(send("POST", "/api/products/batch?locationId=" + location_,
                           R"({"products":[{"name":"Karahi","sku":"M-1","price":"1200","categoryId":"cat-mains"},)"
                           R"({"name":"Naan","price":60,"initialStock":4}]})"));
  // The status is not checked here; a refused batch has no products field, so this stops the test
  // and prints the answer.
  ASSERT_TRUE(made.contains("products")) << made.dump();
  ASSERT_EQ(made["products"].size(), 2u);
  EXPECT_EQ(made["products"][0]["name"], "Karahi");
  EXPECT_EQ(made["products"][0]["price"], 1200.0);
  EXPECT_EQ(made["products"][0]["categoryName"], "Mains");
  // Places are given out within the batch in the order of the body, so the second product already
  // sees the first one's place.
  EXPECT_EQ(made["products"][0]["sortOrder"], 0.0);
  EXPECT_EQ(made["products"][1]["sortOrder"], 1.0);
  // Sorted by place, so index 1 is the Naan with its 4 pieces; the join drops a product that has
  // no level.
  Json levels = rows("SELECT p.name, il.quantity FROM products p JOIN inventory_levels il ON il.product_id = p.id "
                     "ORDER BY p.sort_order",
                     {});
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[1]["name"], "Naan");
  EXPECT_EQ(levels[1]["quantity"], 4);

  // A body the till refuses, or one product the store refuses: nothing of the batch is kept.
  struct Case {
    std::string body;
    // Left empty where only the status is checked.
    std::string code;
  };
  // The list must be a non-empty array made up of objects: an empty list, an object in its place,
  // a 3 among the products and a bare array share one code. In the last case Tea is valid and
  // comes first, but Soup's unknown category fails in the store, so Tea has to be undone with it.
  const Case refused[] = {
      {R"({"products":[]})", "invalid_products"},
      {R"({"products":{}})", "invalid_products"},
      {R"({"products":[{"name":"Tea"},3]})", "invalid_products"},
      {R"([])", "invalid_products"},
      {R"({"products":[{"name":"Tea","price":"NaN"}]})", ""},
      {R"({"products":[{"name":"Tea"},{"name":"Soup","categoryId":"no-such-category"}]})", "product_create_failed"},
  };
  for (const Case& c : refused) {
    testing_support::TestResponse answer = send("POST", "/api/products/batch?locationId=" + location_, c.body);
    EXPECT_EQ(answer.status, 400u) << c.body << " " << answer.body;
    if (!c.code.empty()) {
      EXPECT_EQ(json_of(answer)["error"], c.code) << c.body;
    }
  }
  // Still Karahi and Naan with their two levels; a batch saved product by product would have left
  // Tea as a third.
  EXPECT_EQ(rows("SELECT id FROM products", {}).size(), 2u);
  EXPECT_EQ(rows("SELECT id FROM inventory_levels", {}).size(), 2u);
}

}  // namespace
}  // namespace pos
