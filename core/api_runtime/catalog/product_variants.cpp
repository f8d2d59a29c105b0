/*
 * Answers the requests on product variants and on the components of composite products. Reads run
 * a fixed SELECT with bound parameters and turn its rows into JSON. Creates and updates check the
 * amounts in the body, lay the server's own members over the caller's and store the record through
 * the collection layer. A write that succeeds, deletes included, then invalidates the catalog
 * scope, in that order. Creating a component runs its own transaction, because it removes an
 * earlier row of the same pair before it inserts.
 */
#include "core/api_runtime/catalog/product_variants.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_documents.h"
#include "core/local_db/collection_tables.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// The collection names pick the table inside the collection layer, while kComponentsTable is the
// table's own name and has to match the one written out in the component statements below.
constexpr const char* kVariantsCollection = "variants";
constexpr const char* kComponentsCollection = "components";
constexpr const char* kCatalogScope = "catalog";
constexpr const char* kComponentsTable = "composite_product_components";

// A variant's money and stock members as a caller sends them.
Status check_variant_amounts(const Json& body) {
  // Create and update both run this before they write, so a refused amount leaves the store as it
  // was.
  return check_amounts(body, {{"price", "price of the variant"},
                              {"priceOverride", "price override of the variant"},
                              {"costPriceOverride", "cost price override of the variant"},
                              {"stockQuantity", "stock quantity of the variant"}});
}

// Only ?1 is bound, so the statement has to take exactly one parameter. No row gives a 404 with an
// empty body.
ApiResponse row_or_404(const ApiState& state, const char* sql, const std::string& param) {
  std::optional<Json> row = first_row(state, sql, param);
  if (!row) return empty_response(404);
  return json_response(200, *row);
}

// A failed list query answers an empty list.
ApiResponse rows_or_empty(const ApiState& state, const char* sql, const std::string& param) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, {param});
  return json_list_response(200, rows.ok() ? Json(std::move(*rows)) : Json::array());
}

// The body as the start of a new record: a copy when it is an object, else an empty object.
Json record_from(const Json& body) { return body.is_object() ? body : Json::object(); }

// Variants and components share this path and differ in the collection and in the code a refusal
// carries. A refused delete returns before the catalog scope is dropped.
ApiResponse delete_entity(const ApiState& state, const char* collection, const std::string& id,
                          const char* code) {
  if (Status deleted = delete_collection_entity(state.data_dir, collection, id); !deleted.ok()) {
    return store_refusal(deleted.error(), code);
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return empty_response(204);
}

// The component product as the stored column holds it: a text as sent, a number as its decimal
// text (the text column keeps it so); anything else matches no stored pair.
WriteParam component_product_param(const Json& record) {
  // Without the member the value is empty, and since SQL's = is never true against NULL, the
  // DELETE that uses it removes nothing. The text "42" and the number 42 both give 42 as text, so
  // either form finds the same stored pair.
  auto it = record.find("componentProductId");
  if (it == record.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

}  // namespace

ApiResponse list_product_variants(const ApiState& state, const ApiRequest&,
                                  const RouteArgs& args) {
  return rows_or_empty(state, "SELECT * FROM product_variants WHERE product_id = ?1 ORDER BY rowid",
                       args.param("id"));
}

ApiResponse create_product_variant(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  if (Status amounts = check_variant_amounts(*parsed); !amounts.ok()) return error_response(amounts.error());
  std::string id = new_clock_uuid_text();

  // Name, price, SKU, overrides and stock pass through as sent; the table fills the rest.
  Json record = record_from(*parsed);
  // These members are set after the body was copied, so an id, tenantId or productId sent by the
  // caller is overwritten: the id is the fresh one, the tenant the current one and the product the
  // one in the path.
  record["id"] = id;
  record["variantId"] = id;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  record["tenantId"] = *tenant;
  record["productId"] = args.param("id");
  std::optional<std::string> barcode = json_field_string(*parsed, "barcode");
  record["barcode"] = barcode ? Json(*barcode) : Json(nullptr);
  record["createdAt"] = now_iso8601();

  if (Status stored = upsert_collection_entity(state.data_dir, kVariantsCollection, record);
      !stored.ok()) {
    return store_refusal(stored.error(), "variant_create_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(201, record);
}

ApiResponse get_product_variant(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  return row_or_404(state, "SELECT * FROM product_variants WHERE id = ?1 LIMIT 1",
                    args.param("variantId"));
}

ApiResponse lookup_variant_by_barcode(const ApiState& state, const ApiRequest&,
                                      const RouteArgs& args) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  return first_row_answer(state, kVariantLookupStatement, {std::move(*tenant), args.param("barcode")});
}

ApiResponse update_product_variant(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  if (Status amounts = check_variant_amounts(*parsed); !amounts.ok()) return error_response(amounts.error());
  const std::string& id = args.param("variantId");
  std::optional<Json> stored =
      first_row(state, "SELECT * FROM product_variants WHERE id = ?1 LIMIT 1", id);
  if (!stored) return empty_response(404);

  // A working copy, because the untouched row still supplies the tenant and the creation time
  // after the merge.
  Json record = *stored;
  // Members left out keep their stored value, while one sent as null replaces it: {"barcode":
  // null} clears the barcode and leaves the name alone. A body that is not an object changes
  // nothing but updatedAt.
  if (parsed->is_object()) {
    for (const auto& [key, value] : parsed->items()) record[key] = value;
  }
  // Set after the merge, or an id in the body would send the write to a different row than the one
  // read above.
  record["id"] = id;
  // The owner and the creation time stay the stored ones: a body's tenantId would move the
  // variant to another owner. Every other column, the product included, stays changeable.
  record["tenantId"] = (*stored)["tenantId"];
  record["createdAt"] = (*stored)["createdAt"];
  record["updatedAt"] = now_iso8601();

  if (Status written = upsert_collection_entity(state.data_dir, kVariantsCollection, record);
      !written.ok()) {
    return store_refusal(written.error(), "variant_update_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(200, record);
}

ApiResponse delete_product_variant(const ApiState& state, const ApiRequest&,
                                   const RouteArgs& args) {
  return delete_entity(state, kVariantsCollection, args.param("variantId"),
                       "variant_delete_failed");
}

ApiResponse list_product_components(const ApiState& state, const ApiRequest&,
                                    const RouteArgs& args) {
  return rows_or_empty(
      state, "SELECT * FROM composite_product_components WHERE parent_product_id = ?1 ORDER BY rowid",
      args.param("id"));
}

ApiResponse create_product_component(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  if (Status amounts = check_amounts(*parsed, {{"quantity", "quantity of the component"}}); !amounts.ok()) {
    return error_response(amounts.error());
  }
  std::string id = new_clock_uuid_text();
  const std::string& parent_id = args.param("id");

  // The path's product becomes the parent whatever the body says, and the fresh id and time below
  // belong to the new row even when it replaces an older one of the same pair.
  Json record = record_from(*parsed);
  record["id"] = id;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  record["tenantId"] = *tenant;
  record["parentProductId"] = parent_id;
  record["createdAt"] = now_iso8601();

  // A product lists each component once: the newer row of a pair takes the stored one's place,
  // both in one transaction so a refused row leaves the stored one as it was.
  const CollectionTable* table = find_collection_table(kComponentsCollection);
  Status written = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    Result<bool> exists = table_exists(db, kComponentsTable);
    if (!exists.ok()) return std::move(exists).error();
    if (!*exists) return {};
    // Deleting nothing is fine and is the case for a first-time component. If product P lists C
    // with quantity 2 and C is posted again with 3, the old row goes and the new one, under its
    // own id, takes its place.
    Result<int64_t> replaced = execute_on(
        db,
        "DELETE FROM composite_product_components "
        "WHERE parent_product_id = ?1 AND component_product_id = ?2",
        {parent_id, component_product_param(record)});
    if (!replaced.ok()) return std::move(replaced).error();
    // The id was made for this request, so the row is written as a new one and not as a change to
    // a stored row.
    return write_collection_row(db, *table, id, record, /*existed=*/false);
  });
  if (!written.ok()) return store_refusal(written.error(), "component_create_failed");
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(201, record);
}

ApiResponse delete_product_component(const ApiState& state, const ApiRequest&,
                                     const RouteArgs& args) {
  return delete_entity(state, kComponentsCollection, args.param("componentId"),
                       "component_delete_failed");
}

}  // namespace pos
