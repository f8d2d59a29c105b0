/*
 * Creates, reads, changes and deletes products, and finds one by SKU or barcode. A new product
 * becomes two rows: a record built from the body and an inventory level derived from that record
 * for one location. A single create removes the product again if its level is refused, while a
 * batch writes all its rows in one transaction. An update merges the body over the stored row and
 * works out the category name anew. Amounts are checked before anything is written, and the
 * catalog scope is invalidated after a write has succeeded.
 */
#include "core/api_runtime/catalog/products.h"

#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/json_text.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_documents.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kProductsCollection = "products";
constexpr const char* kInventoryCollection = "inventory";
constexpr const char* kCatalogScope = "catalog";
constexpr const char* kSelectProductById = "SELECT * FROM products WHERE id = ?1 LIMIT 1";

// The product's money and stock members as a caller sends them.
Status check_product_amounts(const Json& body) {
  return check_amounts(body, {{"price", "price of the product"},
                              {"costPrice", "cost price of the product"},
                              {"initialStock", "initial stock of the product"},
                              {"taxRate", "tax rate of the product"}});
}

double number_member(const Json& body, std::string_view key) {
  return json_field_f64(body, key).value_or(0.0);
}

// The place after the last active product of the location; a failed read starts at 0.
double next_sort_order(const ApiState& state, const std::string& tenant_id,
                       const std::string& location_id) {
  // MAX over no rows is NULL, so COALESCE gives -1 and the first product lands at 0; with a
  // highest place of 7 the next is 8. A null is_active counts as active, and places held only by
  // inactive products are ignored.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT COALESCE(MAX(sort_order), -1) + 1 AS nextSort FROM products "
      "WHERE tenant_id = ?1 AND location_id = ?2 AND COALESCE(is_active, 1) = 1",
      {tenant_id, location_id});
  if (!rows.ok() || rows->empty()) return 0.0;
  const Json& next = rows->front()["nextSort"];
  return next.is_number_integer() ? static_cast<double>(next.get<int64_t>()) : 0.0;
}

}  // namespace

// A failed query, a missing row and a name that is not text all give nullopt. A new product then
// gets a null category name, and an updated one loses its category.
std::optional<std::string> lookup_category_name(const ApiState& state,
                                                const std::string& category_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT name FROM categories WHERE id = ?1 LIMIT 1", {category_id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  const Json& name = rows->front()["name"];
  if (!name.is_string()) return std::nullopt;
  return name.get<std::string>();
}

Json build_inventory_level_view(const Json& product, const std::string& location_id,
                                double quantity) {
  Json level = product.is_object() ? product : Json::object();
  std::string product_id;
  // The product's id has to be read before level["id"] is overwritten below. productId wins over
  // id, so a level passed in again, whose id is already the joined one, still yields the plain
  // product id.
  if (auto it = level.find("productId"); it != level.end() && it->is_string()) {
    product_id = it->get<std::string>();
  } else if (auto id = level.find("id"); id != level.end() && id->is_string()) {
    product_id = id->get<std::string>();
  }
  // JSON has no form for NaN or infinity, so such a quantity becomes 0.
  double stock = std::isfinite(quantity) ? quantity : 0.0;
  // Joining both ids gives each pair of location and product its own level id: "L1" and "P9" make
  // "L1:P9", and building the level again for that pair gives the same id.
  level["id"] = location_id + ":" + product_id;
  level["productId"] = product_id;
  level["locationId"] = location_id;
  level["quantity"] = stock;
  level["stockQuantity"] = stock;
  if (!level.contains("reorderPoint")) level["reorderPoint"] = 0.0;
  return level;
}

namespace {

// A new product's record from the caller's body: the body's own keys (categoryId, taxRate, the
// industry columns...) pass through as sent.
Json new_product_record(const ApiState& state, const Json& body, const std::string& tenant_id,
                        const std::string& location_id, double sort_order) {
  std::string id = new_clock_uuid_text();
  std::string now = now_iso8601();
  std::optional<std::string> category_name;
  // The name is looked up only when the body has a categoryId. A categoryName sent by the caller
  // is never kept: the looked-up name or null replaces it below.
  if (std::optional<std::string> category_id = json_field_string(body, "categoryId")) {
    category_name = lookup_category_name(state, *category_id);
  }
  // The copy comes first and the assignments after it, so the server's ids, tenant, location,
  // times and sort order win over members of the same name in the body.
  Json record = body.is_object() ? body : Json::object();
  record["id"] = id;
  record["productId"] = id;
  record["tenantId"] = tenant_id;
  record["locationId"] = location_id;
  record["name"] = json_field_string(body, "name").value_or("Product");
  // Without a SKU one is made from the first eight characters of the id: an id starting 1a2b3c4d
  // gives SKU-1a2b3c4d.
  record["sku"] = json_field_string(body, "sku").value_or("SKU-" + id.substr(0, 8));
  record["barcode"] = text_or_null(json_field_string(body, "barcode"));
  record["pctCode"] = json_field_string(body, "pctCode").value_or("00000000");
  record["categoryName"] = text_or_null(category_name);
  record["price"] = number_member(body, "price");
  record["costPrice"] = number_member(body, "costPrice");
  record["createdAt"] = now;
  record["updatedAt"] = now;
  record["sortOrder"] = sort_order;
  return record;
}

// The most products one batch creates.
constexpr size_t kMostBatchProducts = 500;

}  // namespace

ApiResponse create_product(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::string location_id = query_param(request, "locationId").value_or(kDefaultLocationId);
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  if (Status amounts = check_product_amounts(body); !amounts.ok()) return error_response(amounts.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  const std::string& tenant_id = *tenant;

  Json record = new_product_record(state, body, tenant_id, location_id, next_sort_order(state, tenant_id, location_id));
  const std::string id = record["id"].get<std::string>();
  // Built from the finished record, so the level carries its fresh product id and tenant. The
  // stock comes from the body's initialStock and is 0 without one.
  Json level = build_inventory_level_view(record, location_id,
                                          number_member(body, "initialStock"));

  if (Status stored = upsert_collection_entity(state.data_dir, kProductsCollection, record);
      !stored.ok()) {
    return store_refusal(stored.error(), "product_create_failed");
  }
  if (Status stocked = upsert_collection_entity(state.data_dir, kInventoryCollection, level);
      !stocked.ok()) {
    // Product and level are two writes; without its level the product must not stay behind.
    (void)delete_collection_entity(state.data_dir, kProductsCollection, id);
    return store_refusal(stocked.error(), "product_create_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(201, record);
}

ApiResponse create_products(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::string location_id = query_param(request, "locationId").value_or(kDefaultLocationId);
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  // Points into parsed instead of copying the list, so parsed has to stay alive and unchanged
  // until the records are built.
  const Json* products = nullptr;
  if (parsed->is_object()) {
    if (auto found = parsed->find("products"); found != parsed->end()) products = &*found;
  }
  // The null test has to stay first, as the others read through the pointer. Lists of 1 and of 500
  // pass; 0 and 501 are refused.
  if (products == nullptr || !products->is_array() || products->empty() || products->size() > kMostBatchProducts) {
    return error_response(400, "invalid_products",
                          "products must be a list of 1 to " + std::to_string(kMostBatchProducts) + " new products.");
  }
  // The whole list is checked before any record is built, so one bad entry refuses the batch.
  // Messages count from 1: the entry at index 0 is Product 1.
  for (size_t at = 0; at < products->size(); ++at) {
    const Json& body = (*products)[at];
    if (!body.is_object()) {
      return error_response(400, "invalid_products", "Product " + std::to_string(at + 1) + " is not an object.");
    }
    if (Status amounts = check_product_amounts(body); !amounts.ok()) return error_response(amounts.error());
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // Every record is made before the store is held: the category look-ups use the store too.
  double sort_order = next_sort_order(state, *tenant, location_id);
  Json records = Json::array();
  std::vector<Json> levels;
  for (const Json& body : *products) {
    // The place is read once and counted up here, since none of these products is stored yet:
    // starting at 8, three products get 8, 9 and 10, where reading again would give 8 each time.
    Json record = new_product_record(state, body, *tenant, location_id, sort_order++);
    // The level needs the record before it is moved away. Both lists grow together, so the same
    // index means the same product, which the write loop relies on.
    levels.push_back(build_inventory_level_view(record, location_id, number_member(body, "initialStock")));
    records.push_back(std::move(record));
  }
  // All of them or none, in one commit.
  Status stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    for (size_t at = 0; at < levels.size(); ++at) {
      // Both writes go through db, the handle of the open transaction. Returning a failed status
      // stops the loop and fails the whole batch.
      if (Status written = upsert_collection_entity_on(db, kProductsCollection, records[at]); !written.ok()) return written;
      if (Status written = upsert_collection_entity_on(db, kInventoryCollection, levels[at]); !written.ok()) return written;
    }
    return {};
  });
  if (!stored.ok()) return store_refusal(stored.error(), "product_create_failed");
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(201, Json{{"products", std::move(records)}});
}

ApiResponse get_product(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  return first_row_answer(state, kSelectProductById, args.param("id"));
}

ApiResponse update_product(const ApiState& state, const std::string& product_id,
                           const ApiRequest& request) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  if (Status amounts = check_product_amounts(body); !amounts.ok()) return error_response(amounts.error());

  std::optional<Json> stored = first_row(state, kSelectProductById, product_id);
  if (!stored) return empty_response(404);

  Json record = *stored;
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) record[key] = value;
  }
  // The path decides which product is written; without this an id in the body would steer the
  // write to another row.
  record["id"] = product_id;
  record["productId"] = product_id;
  // The owner and the creation time are the stored ones: a body's tenantId would move the product
  // out of its tenant's lists (or be refused by the tenants key), and a createdAt would rewrite
  // its history. Every other column stays changeable.
  record["tenantId"] = (*stored)["tenantId"];
  record["createdAt"] = (*stored)["createdAt"];

  std::optional<std::string> category_name;
  // Read from the merged record, so a body without a categoryId still refreshes the name:
  // {"price": 5} on a product in category C looks C up again. A categoryName in the body has no
  // effect, because both branches below overwrite it.
  std::optional<std::string> category_id = json_field_string(record, "categoryId");
  if (category_id) category_name = lookup_category_name(state, *category_id);
  if (category_name) {
    record["categoryName"] = *category_name;
  } else {
    // No category, a blank one or one whose row is gone: the product leaves every category.
    record["categoryId"] = nullptr;
    record["categoryName"] = nullptr;
  }
  record["updatedAt"] = now_iso8601();

  if (Status written = upsert_collection_entity(state.data_dir, kProductsCollection, record);
      !written.ok()) {
    return store_refusal(written.error(), "product_update_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(200, record);
}

ApiResponse update_product_route(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  return update_product(state, args.param("id"), request);
}

ApiResponse delete_product(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  if (Status deleted = delete_collection_entity(state.data_dir, kProductsCollection, args.param("id"));
      !deleted.ok()) {
    return store_refusal(deleted.error(), "product_delete_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return empty_response(204);
}

// Both statements use ?1 for the tenant and ?2 for the code, so the caller binds one pair
// whichever it gets. A column name cannot be a bound parameter, hence two fixed texts. Any other
// column gives nullptr, which the caller has to test.
const char* product_lookup_statement(std::string_view column) {
  // The code's own index finds the row and the tenant is checked on it. That index holds only the
  // codes, so it has far fewer pages than the tenant-led one to read and decrypt for codes not
  // asked before; without the "+", a tenant-led index (every product of the tenant) could be taken.
  return column == "sku"       ? "SELECT * FROM products WHERE sku = ?2 AND +tenant_id = ?1 LIMIT 1"
         : column == "barcode" ? "SELECT * FROM products WHERE barcode = ?2 AND +tenant_id = ?1 LIMIT 1"
                               : nullptr;
}

ApiResponse lookup_product_by_code(const ApiState& state, const ApiRequest&,
                                   const RouteArgs& args) {
  // The column comes from the route table, never from the request; only these two exist.
  std::string_view column = args.arg != nullptr ? args.arg : "";
  const char* sql = product_lookup_statement(column);
  // An unknown or absent column ends here, before the tenant is read or a statement runs.
  if (sql == nullptr) return empty_response(404);
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  return first_row_answer(state, sql, {std::move(*tenant), args.param("code")});
}

}  // namespace pos
