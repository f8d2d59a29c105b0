// What variant, component and category writes share: the cached "catalog" document is dropped
// after each change and kept after a refusal, and only a user holding inventory.manage changes
// the catalog's structure.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/catalog/categories.h"
#include "core/api_runtime/catalog/product_variants.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/catalog_till_fixture.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// The handlers are called directly, so the fixed method and path choose no route here; the cases
// differ in the body and in the path arguments.
ApiRequest request_with(std::string body) {
  return ApiRequest{"POST", "/", {}, std::move(body)};
}

// The names are string_views, so they must outlive the returned arguments. The callers pass
// literals, which do.
RouteArgs path_args(std::vector<std::pair<std::string_view, std::string>> params) {
  RouteArgs args;
  args.params = std::move(params);
  return args;
}

// The names of a collection in the "catalog" document as it is read now (cached or rebuilt).
std::vector<std::string> document_names(const std::filesystem::path& scope,
                                        const std::string& collection) {
  // A function that returns a value cannot use ASSERT, so a failed read is recorded with EXPECT
  // and the early return hands back an empty list.
  Result<std::optional<Json>> document = read_document(scope, "catalog");
  EXPECT_TRUE(document.ok() && document->has_value());
  std::vector<std::string> names;
  if (!document.ok() || !document->has_value()) return names;
  for (const Json& row : (**document).value(collection, Json::array())) {
    // A row without a name is listed under its id, and under an empty string if it has neither, so
    // each row still counts towards the size of the list.
    names.push_back(row.value("name", row.value("id", "")));
  }
  return names;
}

// A retail store with the default tenant, one location and the products p1 and p2.
void seed_retail_store(ApiState& state, const testing_support::TempStoreEnv& env) {
  state.data_dir = env.scope_dir("retail", "scope");
  state.industry_code = 1;
  testing_support::make_schema_store(state.data_dir, 1);
  // The order matters to the ids: the store names the tenant, the location names the store, and
  // the products name the location inserted before them.
  for (const char* seed :
       {"INSERT INTO tenants (id, name, industry, created_at, updated_at) "
        "VALUES ('local-tenant', 'Shop', 'retail', 0, 0)",
        "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
        "VALUES ('s1', 'local-tenant', 'Main', 0, 0)",
        "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
        "VALUES ('l1', 'local-tenant', 's1', 'Floor', 0, 0)",
        "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
        "VALUES ('p1', 'local-tenant', 'l1', 'Meal', 5, 0, 0), "
        "('p2', 'local-tenant', 'l1', 'Fries', 2, 0, 0)"}) {
    // A failed ASSERT leaves only this helper, not the test that called it. Each caller therefore
    // checks HasFatalFailure before it goes on with a half-filled store.
    ASSERT_TRUE(execute_sql(state.data_dir, seed, {}).ok()) << seed;
  }
}

TEST(CatalogDocumentTest, WritesDropTheCachedDocumentAndRefusalsKeepIt) {
  testing_support::TempStoreEnv env;
  ApiState state;
  seed_retail_store(state, env);
  if (::testing::Test::HasFatalFailure()) return;

  // The write is kept as a function so that the loop can read the document before running it. The
  // list in `after` must not be empty, because a successful case looks at its first and last
  // entry.
  struct Case {
    const char* what;
    const char* collection;
    std::function<ApiResponse()> write;
    unsigned status;
    std::vector<std::string> after;  // the collection's names once the write is answered
  };
  // The cases share one store and run in this order, each building on the rows left by the earlier
  // ones. The refused variant, for example, is tried when "Large" is already there, so a list that
  // was wrongly emptied or extended would show.
  const Case cases[] = {
      {"a new variant", "variants",
       [&] {
         return create_product_variant(state, request_with(R"({"name":"Large"})"),
                                       path_args({{"id", "p1"}}));
       },
       201, {"Large"}},
      {"a refused variant", "variants",
       [&] {
         return create_product_variant(state, request_with(R"({"name":"Small"})"),
                                       path_args({{"id", "NOPE"}}));
       },
       400, {"Large"}},
      {"a new component", "components",
       [&] {
         return create_product_component(state, request_with(R"({"componentProductId":"p2"})"),
                                          path_args({{"id", "p1"}}));
       },
       201, {"*"}},
      {"a refused component", "components",
       [&] { return create_product_component(state, request_with("{}"), path_args({{"id", "p1"}})); },
       400, {"*"}},
      {"a new category", "categories",
       [&] { return create_category(state, request_with(R"({"name":"Drinks"})"), RouteArgs{}); },
       200, {"Drinks"}},
      {"a refused rename", "categories",
       [&] {
         return update_category(state, request_with(R"({"name":" "})"), path_args({{"id", "x"}}));
       },
       400, {"Drinks"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This read also fills the cache. Without it the read after the write would have to build the
    // document anyway, and a write that forgot to drop the cached one would go unnoticed.
    std::vector<std::string> before = document_names(state.data_dir, c.collection);
    ApiResponse answer = c.write();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    std::vector<std::string> after = document_names(state.data_dir, c.collection);
    // Equal lists show that a refusal changed no row, but not whether the document was kept or
    // rebuilt. The step after the loop tells these two apart.
    if (c.status >= 400) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after.size(), before.size() + 1);
      // "*" stands for a row whose listed name is not fixed in advance, as with the new component;
      // for it only the growth by one is checked.
      if (c.after.front() != "*") {
        EXPECT_EQ(after.back(), c.after.back());
      }
    }
  }

  // A row changed behind the cache stays unseen after a refusal, and shows after a write.
  document_names(state.data_dir, "categories");
  // The statement goes straight to the database and past the handlers, so nothing drops the cached
  // document: the table now says "Juice" while the document still says "Drinks".
  ASSERT_TRUE(execute_sql(state.data_dir, "UPDATE categories SET name = 'Juice'", {}).ok());
  EXPECT_EQ(reorder_categories(state, request_with("{}"), RouteArgs{}).status, 400u);
  EXPECT_EQ(document_names(state.data_dir, "categories"), (std::vector<std::string>{"Drinks"}));
  // An empty list gives no category a new place, yet it is an accepted write and drops the
  // document. The next read is rebuilt from the table and finds "Juice".
  EXPECT_EQ(reorder_categories(state, request_with(R"({"orderedIds":[]})"), RouteArgs{}).status,
            200u);
  EXPECT_EQ(document_names(state.data_dir, "categories"), (std::vector<std::string>{"Juice"}));
}

// A store without the components table takes a component and keeps nothing, as the collection
// writer does for a missing table.
TEST(CatalogDocumentTest, AStoreWithoutComponentsKeepsNone) {
  testing_support::TempStoreEnv env;
  ApiState state;
  seed_retail_store(state, env);
  if (::testing::Test::HasFatalFailure()) return;
  // The table goes only after seeding, so the store has the products p1 and p2 and lacks nothing
  // but the place where their link would be kept.
  ASSERT_TRUE(execute_sql(state.data_dir, "DROP TABLE composite_product_components", {}).ok());
  ApiResponse created = create_product_component(
      state, request_with(R"({"componentProductId":"p2"})"), path_args({{"id", "p1"}}));
  EXPECT_EQ(created.status, 201u) << created.body;
  // The answer describes the component as if it had been stored. Only the listing below, an empty
  // array and not an error, shows that nothing was kept.
  EXPECT_EQ(Json::parse(created.body)["parentProductId"], "p1");
  ApiResponse listed = list_product_components(state, request_with(""), path_args({{"id", "p1"}}));
  EXPECT_EQ(listed.status, 200u);
  EXPECT_EQ(listed.body, "[]");
}

using CatalogAccessTest = testing_support::CatalogTillTest;

TEST_F(CatalogAccessTest, ACashierReadsTheStructureButCannotChangeIt) {
  std::string p1 = create({{"name", "Shirt"}})["id"];
  testing_support::TestResponse variant =
      send("POST", "/api/products/" + p1 + "/variants", R"({"name":"Large"})");
  ASSERT_EQ(variant.status, 201u) << variant.body;
  std::string variant_id = json_of(variant)["id"];

  // Two cashiers; the stock keeper holds the key through an override of its own.
  add_user("cashier@till.test", 3);
  // Both users are added with the same second argument, so the override is the only difference the
  // test puts between them. The refusals and the final success thus depend on the permission
  // itself.
  std::string stock_keeper = add_user("keeper@till.test", 3);
  ASSERT_EQ(send("PUT", "/api/users/" + stock_keeper + "/permission-overrides/inventory.manage",
                 R"({"isAllowed":true})")
                .status,
            200u);
  std::string token = sign_in_user("cashier@till.test");
  // The lambda captures token by reference. Signing in another user and assigning token again
  // makes the same lambda send as that user, which the end of the test relies on.
  auto as_cashier = [&](const std::string& method, const std::string& target,
                        const std::string& body) { return send_as(token, method, target, body); };

  // A snapshot that changes when a category or variant is added or removed, or a product moves. Id
  // and place are joined into one text: a product "p1" at place 2 would give "p12", so a reorder
  // shows up as well.
  Json stored_before = rows("SELECT id FROM categories UNION ALL SELECT id FROM product_variants "
                            "UNION ALL SELECT id || sort_order FROM products");
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
  };
  // The refused requests name things that exist, such as the variant created above, so a 403
  // cannot be mistaken for a missing target. The two GET rows show that reading needs no such
  // permission.
  const Case cases[] = {
      {"POST", "/api/categories", "{}", 403},
      {"PUT", "/api/products/reorder",
       Json{{"locationId", location_}, {"orderedIds", {p1}}}.dump(), 403},
      {"DELETE", "/api/products/" + p1 + "/variants/" + variant_id, "", 403},
      {"POST", "/api/products/" + p1 + "/components", R"({"componentProductId":")" + p1 + "\"}",
       403},
      {"GET", "/api/categories", "", 200},
      {"GET", "/api/products/" + p1 + "/variants", "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    testing_support::TestResponse answer = as_cashier(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 403) {
      EXPECT_EQ(json_of(answer)["error"], "permission_required");
      EXPECT_EQ(json_of(answer)["message"], std::string(permission_need("inventory.manage")));
    }
  }
  EXPECT_EQ(rows("SELECT id FROM categories UNION ALL SELECT id FROM product_variants "
                 "UNION ALL SELECT id || sort_order FROM products"),
            stored_before);

  token = sign_in_user("keeper@till.test");
  // The same request as the first refused case. Its success here proves that the empty body was
  // acceptable and that the cashier was stopped by the permission alone.
  testing_support::TestResponse kept = as_cashier("POST", "/api/categories", "{}");
  EXPECT_EQ(kept.status, 200u) << kept.body;
}

}  // namespace
}  // namespace pos
