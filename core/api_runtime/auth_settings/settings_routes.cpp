#include "core/api_runtime/auth_settings/settings_routes.h"

#include <optional>
#include <string>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/desktop_settings.h"
#include "core/api_runtime/auth_settings/desktop_settings_writer.h"
#include "core/onboarding/governance_policy.h"
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/auth_settings/pos_settings_writer.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/hardware/hardware_config.h"
#include "core/hardware/register_settings.h"
#include "core/lan/leases/shared_config_queue.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// The members of `section` in `saved` whose values differ from `before`'s; an empty object when
// the section is not an object.
Json changed_members(const Json& saved, const Json& before, const char* section) {
  Json changed = Json::object();
  auto now = saved.find(section);
  if (now == saved.end() || !now->is_object()) return changed;
  auto was = before.find(section);
  for (const auto& [key, value] : now->items()) {
    if (was == before.end() || !was->is_object() || !was->contains(key) || was->at(key) != value) {
      changed[key] = value;
    }
  }
  return changed;
}
constexpr const char* kFiscalTaxPermission = "settings.fiscal_tax.manage";

}  // namespace

ApiResponse get_settings(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::string register_id = query_param(request, "registerId").value_or(kDefaultRegisterId);
  // The screen shows what the store holds; a policy that cannot be fetched now comes next time.
  if (Result<int64_t> synced = load_tenant_policy_settings(state); !synced.ok()) {
    log_warn("settings", "governance tenant policy sync failed: " + synced.error().message);
  }
  // Reading makes sure of the register's row, a write the store may refuse for the tenant or
  // register the till was given.
  Result<Json> settings = load_pos_settings(state, register_id, true);
  if (!settings.ok()) {
    return error_response(store_write_refusal(settings.error(), "desktop_settings_read_failed"));
  }
  insert_desktop_settings(*settings, load_desktop_settings(state));
  return json_response(200, *settings);
}

ApiResponse update_settings(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed) return error_response(parsed.error());
  const Json& body = *parsed;

  Result<AuthStateFile> session = load_auth_document(state.data_dir);
  if (!session) return error_response(session.error());
  std::optional<LocalUser> user = find_current_user(*session);
  // Even a null `branding` asks for the owner: the member alone says the sender meant to change it.
  if (body.is_object() && body.contains("branding") && (!user || user->role != kRoleOwner)) {
    return error_response(403, "owner_required",
                          "Only the owner account can change receipt branding.");
  }

  std::string register_id = query_param(request, "registerId")
                                .value_or(json_field_string(body, "registerId")
                                              .value_or(kDefaultRegisterId));
  Result<Json> stored = load_pos_settings(state, register_id, false);
  if (!stored.ok()) {
    return error_response(store_write_refusal(stored.error(), "desktop_settings_read_failed"));
  }

  // A section the body sends replaces the stored one whole.
  Json settings = *stored;
  json_merge_objects(settings, body);
  for (const char* desktop_section : {"tax", "session", "branding", "pricing"}) {
    settings.erase(desktop_section);
  }
  if (state.industry_code == kRestaurantIndustry) normalize_restaurant_order_type(settings);
  keep_stored_fbr_token(settings, *stored);
  settings["registerId"] = register_id;
  settings["updatedAt"] = now_iso8601();
  local_fiscal_endpoint_defaults(settings, tenant_revenue_authority(state));

  // The tax applies to every sale of the tenant and the fiscal endpoints receive the bearer
  // token, so neither changes on the say of any manager; the unchanged copy the screen sends with
  // every save passes.
  bool fiscal_tax_change = tax_change_requested(body, load_desktop_settings(state)) ||
                           fiscal_destination_changed(settings, *stored);
  if (fiscal_tax_change && !(user && user_holds_permission(state, *user, kFiscalTaxPermission))) {
    return error_response(403, "fiscal_settings_forbidden",
                          "Only a user with the settings.fiscal_tax.manage permission can change "
                          "tax or fiscal endpoint settings.");
  }

  Result<DesktopSettingsSave> saved = save_desktop_settings(state, body);
  if (!saved.ok()) {
    return error_response(store_write_refusal(saved.error(), "desktop_tenant_settings_write_failed"));
  }
  if (Status written = write_pos_settings(state, settings); !written.ok()) {
    return error_response(store_write_refusal(written.error(), "desktop_settings_write_failed"));
  }
  // The print path reads the shell's hardware record: a printer changed here is the one it uses,
  // while a save that leaves the printer as stored keeps what the shell saved since.
  if (Json changed = changed_members(settings, *stored, "hardware"); !changed.empty()) {
    if (Status adopted = adopt_register_printer_settings(changed); !adopted.ok()) {
      return error_response(store_write_refusal(adopted.error(), "desktop_settings_write_failed"));
    }
  }

  insert_desktop_settings(settings, load_desktop_settings(state));
  // The screen takes the answer as its new settings, so it sees the token as GET shows it.
  mask_pos_settings_secrets(settings);
  if (!saved->tax_queued) return json_response(200, settings);
  // The screen takes this answer as its settings too: the saved document, its tax still the one in
  // force, with word that the tax change waits for the cluster.
  settings["message"] =
      "Saved. This setting applies to every till, so it will take effect once this till can reach "
      "the others again.";
  settings["pendingSharedConfig"] = count_pending_shared_config(state);
  settings["queued"] = true;
  settings["reason"] = "shared_config_queued";
  return json_response(202, settings);
}

}  // namespace pos
