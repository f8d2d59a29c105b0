/*
 * Answers which modifier groups a product offers, for one product or a batch, and retires single
 * modifiers. Both look-ups share one path: active_groups reads the groups, linked_group_ids reads
 * the product's links, and groups_of_product keeps the groups that appear in both.
 */
#include "core/api_runtime/industry/modifier_groups.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// Every active group with its active modifiers, newest first.
std::vector<Json> active_groups(const ApiState& state) {
  return list_collection_records(state, "modifierGroups", std::nullopt);
}

// The product's linked group ids; none when the read fails.
std::vector<std::string> linked_group_ids(const ApiState& state, const std::string& product_id) {
  std::vector<std::string> ids;
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT modifier_group_id FROM product_modifier_groups WHERE product_id = ?1",
      {product_id});
  if (!rows.ok()) return ids;
  for (const Json& row : *rows) {
    if (std::optional<std::string_view> id = json_field_str(row, "modifierGroupId")) {
      ids.emplace_back(*id);
    }
  }
  return ids;
}

// The groups linked to the product, in the groups' own order, so a group linked twice shows once.
std::vector<Json> groups_of_product(const ApiState& state, const std::vector<Json>& groups,
                                    const std::string& product_id) {
  // Only the links are read per product; the groups come from the caller, which lets a batch reuse
  // one list.
  const std::vector<std::string> linked = linked_group_ids(state, product_id);
  std::vector<Json> offered;
  for (const Json& group : groups) {
    std::optional<std::string_view> id = json_field_str(group, "id");
    // Walking the groups and not the links keeps their order and drops links to groups that are
    // not in the active list.
    if (id && std::find(linked.begin(), linked.end(), *id) != linked.end()) {
      offered.push_back(group);
    }
  }
  return offered;
}

}  // namespace

std::vector<Json> load_modifier_groups(const ApiState& state, const std::string& product_id) {
  return groups_of_product(state, active_groups(state), product_id);
}

ApiResponse list_modifiers_for_products(const ApiState& state, const ApiRequest&,
                                        const RouteArgs& args) {
  return json_list_response(200, Json(load_modifier_groups(state, args.param("productId"))));
}

ApiResponse modifier_groups_for_products(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Json answer = Json::object();
  auto ids = body->is_object() ? body->find("productIds") : body->end();
  // A body without a `productIds` array is not an error: it skips the reads and answers an empty
  // object with 200.
  if (body->is_object() && ids != body->end() && ids->is_array()) {
    // The groups are read once for the whole batch; every id filters the same list.
    const std::vector<Json> groups = active_groups(state);
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      const std::string& product_id = id.get_ref<const std::string&>();
      // Each text id gets a key, with an empty array when nothing is linked. A repeated id writes
      // the same key again, so it appears once in the answer.
      answer[product_id] = Json(groups_of_product(state, groups, product_id));
    }
  }
  return json_response(200, answer);
}

ApiResponse delete_modifier(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // The modifier's row stays and is only marked inactive. Tenant, group and modifier id must all
  // match, so a modifier named under the wrong group is left unchanged.
  Result<int64_t> retired = execute_sql(
      state.data_dir,
      "UPDATE modifiers SET is_active = 0, updated_at = ?1 "
      "WHERE tenant_id = ?2 AND modifier_group_id = ?3 AND id = ?4",
      {now_iso8601(), *tenant, args.param("id"), args.param("modifierId")});
  // Only a refused statement is an error. An update that matches no row still gives 204, so
  // repeating the delete gets the same answer.
  if (!retired.ok()) {
    return error_response(store_write_refusal(retired.error(), "modifier_delete_failed"));
  }
  return empty_response(204);
}

}  // namespace pos
