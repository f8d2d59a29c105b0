/*
 * Turns a selection of module keys into the flag object stored for the tenant. A draft supplies
 * the keys, or its industry's default list does; each key is looked up in one table, and the
 * resulting flags are stored before the register-session setting is brought in line with them. The
 * flags decide that setting, so both steps must work from the same object.
 */
#include "core/api_runtime/auth_settings/desktop_modules.h"

#include <array>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/tenant_settings.h"
#include "core/app/file_log.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/onboarding/tenant_creation.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// Keys must be written here in lower case, because module_flag_name lowers what it is given before
// comparing. The size is spelled out and must match the rows: a larger number would leave empty
// pairs at the end, and an empty key would then match one of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kModuleFlags = {{
    {"dashboard", "EnableDashboard"},
    {"checkout", "EnableCheckout"},
    {"quick-order", "EnableQuickOrder"},
    {"orders", "EnableOrders"},
    {"inventory", "EnableInventory"},
    {"transactions", "EnableTransactions"},
    {"register", "EnableRegisterSessions"},
    {"payments", "EnablePayments"},
    {"settings", "EnableSettings"},
    {"sync", "EnableSync"},
    {"categories", "EnableCategories"},
    {"reports", "EnableReports"},
    {"customers", "EnableCustomerManagement"},
    {"purchasing", "EnablePurchasing"},
    {"promotions", "EnablePromotions"},
    {"audit", "EnableAudit"},
    {"tables", "EnableTableManagement"},
    {"kitchen", "EnableKitchenDisplay"},
    {"users", "EnableUserManagement"},
    {"pharmacy", "EnablePharmacy"},
    {"appointments", "EnableAppointments"},
    {"salon-calendar", "EnableSalonCalendar"},
    {"hotel-dashboard", "EnableHotelDashboard"},
    {"front-desk", "EnableFrontDesk"},
    {"reservations", "EnableReservations"},
    {"housekeeping", "EnableHousekeeping"},
    {"invoices", "EnableInvoicing"},
    {"hospital-patients", "EnableHospitalPatients"},
    {"hospital-wards", "EnableHospitalWards"},
    {"hospital-encounters", "EnableHospitalEncounters"},
}};

}  // namespace

std::optional<std::string> module_flag_name(std::string_view module_key) {
  // " Front-Desk " becomes "front-desk" and so finds "EnableFrontDesk"; inner spaces or
  // underscores are not changed and find nothing.
  std::string key = trim_lowercase(module_key);
  for (const auto& [module, flag] : kModuleFlags) {
    if (module == key) return std::string(flag);
  }
  return std::nullopt;
}

// Lists without "register" (codes 6 and 7) lead apply_register_session_policy to switch off the
// open-session rule. "tables" and "kitchen" are in none of the lists, so they come on only through
// an explicit choice.
std::vector<std::string> default_module_keys(int64_t industry_code) {
  switch (industry_code) {
    case 2:
      return {"dashboard", "checkout", "pharmacy", "inventory", "transactions", "register",
              "payments", "settings", "sync", "users", "reports", "customers", "audit"};
    case 3:
      return {"dashboard", "checkout", "appointments", "salon-calendar", "inventory",
              "transactions", "register", "payments", "settings", "sync", "users", "reports",
              "customers"};
    case 4:
      return {"dashboard", "quick-order", "orders", "inventory", "categories", "transactions",
              "register", "payments", "settings", "sync", "users"};
    case 5:
      return {"dashboard", "hotel-dashboard", "front-desk", "reservations", "housekeeping",
              "checkout", "inventory", "transactions", "register", "payments", "settings", "sync",
              "users", "reports"};
    case 6:
      return {"dashboard", "invoices", "customers", "payments", "transactions", "settings", "sync",
              "reports", "users"};
    case 7:
      return {"dashboard", "hospital-patients", "hospital-wards", "hospital-encounters", "payments",
              "settings", "sync", "reports", "customers", "users", "audit"};
    case 99:
      return {"dashboard", "checkout", "quick-order", "inventory", "transactions", "register",
              "settings", "sync", "users", "categories", "reports"};
    // Code 1, which save_desktop_modules assumes for a draft without an industry, lands here too.
    default:
      return {"dashboard", "checkout", "inventory", "transactions", "register", "payments",
              "settings", "sync", "users", "reports", "customers", "purchasing", "promotions",
              "audit"};
  }
}

Json desktop_feature_flags(const std::vector<std::string>& module_keys, int64_t industry_code) {
  Json flags = Json::object();
  flags["industry"] = industry_code;
  // Every flag is written as false first, so a module left out is stored as off instead of being
  // absent.
  for (const auto& entry : kModuleFlags) flags[std::string(entry.second)] = false;
  for (const std::string& key : module_keys) {
    // An unknown key is skipped without an error, and a repeated key just sets the same flag
    // again.
    if (auto flag = module_flag_name(key)) flags[*flag] = true;
  }
  // Set after the loop so that a selection without "settings" cannot turn it off.
  flags["EnableSettings"] = true;
  return flags;
}

Status apply_register_session_policy(const ApiState& state, const Json& flags) {
  // Flags that are not an object, or a flag that is missing or not a boolean, count as off and
  // lead to the write below. When register sessions are on nothing is written, so an earlier
  // "false" stays as it is.
  if (flags.is_object()) {
    auto enabled = flags.find("EnableRegisterSessions");
    if (enabled != flags.end() && enabled->is_boolean() && enabled->get<bool>()) return {};
  }
  return upsert_tenant_setting(state, "session.requireOpenSession", "false", now_unix_ms(),
                               "owner");
}

Status save_desktop_modules(const ApiState& state, const std::optional<DraftData>& draft) {
  // Without a draft there is nothing to store, which counts as success.
  if (!draft) return {};
  int64_t industry = draft->industry.value_or(1);
  // An empty list that is present is a choice and is used as it is, leaving only EnableSettings
  // on; the defaults step in only when the list is absent.
  std::vector<std::string> keys =
      draft->module_keys ? *draft->module_keys : default_module_keys(industry);
  Json flags = desktop_feature_flags(keys, industry);
  if (Status stored = ensure_local_tenant(state, flags); !stored.ok()) {
    return store_write_refusal(stored.error(), "desktop_features_write_failed");
  }
  // The flags are already stored at this point, so a failure here is logged and the save still
  // succeeds.
  if (Status policy = apply_register_session_policy(state, flags); !policy.ok()) {
    log_warn("features", "register session policy sync failed: " + policy.error().message);
  }
  return {};
}

}  // namespace pos
