#include "core/api_runtime/request_context.h"

#include <utility>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/auth_document.h"
#include "core/api_runtime/industry/collection_registry.h"
#include "core/api_runtime/runtime_config.h"
#include "core/api_runtime/text_helpers.h"
#include "core/api_runtime/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/onboarding_state.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// The `locations` array of the terminal context, or nothing when the answer does not hold one.
std::optional<Json> terminal_locations(const ApiState& state) {
  ApiResponse context = build_terminal_context(state);
  Json body = Json::parse(context.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  auto locations = body.find("locations");
  if (locations == body.end() || !locations->is_array()) return std::nullopt;
  return std::move(*locations);
}

}  // namespace

std::string current_tenant_id(const ApiState& state) {
  return load_onboarding_document(state).tenant_id.value_or(kDefaultTenantId);
}

int64_t current_industry_code(const ApiState& state) {
  OnboardingStateFile onboarding = load_onboarding_document(state);
  if (onboarding.draft && onboarding.draft->industry) return *onboarding.draft->industry;
  return state.industry_code;
}

std::string current_actor_id(const ApiState& state) {
  return load_auth_document(state).current_user_id.value_or(kSystemActorId);
}

std::optional<std::string> current_register_id(const ApiState& state) {
  return resolve_runtime_config(load_onboarding_document(state)).terminal_id;
}

std::string default_location_id(const ApiState& state) {
  std::optional<Json> locations = terminal_locations(state);
  if (!locations || locations->empty()) return kDefaultLocationId;
  const Json& first = locations->front();
  if (!first.is_object()) return kDefaultLocationId;
  auto id = first.find("id");
  if (id == first.end() || !id->is_string()) return kDefaultLocationId;
  return id->get<std::string>();
}

std::vector<Json> tenant_locations(const ApiState& state) {
  std::optional<Json> locations = terminal_locations(state);
  if (!locations) return {};
  return std::vector<Json>(locations->begin(), locations->end());
}

void default_location_field(const ApiState& state, Json& record) {
  if (record.is_object()) {
    auto location = record.find("locationId");
    if (location != record.end() && location->is_string()) return;
  }
  json_insert(record, "locationId", default_location_id(state));
}

std::optional<std::string> read_tenant_setting(const ApiState& state, const std::string& key) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT value FROM tenant_settings WHERE tenant_id = ?1 AND key = ?2 LIMIT 1",
      {current_tenant_id(state), key});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  const Json& row = rows->front();
  auto value = row.find("value");
  if (value == row.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void logout_local_session(const ApiState& state) {
  // The same lock as the login routes, so a login that lands meanwhile is not undone half-way.
  auto changes = lock_auth_document_changes();
  auto loaded = load_auth_document_for_change(state);
  // An unreadable document holds no session this till could clear; writing would drop its users.
  if (!std::holds_alternative<AuthStateFile>(loaded)) return;
  AuthStateFile document = std::get<AuthStateFile>(std::move(loaded));
  if (!document.current_user_id && !document.access_token && !document.refresh_token) return;
  document.current_user_id.reset();
  document.access_token.reset();
  document.refresh_token.reset();
  (void)save_auth_state(state, document);
}

Json build_row_metadata(Json record, const ApiState& state, const std::optional<std::string>& id) {
  if (!record.is_object()) record = Json::object();
  record["id"] = id ? *id : new_clock_uuid_text();
  record["tenantId"] = current_tenant_id(state);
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
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return attach_child_rows(state, collection_key, std::move(rows->front()));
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
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace pos
