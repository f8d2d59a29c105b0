/*
 * Writes restaurant modifiers, links modifier groups to products and switches a group off, all in
 * the local store. A new modifier goes in by a plain SQL insert and a link through the shared
 * industry record writer, while the delete is two updates that leave the rows in place. The
 * handlers return at the first failed step, so the checks that come before a write also decide
 * whether it happens. Failed writes are answered through store_refusal with a code naming the
 * step.
 */
#include "core/api_runtime/industry/modifiers.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kGroupsCollection = "modifierGroups";

// An amount member as the decimal text it binds as, "0" when absent; refused when not finite.
Result<std::string> number_text(const Json& body, std::string_view key, std::string_view field) {
  // An absent member and a refused one differ here: absence is a good result holding no value,
  // which becomes 0.0 below, while a refusal ends the request with its own error.
  Result<std::optional<double>> read = read_amount(body, key, field);
  if (!read.ok()) return std::move(read).error();
  return display_number(read->value_or(0.0));
}

}  // namespace

ApiResponse save_modifier(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  const std::string& group_id = args.param("id");
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // Neither the group's activity nor its tenant is looked at: a modifier may wait in an inactive
  // group.
  if (!find_record_by_id(state, kGroupsCollection, group_id)) return empty_response(404);
  // Both amounts are taken before the body is moved into the record further down; afterwards the
  // body no longer holds them. A refused amount also ends the request before anything is written.
  Result<std::string> price_delta =
      number_text(*body, "priceDelta", "price change of the modifier");
  if (!price_delta.ok()) return error_response(price_delta.error());
  Result<std::string> sort_order = number_text(*body, "sortOrder", "sort order of the modifier");
  if (!sort_order.ok()) return error_response(sort_order.error());

  // The insert reads id, tenantId, createdAt and updatedAt from this record as strings without
  // testing for them, so it relies on this step supplying all four.
  Result<Json> record = build_row_metadata(std::move(*body), state);
  if (!record.ok()) return error_response(record.error());
  if (Status stamped = stamp_request_author(state, *record); !stamped.ok()) {
    return error_response(stamped.error());
  }
  (*record)["modifierGroupId"] = group_id;
  // Only a JSON boolean switches a modifier off; the text "false" leaves it active.
  auto active_member = record->find("isActive");
  // Absent, null, 0 and "false" all give an active modifier; only a literal false stores "0".
  bool active =
      active_member == record->end() || !active_member->is_boolean() || active_member->get<bool>();
  // The id is always new, so a plain insert: order lines' modifiers point at the stored rows.
  Result<int64_t> written = execute_sql(
      state.data_dir,
      "INSERT INTO modifiers (id, tenant_id, modifier_group_id, name, price_delta, sort_order, "
      "is_active, created_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      {(*record)["id"].get<std::string>(), (*record)["tenantId"].get<std::string>(), group_id,
       json_field_string(*record, "name").value_or("Modifier"), *price_delta, *sort_order,
       std::string(active ? "1" : "0"), (*record)["createdAt"].get<std::string>(),
       (*record)["updatedAt"].get<std::string>()});
  if (!written.ok()) return store_refusal(written.error(), "modifier_write_failed");
  // The reply is the record, not the stored row. A body without a name is stored as "Modifier",
  // but the reply gains no name, and priceDelta comes back as it was sent.
  return json_response(200, *record);
}

ApiResponse attach_modifier_group(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // A fresh id on each call makes the upsert add a row instead of replacing an earlier link.
  // Neither the group nor the product is looked up here first.
  Json attachment = {{"id", new_clock_uuid_text()},
                     {"tenantId", *tenant},
                     {"productId", args.param("productId")},
                     {"modifierGroupId", args.param("id")},
                     {"createdAt", now_iso8601()}};
  Status written = upsert_industry_record(state, "modifierAttachments", attachment);
  if (!written.ok()) return store_refusal(written.error(), "modifier_attachment_write_failed");
  return empty_response(204);
}

ApiResponse delete_modifier_group(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& group_id = args.param("id");
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // The group and its modifiers are switched off by two separate statements. If the second fails
  // the group stays inactive and the reply is an error; sending the request again runs both
  // updates once more.
  Result<int64_t> group = execute_sql(
      state.data_dir,
      "UPDATE modifier_groups SET is_active = 0, updated_at = ?1 WHERE tenant_id = ?2 AND id = ?3",
      {now_iso8601(), *tenant, group_id});
  if (!group.ok()) return store_refusal(group.error(), "modifier_group_delete_failed");
  // Runs even when the first update matched no group, since only its failure is tested and not its
  // row count. The tenant condition keeps other tenants' modifiers out of reach.
  Result<int64_t> modifiers = execute_sql(state.data_dir,
                                          "UPDATE modifiers SET is_active = 0, updated_at = ?1 "
                                          "WHERE tenant_id = ?2 AND modifier_group_id = ?3",
                                          {now_iso8601(), *tenant, group_id});
  if (!modifiers.ok()) return store_refusal(modifiers.error(), "modifier_delete_failed");
  return empty_response(204);
}

}  // namespace pos
