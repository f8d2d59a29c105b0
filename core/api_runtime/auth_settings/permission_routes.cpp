/*
 * Shows and changes which permission keys roles and single users hold. The two read routes gather
 * keys, role defaults and stored rows for the screens. The two routes that can grant a key first
 * validate the body, then load the session document and let may_grant compare the wanted keys with
 * those the role or user already has, and write only afterwards. Role templates are replaced as a
 * whole in one transaction, while user overrides are written or removed one key at a time. Each
 * write answers with the state read after it, so the caller need not ask again.
 */
#include "core/api_runtime/auth_settings/permission_routes.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/auth_settings/store_refusals.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// One row of a role's new template. Denied keys are kept as entries too, since a denial is stored
// as a row of its own.
struct TemplateEntry {
  std::string key;
  bool allowed = true;
};

ApiResponse invalid_body(const std::string& message) {
  return error_response(400, "invalid_body", message);
}

ApiResponse owner_required() {
  return error_response(403, "owner_required", "Owner role is required.");
}

// A read for the configuration screen: with the tenant unreadable it shows the default tenant's
// rows; it decides nothing.
Json normalized_rows(const ApiState& state, const std::string& sql) {
  // The query must take the tenant as ?1, the only value bound here.
  Json rows = Json::array();
  auto found = query_rows_json(state.data_dir, sql, {current_tenant_id(state).value_or(kDefaultTenantId)});
  // A failed query gives an empty list, so the rest of the configuration still reaches the screen.
  if (!found.ok()) return rows;
  for (Json& row : *found) {
    normalize_is_allowed(row);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Nothing is sorted here: the keys come out in the order in which PermissionSet iterates.
Json sorted_keys_json(const PermissionSet& keys) {
  Json out = Json::array();
  for (const std::string& key : keys) out.push_back(key);
  return out;
}

// The body's `role` rounded half away from zero agrees with the path's role. A role that is not a
// number, or absent, is not compared.
bool body_role_matches(const Json& body, int64_t path_role) {
  std::optional<double> given = json_field_f64(body, "role");
  if (!given) return true;
  // std::round takes 1.5 to 2 and 2.5 to 3, so a body role of 1.5 agrees with path role 2.
  double rounded = std::round(*given);
  // Converting a double outside the int64 range is undefined, so the range is tested before the
  // cast. The upper bound is 2^63 itself, one above the largest int64, hence >= there but < at the
  // lower bound, which is a valid value.
  if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 ||
      rounded >= 9223372036854775808.0) {
    return false;
  }
  return static_cast<int64_t>(rounded) == path_role;
}

// A manager may deny any key and grant the keys he holds himself; granting any other key takes
// the owner, or a manager could hand himself the keys that guard users and fiscal settings. Only
// keys `current` lacks count as granted: re-sending what a role or user already has (the role
// defaults screen sends every key) hands out nothing. An unreadable `current` makes every key new.
bool may_grant(const ApiState& state, const std::optional<LocalUser>& acting,
               const std::vector<std::string>& requested, const Result<PermissionSet>& current) {
  // For example, a role that has a and b and is sent a, b and c yields only c here, so a manager
  // needs to hold c but not a or b.
  std::vector<std::string> granted;
  for (const std::string& key : requested) {
    if (!current.ok() || !current->contains(key)) granted.push_back(key);
  }
  if (granted.empty()) return true;
  // With no signed-in user there is nobody whose keys could cover a new grant.
  if (!acting) return false;
  if (acting->role == kRoleOwner) return true;
  if (!acting->is_active) return false;
  // The manager's effective keys are used, not the bare defaults of the role. If they cannot be
  // read the grant is refused.
  Result<PermissionSet> held = load_effective_permissions(state, *acting);
  if (!held.ok()) return false;
  for (const std::string& key : granted) {
    // One key the manager lacks refuses the whole request; there is no partial grant.
    if (!held->contains(key)) return false;
  }
  return true;
}

// The effective keys of the user an override is for; an unknown user has none.
Result<PermissionSet> target_user_permissions(const ApiState& state, const AuthStateFile& document,
                                              const std::string& user_id) {
  // A failed load is passed on as an error, not as an empty set; may_grant treats both alike, with
  // every requested key counted as new.
  for (const LocalUser& user : document.users) {
    if (user.id == user_id) return load_effective_permissions(state, user);
  }
  return PermissionSet();
}

// Gives no value when nobody is signed in, and updated_by is then bound without one.
std::optional<std::string> actor_id(const std::optional<LocalUser>& acting) {
  if (!acting) return std::nullopt;
  return acting->id;
}

// Both override routes end here, after their write, so the list sent back already reflects the
// change and holds all of the user's overrides, not just the one touched.
ApiResponse overrides_response(const ApiState& state, const std::string& user_id) {
  return json_response(200, Json{{"overrides", list_user_overrides(state, user_id)},
                                 {"userId", user_id}});
}

}  // namespace

ApiResponse get_effective_permissions(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  // The permissions member starts as an empty array, so the page finds it in the answer even
  // without a session user.
  Json body{{"allPermissions", all_permissions_json()}, {"permissions", Json::array()}};
  // What the page is shown, not what a route allows: an unreadable session shows no keys, which
  // only hides screens; every act the keys name is checked again by its route.
  if (auto user = find_current_user(load_auth_document(state.data_dir).value_or(AuthStateFile{}))) {
    body["permissions"] = sorted_keys_json(effective_permissions(state, *user));
  }
  return json_response(200, body);
}

ApiResponse get_permission_configuration(const ApiState& state, const ApiRequest&,
                                         const RouteArgs&) {
  // The defaults come from code and the templates from the store, sent apart so that the screen
  // can tell a built-in key from a configured one.
  Json defaults = Json::array();
  for (int64_t role : {kRoleOwner, kRoleManager, kRoleCashier}) {
    defaults.push_back(Json{{"permissions", role_default_permissions(role)}, {"role", role}});
  }
  return json_response(
      200,
      Json{{"allPermissions", all_permissions_json()},
           {"roleDefaults", std::move(defaults)},
           {"roleTemplates",
            normalized_rows(state, "SELECT * FROM role_permission_templates WHERE tenant_id = ?1")},
           {"userOverrides",
            normalized_rows(state, "SELECT * FROM user_permission_overrides WHERE tenant_id = ?1")}});
}

ApiResponse update_role_permissions(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;

  std::optional<int64_t> role = parse_signed_number_text(args.param("role"));
  if (!role) return error_response(400, "invalid_role", "Role must be numeric.");
  // Tested before the role comparison and the find below, so a body that is an array or a bare
  // value gets the plain 400.
  if (!body.is_object()) return invalid_body("permissions array is required.");
  if (!body_role_matches(body, *role)) {
    return error_response(400, "role_mismatch", "Role in path and body must match.");
  }
  auto permissions = body.find("permissions");
  if (permissions == body.end() || !permissions->is_array()) {
    return invalid_body("permissions array is required.");
  }

  std::vector<TemplateEntry> entries;
  std::vector<std::string> granted;
  for (const Json& element : *permissions) {
    auto key = json_field_str(element, "permission");
    // An element without a text permission is skipped, not refused, and the other elements still
    // count.
    if (!key) continue;
    auto allowed = element.find("isAllowed");
    // Only a literal false denies. An entry with no isAllowed, or with the text "false" in it,
    // counts as allowed and so also goes through the grant check.
    TemplateEntry entry{std::string(*key), allowed == element.end() || !allowed->is_boolean() ||
                                               allowed->get<bool>()};
    // The key is copied before the entry is moved away on the next step; swapping the two would
    // read a moved-from string.
    if (entry.allowed) granted.push_back(entry.key);
    entries.push_back(std::move(entry));
  }
  Result<AuthStateFile> document = load_auth_document(state.data_dir);
  if (!document.ok()) return error_response(document.error());
  std::optional<LocalUser> acting = find_current_user(*document);
  // Only the allowed keys are passed on, because denying needs no right to the key. The comparison
  // is with the role's permissions before the deletion below.
  if (!may_grant(state, acting, granted, load_role_permissions(state, *role))) {
    return owner_required();
  }

  // The deletion and the inserts stand or fall together, so a refused row leaves the role's
  // earlier template as it was.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  const std::string& tenant_id = *tenant;
  const std::string role_text = std::to_string(*role);
  const std::optional<std::string> updated_by = actor_id(acting);
  const std::string now = std::to_string(now_unix_ms());
  // The deletion must come first, or it would remove the new rows as well. Three entries make four
  // statements; an empty array makes only the deletion. A key left out of the request loses its
  // row, since nothing is merged.
  std::vector<StatementEntry> statements;
  statements.push_back({"DELETE FROM role_permission_templates WHERE tenant_id = ?1 AND role = ?2",
                        {tenant_id, role_text}});
  for (const TemplateEntry& entry : entries) {
    statements.push_back(
        {"INSERT INTO role_permission_templates (id, tenant_id, role, permission_key, is_allowed, "
         "source, updated_by, created_at, updated_at) VALUES "
         "(?1,?2,?3,?4,?5,'owner-configured',?6,?7,?7)",
         {new_clock_uuid_text(), tenant_id, role_text, entry.key, entry.allowed ? "1" : "0",
          updated_by, now}});
  }
  Status stored = with_transaction(state.data_dir, statements);
  if (!stored.ok()) return store_error_object_response(stored.error());

  return json_response(
      200, Json{{"permissions", sorted_keys_json(role_permissions(state, *role))}, {"role", *role}});
}

ApiResponse set_permission_override(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  const std::string& user_id = args.param("id");
  const std::string& permission = args.param("permission");

  // The body may leave the permission out; it is compared only when it is there as text.
  if (auto named = json_field_str(body, "permission"); named && *named != permission) {
    return error_response(400, "permission_mismatch", "Permission in path and body must match.");
  }
  auto allowed_member = body.is_object() ? body.find("isAllowed") : body.end();
  // Stricter than the role template, where a missing flag means allowed: here a missing or
  // non-boolean isAllowed is refused.
  if (!body.is_object() || allowed_member == body.end() || !allowed_member->is_boolean()) {
    return invalid_body("isAllowed is required.");
  }
  const bool allowed = allowed_member->get<bool>();
  std::optional<std::string> reason;
  if (auto text = json_field_str(body, "reason")) reason = std::string(*text);

  Result<AuthStateFile> document = load_auth_document(state.data_dir);
  if (!document.ok()) return error_response(document.error());
  std::optional<LocalUser> acting = find_current_user(*document);
  // A denial skips the grant check entirely, and the target user's permissions are then not loaded
  // either.
  if (allowed &&
      !may_grant(state, acting, {permission}, target_user_permissions(state, *document, user_id))) {
    return owner_required();
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // One statement finds or makes the row, so a second PUT keeps the row's id and `created_at`.
  const std::string now = std::to_string(now_unix_ms());
  // On a conflict the new id is dropped and only the four listed columns change. The reason is
  // among them, so a second PUT without a reason clears the earlier one. The conflict target needs
  // a unique index over tenant_id, user_id and permission_key.
  Result<int64_t> stored = execute_sql(
      state.data_dir,
      "INSERT INTO user_permission_overrides (id, tenant_id, user_id, permission_key, is_allowed, "
      "reason, updated_by, created_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?8) "
      "ON CONFLICT(tenant_id, user_id, permission_key) DO UPDATE SET is_allowed = excluded.is_allowed, "
      "reason = excluded.reason, updated_by = excluded.updated_by, updated_at = excluded.updated_at",
      {new_clock_uuid_text(), *tenant, user_id, permission, allowed ? "1" : "0",
       reason, actor_id(acting), now});
  if (!stored.ok()) return store_error_object_response(stored.error());
  return overrides_response(state, user_id);
}

ApiResponse delete_permission_override(const ApiState& state, const ApiRequest&,
                                       const RouteArgs& args) {
  const std::string& user_id = args.param("id");
  const std::string& permission = args.param("permission");
  // An unknown key is answered with 400 before the store is touched.
  if (!is_permission_key(permission)) {
    return error_response(400, "invalid_permission", "Unknown permission.");
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<int64_t> removed = execute_sql(
      state.data_dir,
      "DELETE FROM user_permission_overrides WHERE tenant_id = ?1 AND user_id = ?2 AND "
      "permission_key = ?3",
      {*tenant, user_id, permission});
  // Only failure is checked, not the number of rows removed, so deleting an override that does not
  // exist also answers 200 with the current list.
  if (!removed.ok()) return store_error_object_response(removed.error());
  return overrides_response(state, user_id);
}

}  // namespace pos
