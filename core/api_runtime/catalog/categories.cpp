/*
 * Answers the routes that list, create, rename, delete and reorder categories, and the one that
 * reorders a location's products. Lists are read with plain SQL, single categories are stored and
 * removed through the collection entity calls, and a reorder runs one UPDATE per id. A handler
 * that takes a body parses it before touching the store, and those that stamp or filter by tenant
 * resolve it before their first write. Once its writes have succeeded, a handler drops the cached
 * catalog scope, so the next reader sees the change.
 */
#include "core/api_runtime/catalog/categories.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_documents.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kCategoriesCollection = "categories";
constexpr const char* kCatalogScope = "catalog";

// For reads alone: a tenant that cannot be read lists the default tenant's rows, which shows
// nothing of another business and changes nothing. Writes pass the failure on.
std::string listing_tenant(const ApiState& state) {
  return current_tenant_id(state).value_or(kDefaultTenantId);
}

Json category_rows(const ApiState& state) {
  // A failed read gives an empty list, so the caller still answers 200 and cannot tell the failure
  // from a tenant without categories.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM categories WHERE tenant_id = ?1 ORDER BY sort_order ASC, name ASC",
      {listing_tenant(state)});
  return rows.ok() ? Json(std::move(*rows)) : Json::array();
}

// The place after the last active category; 0 for the first one or when the read fails.
int64_t next_category_place(const ApiState& state, const std::string& tenant_id) {
  // With active places 0, 1 and 4 the answer is 5; gaps are not filled. Without active rows MAX is
  // NULL, COALESCE makes it -1 and the sum is 0. Inactive categories are not counted, so a new one
  // can share a place with one of them; the list then orders the two by name.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT COALESCE(MAX(sort_order), -1) + 1 AS nextSort FROM categories "
      "WHERE tenant_id = ?1 AND COALESCE(is_active, 1) = 1",
      {tenant_id});
  if (!rows.ok() || rows->empty()) return 0;
  const Json& next = rows->front()["nextSort"];
  return next.is_number_integer() ? next.get<int64_t>() : 0;
}

// The pointer leads into `body`, so the parsed document must outlive it. Null covers a body that
// is no object, a missing key and a value that is no array.
const Json* ordered_ids(const Json& body) {
  if (!body.is_object()) return nullptr;
  auto it = body.find("orderedIds");
  return it != body.end() && it->is_array() ? &*it : nullptr;
}

ApiResponse missing_ordered_ids() {
  return error_response(400, "missing_ordered_ids", "orderedIds is required.");
}

// Gives each text id its place in `ids` with `sql` (?1 place, ?2 now, ?3 id, then `scope`);
// elements that are not texts keep their place unused. Stops at the first refusal.
Status renumber(const ApiState& state, const char* sql, const Json& ids,
                const std::vector<std::string>& scope) {
  // One time is shared by every row of the run. The ids ["a", 7, "b"] give a place 0 and b place
  // 2. An id listed twice ends at its later place, and an id that matches no row passes silently,
  // because the count of changed rows is not looked at.
  std::string now = now_iso8601();
  int64_t place = 0;
  for (const Json& id : ids) {
    if (id.is_string()) {
      WriteParams params{std::to_string(place), now, id.get<std::string>()};
      // The scope values land at ?4 and onwards in the order given, so the SQL must number its
      // extra conditions in that same order.
      params.insert(params.end(), scope.begin(), scope.end());
      if (Result<int64_t> ran = execute_sql(state.data_dir, sql, params); !ran.ok()) {
        return std::move(ran).error();
      }
    }
    ++place;
  }
  return {};
}

}  // namespace

ApiResponse list_categories(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return json_list_response(200, category_rows(state));
}

ApiResponse create_category(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // Taken once, so a new category starts with equal creation and update times.
  std::string now = now_iso8601();
  // Only these keys: a body's own sortOrder, flags or times are not taken.
  Json record{{"id", new_clock_uuid_text()},
              {"tenantId", *tenant},
              {"name", json_field_string(*parsed, "name").value_or("Category")},
              {"sortOrder", next_category_place(state, *tenant)},
              {"createdAt", now},
              {"updatedAt", now}};
  if (Status stored = upsert_collection_entity(state.data_dir, kCategoriesCollection, record);
      !stored.ok()) {
    return store_refusal(stored.error(), "category_create_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(200, record);
}

ApiResponse update_category(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  std::optional<std::string> name = json_field_string(*parsed, "name");
  // A rename must bring a name, while creation falls back to "Category".
  if (!name) return error_response(400, "missing_category_name", "Category name is required.");

  std::optional<Json> stored =
      first_row(state, "SELECT * FROM categories WHERE id = ?1 LIMIT 1", args.param("id"));
  if (!stored) return empty_response(404);
  // The whole stored row is the base of the record, so the sort order and the other columns go
  // back unchanged around the new name and time.
  Json record = std::move(*stored);
  record["name"] = *name;
  record["updatedAt"] = now_iso8601();

  if (Status written = upsert_collection_entity(state.data_dir, kCategoriesCollection, record);
      !written.ok()) {
    return store_refusal(written.error(), "category_update_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(200, record);
}

ApiResponse delete_category(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& id = args.param("id");
  // Two statements: when the delete is refused the products stay uncategorised.
  if (Result<int64_t> unlinked = execute_sql(
          state.data_dir, "UPDATE products SET category_id = NULL WHERE category_id = ?1", {id});
      !unlinked.ok()) {
    return store_refusal(unlinked.error(), "category_delete_failed");
  }
  // The row goes only after its products have let go of it, so a stop between the two steps leaves
  // products without a category, not products that name a deleted one.
  if (Status deleted = delete_collection_entity(state.data_dir, kCategoriesCollection, id);
      !deleted.ok()) {
    return store_refusal(deleted.error(), "category_delete_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return empty_response(204);
}

ApiResponse reorder_categories(const ApiState& state, const ApiRequest& request,
                               const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json* ids = ordered_ids(*parsed);
  // An empty array passes this check: nothing is renumbered and the current list is returned.
  if (ids == nullptr) return missing_ordered_ids();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // The tenant is bound as ?4, so an id that belongs to another tenant matches no row and keeps
  // its place.
  if (Status renumbered = renumber(state,
                                   "UPDATE categories SET sort_order = ?1, updated_at = ?2 "
                                   "WHERE id = ?3 AND tenant_id = ?4",
                                   *ids, {*tenant});
      !renumbered.ok()) {
    return store_refusal(renumbered.error(), "category_reorder_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  // Read back from the store, so the answer also holds the categories the request did not name, at
  // the places they had before.
  return json_list_response(200, category_rows(state));
}

ApiResponse reorder_products(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  std::optional<std::string> location = json_field_string(*parsed, "locationId");
  if (!location) return error_response(400, "location_id_required", "locationId is required.");
  const Json* ids = ordered_ids(*parsed);
  if (ids == nullptr) return missing_ordered_ids();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // The scope order matters: tenant is ?4 and location is ?5. A product of another location is
  // left as it was.
  if (Status renumbered = renumber(state,
                                   "UPDATE products SET sort_order = ?1, updated_at = ?2 "
                                   "WHERE id = ?3 AND tenant_id = ?4 AND location_id = ?5",
                                   *ids, {*tenant, *location});
      !renumbered.ok()) {
    return store_refusal(renumbered.error(), "product_reorder_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  // The ids are echoed as sent, including elements that were skipped or matched no product; this
  // is not a reading of the stored order.
  return json_response(200, Json{{"locationId", *location}, {"orderedIds", *ids}});
}

}  // namespace pos
