/*
 * Maps an industry code to its texts, navigation and default modules, and a list of module keys to
 * the feature flags those modules switch on. When a draft is saved, its keys, or the industry's
 * defaults, pass through desktop_feature_flags into the tenant's stored flags, and the
 * open-session setting is then brought into line with them. Sales later ask
 * register_sessions_enabled, which reads the flags back and falls back on the same defaults. The
 * key spellings tie it all together: a key without a row in kModuleFlags turns nothing on.
 */
#include "core/onboarding/desktop_modules.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/api_runtime/tenant_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/onboarding/tenant_creation.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/table_changes.h"
#include "core/onboarding/tenant_modules.h"

namespace pos {
namespace {

// The row count is part of the type, so a new module must raise it too. A count larger than the
// rows would leave empty pairs, and desktop_feature_flags would then write a flag with an empty
// name. Keys must be lowercase here, because module_flag_name lowers its input before comparing.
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

// The texts of an industry's profile; the last row serves every code without a row of its own.
struct VerticalTexts {
  int64_t code;
  std::string_view name;
  std::string_view dashboard_title;
  std::string_view receipt_template;
  // The position is the role code less one; build_vertical_profile relies on that order when it
  // numbers the labels.
  std::array<std::string_view, 4> role_names;  // owner, manager, cashier, staff
};

// A new industry's row goes above the retail one, because vertical_texts falls back to whichever
// row stands last.
constexpr VerticalTexts kVerticals[] = {
    {2, "Pharmacy", "Pharmacy POS", "pharmacy",
     {"Owner", "Pharmacist (Manager)", "Dispenser", "Pharmacy Assistant"}},
    {3, "Salon", "Salon POS", "salon",
     {"Owner", "Salon Manager", "Receptionist", "Stylist / Therapist"}},
    {4, "Restaurant", "Restaurant POS", "restaurant",
     {"Owner", "Restaurant Manager", "Server", "Kitchen / Bar Staff"}},
    {5, "Hotel", "Hotel POS", "hotel", {"Owner", "Hotel Manager", "Front Desk Agent", "Hotel Staff"}},
    {6, "Invoicing", "Invoicing", "invoicing",
     {"Owner", "Account Manager", "Billing Specialist", "Staff"}},
    {7, "Hospital", "Hospital Operations", "hospital",
     {"Owner", "Hospital Administrator", "Billing Clerk", "Clinical Staff"}},
    {1, "Retail", "POS Dashboard", "retail", {"Owner", "Manager", "Cashier", "Staff"}},
};

// The reference points into the constant table, so callers may keep it. Code 99, for example,
// matches no row and gets the retail texts.
const VerticalTexts& vertical_texts(int64_t industry_code) {
  for (const VerticalTexts& texts : kVerticals) {
    if (texts.code == industry_code) return texts;
  }
  return kVerticals[std::size(kVerticals) - 1];
}

}  // namespace

// A linear search over the table; " Kitchen " is reduced to "kitchen" and gives
// "EnableKitchenDisplay".
std::optional<std::string> module_flag_name(std::string_view module_key) {
  std::string key = trim_lowercase(module_key);
  for (const auto& [module, flag] : kModuleFlags) {
    if (module == key) return std::string(flag);
  }
  return std::nullopt;
}

// These keys become flags only through desktop_feature_flags, so the order has no effect on what
// is stored. Code 99 has a selection of its own here, while its texts and navigation are retail's.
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
      // A restaurant serves at its tables and cooks from the kitchen display from the first day.
      return {"dashboard", "quick-order", "orders", "tables", "kitchen", "inventory", "categories",
              "transactions", "register", "payments", "settings", "sync", "users"};
    case 5:
      return {"dashboard", "hotel-dashboard", "front-desk", "reservations", "housekeeping",
              "checkout", "inventory", "transactions", "register", "payments", "settings", "sync",
              "users", "reports"};
    // Invoicing and hospital leave out "register", so their default flags have
    // EnableRegisterSessions false and saving them records that no open session is required.
    case 6:
      return {"dashboard", "invoices", "inventory", "categories", "customers", "payments",
              "transactions", "settings", "sync", "reports", "users"};
    case 7:
      return {"dashboard", "hospital-patients", "hospital-wards", "hospital-encounters", "payments",
              "settings", "sync", "reports", "customers", "users", "audit"};
    case 99:
      return {"dashboard", "checkout", "quick-order", "inventory", "transactions", "register",
              "settings", "sync", "users", "categories", "reports"};
    default:
      return {"dashboard", "checkout", "inventory", "transactions", "register", "payments",
              "settings", "sync", "users", "reports", "customers", "purchasing", "promotions",
              "audit"};
  }
}

// For an industry with its own case here, a key added to its defaults belongs in this list too.
// Otherwise the module would be on by default, yet selected_module_keys would refuse the same key
// when the owner sends it.
std::vector<std::string> navigation_module_keys(int64_t industry_code) {
  switch (industry_code) {
    case 2:
      return {"dashboard", "checkout", "pharmacy", "customers", "inventory", "transactions",
              "register", "payments", "reports", "users", "audit", "settings", "sync"};
    case 3:
      return {"dashboard", "checkout", "appointments", "salon-calendar", "customers", "inventory",
              "transactions", "register", "payments", "reports", "users", "audit", "settings",
              "sync"};
    case 4:
      return {"dashboard", "quick-order", "orders", "tables", "kitchen", "inventory", "categories",
              "transactions", "register", "payments", "customers", "reports", "users", "audit",
              "settings", "sync"};
    case 5:
      return {"dashboard", "hotel-dashboard", "front-desk", "reservations", "housekeeping",
              "checkout", "inventory", "transactions", "register", "payments", "reports", "users",
              "audit", "settings", "sync"};
    case 6:
      return {"dashboard", "invoices", "inventory", "categories", "customers", "payments",
              "transactions", "reports", "users", "audit", "settings", "sync"};
    case 7:
      return {"dashboard", "hospital-patients", "hospital-encounters", "hospital-wards",
              "customers", "payments", "reports", "users", "audit", "settings", "sync"};
    default:
      return {"dashboard", "checkout", "customers", "inventory", "purchasing", "promotions",
              "transactions", "register", "payments", "reports", "users", "audit", "settings",
              "sync"};
  }
}

Json nav_sections_json(int64_t industry_code) {
  Json sections = Json::array();
  for (const std::string& key : navigation_module_keys(industry_code)) {
    // Only this output is renamed. The module key stays "dashboard", and "overview" sent back as a
    // module key would be refused.
    sections.push_back(key == "dashboard" ? std::string("overview") : key);
  }
  return sections;
}

Json build_vertical_profile(int64_t industry_code, const Json& flags) {
  const VerticalTexts& texts = vertical_texts(industry_code);
  Json role_labels = Json::object();
  for (size_t i = 0; i < texts.role_names.size(); ++i) {
    // Role codes start at 1 and the array at 0, so for a pharmacy index 2 becomes "3":
    // "Dispenser".
    role_labels[std::to_string(i + 1)] = texts.role_names[i];
  }
  // "industry" keeps the code as given even when the texts come from the fallback row: 99 yields
  // industry 99 with the name "Retail".
  Json profile = {
      {"dashboardTitle", texts.dashboard_title},
      {"defaultCurrency", "PKR"},
      {"features", flags},
      {"fiscalAdapterId", "FBR"},
      {"industry", industry_code},
      {"industryName", texts.name},
      {"label", texts.name},
      {"navSections", nav_sections_json(industry_code)},
      {"receiptTemplate", texts.receipt_template},
      {"roleLabels", std::move(role_labels)},
  };
  // The flags are laid over the finished profile, so a flag named like a fixed member would
  // replace it. "industry" is skipped to let the argument's code stand. Flags that are not an
  // object appear under "features" only.
  if (flags.is_object()) {
    for (const auto& [name, value] : flags.items()) {
      if (name != "industry") profile[name] = value;
    }
  }
  return profile;
}

Result<std::vector<std::string>> selected_module_keys(const Json& body, int64_t industry_code) {
  // The order of the tests matters: indexing a constant object by a missing key is undefined, so
  // contains must come before the subscript.
  if (!body.is_object() || !body.contains("moduleKeys") || !body["moduleKeys"].is_array()) {
    return fail("moduleKeys must be an array.");
  }
  std::vector<std::string> allowed = navigation_module_keys(industry_code);
  std::vector<std::string> keys;
  for (const Json& element : body["moduleKeys"]) {
    if (!element.is_string()) return fail("Every module key must be a string.");
    std::string key(trim_unicode(element.get_ref<const std::string&>()));
    if (key.empty()) continue;
    // The comparison is exact, so "Checkout" is refused here although module_flag_name would
    // accept it. One unsupported key rejects the whole selection.
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return fail("A module is not supported by this POS vertical.");
    }
    // The first occurrence keeps its place. For retail, [" checkout ", "", "checkout"] ends as
    // "checkout", "settings".
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  // An empty array is therefore a valid choice and gives "settings" alone.
  if (std::find(keys.begin(), keys.end(), "settings") == keys.end()) keys.emplace_back("settings");
  return keys;
}

Json desktop_feature_flags(const std::vector<std::string>& module_keys, int64_t industry_code) {
  Json flags = Json::object();
  flags["industry"] = industry_code;
  // Each known flag is written out as false first, so a module that is off is stored as such.
  // Leaving it out would not do: register_sessions_enabled reads a missing flag as on.
  for (const auto& entry : kModuleFlags) flags[std::string(entry.second)] = false;
  for (const std::string& key : module_keys) {
    if (auto flag = module_flag_name(key)) flags[*flag] = true;
  }
  // Needed for key lists that did not come through selected_module_keys and may lack "settings".
  flags["EnableSettings"] = true;
  return flags;
}

bool register_sessions_enabled(const ApiState& state) {
  int64_t industry = current_industry_code(state);
  // Tenant and industry are both part of the cache key below, so switching either one cannot bring
  // back the other's answer.
  std::string tenant_id = current_tenant_id(state).value_or(kDefaultTenantId);
  // Every sale asks; the answer is worked out again only once a commit has changed the flags.
  Result<std::shared_ptr<const Json>> enabled = read_until_changed(
      state.data_dir, "register_sessions_enabled\n" + tenant_id + "\n" + std::to_string(industry),
      {"feature_flags"}, [&]() -> Result<Json> {
        Result<Json> flags = load_tenant_feature_flags(
            state, industry, desktop_feature_flags(default_module_keys(industry), industry));
        if (!flags.ok()) return std::move(flags).error();
        auto flag = flags->find("EnableRegisterSessions");
        // Only a stored boolean false turns sessions off; a missing flag or one of another type
        // counts as on.
        return Json(flag == flags->end() || !flag->is_boolean() || flag->get<bool>());
      });
  // A till that cannot tell keeps the safer rule: sessions on.
  if (!enabled.ok() || !(*enabled)->is_boolean()) return true;
  return (*enabled)->get<bool>();
}

// Works in one direction only. With the flag on it returns without writing, and the stored setting
// keeps its value. Flags that are not an object, or that lack the flag, count as off here, the
// opposite of how register_sessions_enabled reads a missing flag.
Status apply_register_session_policy(const ApiState& state, const Json& flags) {
  if (flags.is_object()) {
    auto enabled = flags.find("EnableRegisterSessions");
    if (enabled != flags.end() && enabled->is_boolean() && enabled->get<bool>()) return {};
  }
  return upsert_tenant_setting(state, "session.requireOpenSession", "false", now_unix_ms(),
                               kSettingSourceOwner);
}

Status save_desktop_modules(const ApiState& state, const std::optional<DraftData>& draft) {
  if (!draft) return {};
  int64_t industry = draft->industry.value_or(1);
  // A key list that is present but empty is still a choice: it leaves just EnableSettings on, and
  // the defaults are not used.
  std::vector<std::string> keys =
      draft->module_keys ? *draft->module_keys : default_module_keys(industry);
  Json flags = desktop_feature_flags(keys, industry);
  // The flags go in before the policy, so a refused write returns here with the session setting
  // untouched.
  if (Status stored = ensure_local_tenant(state, flags); !stored.ok()) {
    return store_write_refusal(stored.error(), "desktop_features_write_failed");
  }
  // By now the flags are stored, so a failure here is only logged and the caller still gets
  // success.
  if (Status policy = apply_register_session_policy(state, flags); !policy.ok()) {
    log_warn("features", "register session policy sync failed: " + policy.error().message);
  }
  return {};
}

}  // namespace pos
