/*
 * Builds the onboarding status as one JSON object from two single rows, the state and the draft,
 * of a store scope. The command picks the scope from the active industry, logs, and hands the
 * folder to the reader, which opens the store before it queries. A scope without a store gets a
 * fixed default view; otherwise the rows are merged, blank texts become null, and missing cloud
 * addresses are filled in from the environment or the built-in defaults. Both views carry the same
 * keys, so a key added to one belongs in the other too.
 */
#include "core/onboarding/onboarding_status_view.h"

#include <cstdint>
#include <limits>

#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/base/json_text.h"
#include "core/base/text_helpers.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/tenant_scope.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/cloud_api_url.h"

namespace pos {
namespace {

constexpr const char* kStateRowSql =
    "SELECT state, tenant_id AS tenantId, last_publish_error AS lastPublishError FROM onboarding_state WHERE id = 1";
// The aliases become the JSON keys of the row, and the reader looks fields up by exactly these
// names; a renamed alias would silently turn its field into null or its default.
constexpr const char* kDraftRowSql =
    "SELECT tenant_id AS tenantId, registry_namespace AS registryNamespace, display_name AS displayName, "
    "business_type AS businessType, industry, revenue_authority AS revenueAuthority, store_id AS storeId, "
    "store_name AS storeName, store_city AS storeCity, store_address AS storeAddress, store_phone AS storePhone, "
    "terminal_id AS terminalId, terminal_display_name AS terminalDisplayName, "
    "terminal_serial_hint AS terminalSerialHint, is_primary_inventory AS isPrimaryInventory, "
    "governance_api_url AS governanceApiUrl, pos_api_url AS posApiUrl FROM onboarding_draft WHERE id = 1";


// An integral JSON number within the signed 64-bit range.
std::optional<int64_t> integral_field(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_number_integer()) {
    // The JSON library counts unsigned values as integers too. Without this check
    // 9223372036854775808, one above the signed maximum, would wrap to a negative number; here it
    // reads as absent.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return it->get<int64_t>();
  }
  // Texts, null and fractional types end here, so even 1.0 counts as absent and not as 1.
  return std::nullopt;
}

// Reads the flag from whatever type the row holds, and leans towards true: only an explicit false,
// a zero or one of four texts turns it off. So 0 and "False" give false, while a missing key, null
// or "no" gives true.
bool primary_inventory(const Json& row) {
  auto it = row.find("isPrimaryInventory");
  if (it == row.end()) return true;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    return !(text == "0" || text == "false" || text == "FALSE" || text == "False");
  }
  return true;
}

Json governance_config() {
  return Json{{"envPathHint", "embedded .env"}, {"missingEnv", missing_cloud_config_keys()}, {"provider", "cloudflare-d1"}};
}

// The answer for a scope that has no store yet. Only the cloud settings are looked up; the rest is
// fixed.
Json default_view() {
  Json view = Json::object();
  for (const char* key : {"businessType", "displayName", "governanceApiUrl", "industry", "lastPublishAttemptAt",
                          "lastPublishError", "posApiUrl", "revenueAuthority", "storeAddress", "storeCity", "storeId",
                          "storeName", "storePhone", "tenantId", "terminalDisplayName", "terminalId",
                          "terminalSerialHint"}) {
    view[key] = nullptr;
  }
  view["state"] = "Uninitialized";
  view["registryNamespace"] = "public";
  view["isPrimaryInventory"] = true;
  view["hasGovernanceConnection"] = false;
  view["cloudConfigured"] = cloud_backend_configured();
  view["governanceConfig"] = governance_config();
  view["createdAt"] = "";
  view["updatedAt"] = "";
  return view;
}

}  // namespace

std::optional<std::string> non_blank_string_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  // Trimming only decides whether the text is blank: "  " is dropped, while " Main " comes back
  // with its spaces.
  if (trim_unicode(text).empty()) return std::nullopt;
  return text;
}

std::filesystem::path onboarding_command_scope_dir(const std::filesystem::path& app_data_dir) {
  int64_t code = active_industry_code();
  // An unset industry would have no scope of its own to read, so it falls back to code 1; any
  // other code, 3 for example, is used as it is.
  return resolve_tenant_scope_dir(app_data_dir, code == kIndustryUnset ? 1 : code);
}

Result<Json> read_onboarding_status(const std::filesystem::path& scope_dir) {
  Result<bool> opened = open_local_store(scope_dir);
  if (!opened) return opened.error();
  // Three outcomes are kept apart: an error means the store could not be opened, false means there
  // is none yet and the defaults apply, true means the tables can be queried.
  if (!*opened) return default_view();

  Result<std::vector<Json>> state_rows = query_rows_json(scope_dir, kStateRowSql, {});
  if (!state_rows) return state_rows.error();
  // A store may exist before its state row does; that still reads as not started, not as a
  // failure.
  Json state_row = state_rows->empty()
                       ? Json{{"state", "Uninitialized"}, {"tenantId", nullptr}, {"lastPublishError", nullptr}}
                       : state_rows->front();
  Result<std::vector<Json>> draft_rows = query_rows_json(scope_dir, kDraftRowSql, {});
  if (!draft_rows) return draft_rows.error();
  // An empty object lets the field lookups below run unchanged and find nothing.
  Json draft = draft_rows->empty() ? Json::object() : draft_rows->front();

  Json view = Json::object();
  std::string state = non_blank_string_field(state_row, "state").value_or("Uninitialized");
  // Only a bound till gets the built-in cloud addresses below; before that, an address nobody has
  // set stays null.
  const bool bound = state == "Bound";
  view["state"] = state;
  for (const char* key : {"businessType", "displayName", "storeAddress", "storeCity", "storeId", "storeName",
                          "storePhone", "terminalDisplayName", "terminalId", "terminalSerialHint"}) {
    view[key] = text_or_null(non_blank_string_field(draft, key));
  }
  view["cloudConfigured"] = cloud_backend_configured();
  view["createdAt"] = "";
  view["updatedAt"] = "";
  view["lastPublishAttemptAt"] = nullptr;
  view["governanceConfig"] = governance_config();

  std::optional<std::string> governance = non_blank_string_field(draft, "governanceApiUrl");
  // The draft's own address wins. The default origin steps in only when the till is bound and the
  // cloud is configured, and hasGovernanceConnection is set after this step, so it is true for a
  // filled-in address as well.
  if (!governance && bound && cloud_backend_configured()) governance = default_cloud_origin();
  view["governanceApiUrl"] = text_or_null(governance);
  view["hasGovernanceConnection"] = governance.has_value();

  std::optional<int64_t> industry = integral_field(draft, "industry");
  view["industry"] = industry ? Json(*industry) : Json(nullptr);
  std::optional<int64_t> authority = integral_field(draft, "revenueAuthority");
  view["revenueAuthority"] = authority ? Json(*authority) : Json(nullptr);
  view["isPrimaryInventory"] = primary_inventory(draft);
  view["lastPublishError"] = text_or_null(non_blank_string_field(state_row, "lastPublishError"));

  std::optional<std::string> pos_api = non_blank_string_field(draft, "posApiUrl");
  // The order is draft, then POS_API_URL, then, for a bound till, the default of its industry. A
  // bound till with neither address and no industry thus gets the address for industry 1.
  if (!pos_api) pos_api = lookup_env_value("POS_API_URL");
  if (!pos_api && bound) pos_api = default_cloud_api_url(industry.value_or(1));
  view["posApiUrl"] = text_or_null(pos_api);

  view["registryNamespace"] = non_blank_string_field(draft, "registryNamespace").value_or("public");
  std::optional<std::string> tenant = non_blank_string_field(state_row, "tenantId");
  // The state row's tenant takes precedence; the draft's is used only when that one is missing or
  // blank.
  if (!tenant) tenant = non_blank_string_field(draft, "tenantId");
  view["tenantId"] = text_or_null(tenant);
  return view;
}

Result<Json> onboarding_get_status_command(const std::optional<std::filesystem::path>& app_data_dir) {
  if (app_data_dir) append_log_line(*app_data_dir, "INFO", "command", "onboarding_get_status");
  // The running till always has one (start-up stops without it); a caller without one has no scope.
  if (!app_data_dir) return fail("no app data dir");
  Result<Json> view = read_onboarding_status(onboarding_command_scope_dir(*app_data_dir));
  if (!view) {
    // The failure is logged and still returned, so the caller sees the same error as the log.
    append_log_line(*app_data_dir, "INFO", "command", "onboarding_get_status failed: " + view.error().message);
  }
  return view;
}

}  // namespace pos
