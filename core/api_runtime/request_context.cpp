/*
 * Answers who a request acts for and does the small lookups handlers share. Tenant, industry and
 * register each load the onboarding snapshot anew and copy the value out, so a result does not
 * depend on the snapshot staying alive. Settings and new rows build on current_tenant_id; a
 * failure there becomes an absent setting but an error for a row. find_record_by_id turns a
 * collection key into a table, and record_or_404_response wraps its result for a handler.
 */
#include "core/api_runtime/request_context.h"

#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_registry.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_changes.h"

namespace pos {

Result<std::string> current_tenant_id(const ApiState& state) {
  Result<std::shared_ptr<const OnboardingStateFile>> onboarding = load_onboarding_snapshot(state.data_dir);
  if (!onboarding.ok()) return std::move(onboarding).error();
  return (*onboarding)->tenant_id.value_or(kDefaultTenantId);
}

int64_t current_industry_code(const ApiState& state) {
  Result<std::shared_ptr<const OnboardingStateFile>> onboarding = load_onboarding_snapshot(state.data_dir);
  // ok() is tested first because an error holds no snapshot to look into. A failed load, a missing
  // draft and a draft without an industry all end in the state's code.
  if (onboarding.ok() && (*onboarding)->draft && (*onboarding)->draft->industry) {
    return *(*onboarding)->draft->industry;
  }
  return state.industry_code;
}

std::optional<std::string> current_register_id(const ApiState& state) {
  Result<std::shared_ptr<const OnboardingStateFile>> onboarding = load_onboarding_snapshot(state.data_dir);
  if (!onboarding.ok() || !(*onboarding)->draft) return std::nullopt;
  return (*onboarding)->draft->terminal_id;
}

Result<std::string> body_or_till_register_id(const ApiState& state, const Json& body) {
  // The body wins over the till's own register, so a request can name another one.
  std::optional<std::string> register_id = json_field_string(body, "registerId");
  if (!register_id) register_id = current_register_id(state);
  if (!register_id) {
    return fail(400, "register_id_required", "registerId is required (the terminal is not onboarded).");
  }
  return *register_id;
}

std::optional<std::string> read_tenant_setting(const ApiState& state, const std::string& key) {
  // The tenant id is part of the cache key below, so two tenants' settings are kept apart.
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return std::nullopt;
  // The tenant's settings are read whole once and kept until a commit changes the table; a sale
  // asks for several of them.
  Result<std::shared_ptr<const Json>> settings = read_until_changed(
      state.data_dir, "tenant_settings\n" + *tenant_id, {"tenant_settings"}, [&]() -> Result<Json> {
        Result<std::vector<Json>> rows = query_rows_json(
            state.data_dir, "SELECT key, value FROM tenant_settings WHERE tenant_id = ?1", {*tenant_id});
        if (!rows.ok()) return std::move(rows).error();
        Json values = Json::object();
        for (const Json& row : *rows) {
          auto name = row.find("key");
          auto value = row.find("value");
          // A row without a text key is skipped. A value that is not text is kept here and turned
          // away at the lookup, so one odd row does not spoil the rest.
          if (name == row.end() || !name->is_string() || value == row.end()) continue;
          values[name->get<std::string>()] = *value;
        }
        return values;
      });
  if (!settings.ok()) return std::nullopt;
  auto value = (*settings)->find(key);
  if (value == (*settings)->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Result<Json> build_row_metadata(Json record, const ApiState& state,
                                const std::optional<std::string>& id) {
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return std::move(tenant_id).error();
  // Setting a named key on a JSON array or number would throw, so such a record gives way to an
  // empty object.
  if (!record.is_object()) record = Json::object();
  // These four keys overwrite what the record brought, so a caller's own tenantId or createdAt
  // does not survive.
  record["id"] = id ? *id : new_clock_uuid_text();
  record["tenantId"] = std::move(tenant_id).value();
  record["createdAt"] = now_iso8601();
  record["updatedAt"] = now_iso8601();
  return record;
}

std::optional<Json> find_record_by_id(const ApiState& state, const std::string& collection_key,
                                      const std::string& id) {
  std::optional<std::string> table = collection_table_name(collection_key);
  if (!table) return std::nullopt;
  // The table name comes from the fixed registry, never from the request.
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, "SELECT * FROM " + *table + " WHERE id = ?1 LIMIT 1", {id});
  // A failed query and a missing row look alike from here on, and record_or_404_response answers
  // both with 404.
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return attach_child_rows(state.data_dir, collection_key, std::move(rows->front()));
}

ApiResponse record_or_404_response(const ApiState& state, const std::string& collection_key,
                                   const std::string& id) {
  std::optional<Json> record = find_record_by_id(state, collection_key, id);
  if (record) return json_response(200, *record);
  return empty_response(404);
}

std::optional<std::string> query_param(const ApiRequest& request, const std::string& name) {
  auto found = request.query.find(name);
  if (found == request.query.end()) return std::nullopt;
  std::string_view trimmed = trim_unicode(found->second);
  // Blank counts as missing: a `from` of two spaces sets no bound in a report.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace pos
