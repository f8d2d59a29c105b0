/*
 * Works out which permission keys a user holds by building a set in layers: the role's built-in
 * defaults, then the tenant's template rows, then the user's own override rows, so a later layer
 * wins. The load_ functions pass a failed read on as an error, and user_holds_permission turns
 * that into a refusal. The functions that feed the screen replace a failure with a fallback
 * instead. Each call queries the database again, so a changed row counts from the next call.
 */
#include "core/api_runtime/auth_settings/identity/permissions.h"

#include <algorithm>
#include <optional>

#include "core/api_runtime/request_context.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Missing from a manager's defaults, yet a template or override row can still add them.
constexpr std::string_view kManagerWithheld[] = {"users.manage", "settings.fiscal_tax.manage"};

// A JSON number, or a text that reads whole as a floating-point number.
std::optional<double> numeric_is_allowed(const Json& row) { return json_field_f64(row, "isAllowed"); }

// Makes a failed query look like an empty table, so it does not suit an access decision.
std::vector<Json> rows_or_none(Result<std::vector<Json>> rows) {
  return rows.ok() ? std::move(rows).value() : std::vector<Json>();
}

}  // namespace

// The view refers to constant text that lives as long as the program, so callers may keep it.
std::string_view permission_need(std::string_view key) {
  for (const PermissionNeed& need : kPermissionNeeds) {
    if (need.key == key) return need.sentence;
  }
  return "This needs a permission you do not have.";
}

bool is_permission_key(std::string_view key) {
  return std::find(kPermissionKeys.begin(), kPermissionKeys.end(), key) != kPermissionKeys.end();
}

Json all_permissions_json() {
  Json keys = Json::array();
  for (std::string_view key : kPermissionKeys) keys.push_back(std::string(key));
  return keys;
}

std::vector<std::string> role_default_permissions(int64_t role) {
  std::vector<std::string> keys;
  // A manager starts with 15 of the 17 keys.
  if (role == kRoleManager) {
    for (std::string_view key : kPermissionKeys) {
      if (std::find(std::begin(kManagerWithheld), std::end(kManagerWithheld), key) ==
          std::end(kManagerWithheld)) {
        keys.emplace_back(key);
      }
    }
  } else if (role < kRoleManager) {
    keys.assign(kPermissionKeys.begin(), kPermissionKeys.end());
  } else if (role == kRoleCashier) {
    keys.emplace_back("cash.movement.create");
  }
  return keys;
}

// Later rows win: for one key, a row with 0 followed by a row with 1 leaves the key held. Removing
// a key that is not in the set changes nothing.
void apply_permission_rows(PermissionSet& keys, const std::vector<Json>& rows) {
  for (const Json& row : rows) {
    auto key = json_field_str(row, "permissionKey");
    if (!key) continue;
    std::optional<double> allowed = numeric_is_allowed(row);
    if (allowed && *allowed == 0) {
      keys.erase(std::string(*key));
    } else {
      keys.emplace(*key);
    }
  }
}

// Meant for rows on their way to the screen. A normalized row must not go to apply_permission_rows
// afterwards: 0 has become false there, which is no longer the number 0 and would add the key
// instead of removing it.
void normalize_is_allowed(Json& row) {
  std::optional<double> allowed = numeric_is_allowed(row);
  if (!allowed) return;
  // NaN is "not 0", so it reads as allowed, as in apply_permission_rows.
  row["isAllowed"] = !(*allowed == 0);
}

namespace {

// The role's defaults with the tenant's template rows applied.
Result<PermissionSet> role_template_keys(const ApiState& state, const std::string& tenant_id, int64_t role) {
  std::vector<std::string> defaults = role_default_permissions(role);
  PermissionSet keys(defaults.begin(), defaults.end());
  // The aliases supply the member names apply_permission_rows looks for; without permissionKey it
  // would skip the row.
  Result<std::vector<Json>> templates = query_rows_json(
      state.data_dir,
      "SELECT permission_key AS permissionKey, is_allowed AS isAllowed FROM "
      "role_permission_templates WHERE tenant_id = ?1 AND role = ?2",
      {tenant_id, std::to_string(role)});
  // Falling back to the defaults here could hand out a key that a template row takes away, so the
  // error goes to the caller.
  if (!templates.ok()) return std::move(templates).error();
  apply_permission_rows(keys, *templates);
  return keys;
}

}  // namespace

// What a role's keys look like on the configuration screen and in the template's answer; access
// decisions go through load_effective_permissions, so a defaulted tenant here decides nothing.
PermissionSet role_permissions(const ApiState& state, int64_t role) {
  Result<PermissionSet> keys =
      role_template_keys(state, current_tenant_id(state).value_or(kDefaultTenantId), role);
  if (keys.ok()) return std::move(keys).value();
  // These defaults may include keys the tenant's templates remove, which is acceptable for display
  // alone.
  std::vector<std::string> defaults = role_default_permissions(role);
  return PermissionSet(defaults.begin(), defaults.end());
}

// Unlike role_permissions, it does not fall back to the default tenant, whose templates could
// grant different keys.
Result<PermissionSet> load_role_permissions(const ApiState& state, int64_t role) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  return role_template_keys(state, *tenant, role);
}

Result<PermissionSet> load_effective_permissions(const ApiState& state, const LocalUser& user) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  Result<PermissionSet> role_keys = role_template_keys(state, *tenant, static_cast<int64_t>(user.role));
  if (!role_keys.ok()) return std::move(role_keys).error();
  PermissionSet keys = std::move(role_keys).value();
  Result<std::vector<Json>> overrides = query_rows_json(
      state.data_dir,
      "SELECT permission_key AS permissionKey, is_allowed AS isAllowed FROM "
      "user_permission_overrides WHERE tenant_id = ?1 AND user_id = ?2",
      {*tenant, user.id});
  if (!overrides.ok()) return std::move(overrides).error();
  // Applied last, so the user's own rows beat the template. A cashier starts with
  // cash.movement.create; a template row with refund.approve at 1 and an override with
  // cash.movement.create at 0 leave just refund.approve.
  apply_permission_rows(keys, *overrides);
  return keys;
}

// What the page is shown: a failed read of the overrides shows the role's keys, which only
// hides or shows screens; the routes decide through load_effective_permissions.
PermissionSet effective_permissions(const ApiState& state, const LocalUser& user) {
  Result<PermissionSet> keys = load_effective_permissions(state, user);
  // The fallback deals with its own failures, down to the built-in defaults, so there is a set to
  // return in either case.
  return keys.ok() ? std::move(keys).value() : role_permissions(state, user.role);
}

bool user_holds_permission(const ApiState& state, const LocalUser& user, std::string_view key) {
  // Tested before any query: an inactive user is refused whatever the rows say.
  if (!user.is_active) return false;
  Result<PermissionSet> held = load_effective_permissions(state, user);
  return held.ok() && held->contains(std::string(key));
}

// A read for the screen (the same defaulted tenant as role_permissions); it decides nothing.
Json list_user_overrides(const ApiState& state, const std::string& user_id) {
  Json overrides = Json::array();
  // rows_or_none returns a vector by value and the loop keeps it alive to the end, so each row can
  // be changed and moved out.
  for (Json& row : rows_or_none(query_rows_json(
           state.data_dir, "SELECT * FROM user_permission_overrides WHERE tenant_id = ?1 AND user_id = ?2",
           {current_tenant_id(state).value_or(kDefaultTenantId), user_id}))) {
    normalize_is_allowed(row);
    overrides.push_back(std::move(row));
  }
  return overrides;
}

}  // namespace pos
