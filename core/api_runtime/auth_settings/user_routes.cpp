/*
 * Lists, reads, creates and changes the till's users, who are kept in one auth document together
 * with the signed-in user's id and tokens. The handlers that change it check the body first, then
 * take the change lock, load the document afresh, test the owner rules, edit the copy in memory
 * and save it whole. A return before the save therefore drops the edits. Since the session is part
 * of the same document, ending it is stored by the same save as the change that caused it.
 */
#include "core/api_runtime/auth_settings/user_routes.h"

#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "platform/random.h"

namespace pos {
namespace {

// Generated addresses live under a reserved domain that no mailbox can have.
constexpr const char* kPlaceholderEmailDomain = "local-users.invalid";

// A string member, trimmed, when not blank.
std::optional<std::string> body_text(const Json& body, std::string_view key) {
  auto text = json_field_str(body, key);
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  // Copied into a new string because `trimmed` is just a view of the text it was cut from.
  return std::string(trimmed);
}

// A JSON number with a whole value, saturated to the signed range; texts and fractions are not
// roles.
std::optional<int64_t> whole_number_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  // is_number_integer also holds for unsigned values, so they are handled first. A plain cast
  // would turn 18446744073709551615 into -1; here it becomes 9223372036854775807, which
  // is_known_role refuses.
  if (it->is_number_unsigned()) {
    uint64_t value = it->get<uint64_t>();
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    // 2.0 counts as 2, while 2.5 counts as not sent: create_user then falls back to cashier and
    // update_user keeps the stored role.
    if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
    // As a double this literal is rounded up to 2^63, the first value that no longer fits, so the
    // test needs >=. Casting a double outside the range would be undefined behaviour.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

// The text "true" or the number 1 is no boolean here and gives no value, so the caller's default
// or the stored flag applies.
std::optional<bool> boolean_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Relies on the roles being consecutive numbers from the owner's 1 to the staff's 4; 0 and 5 are
// refused.
bool is_known_role(int64_t role) { return role >= kRoleOwner && role <= kRoleStaff; }

ApiResponse invalid_role() {
  return error_response(400, "invalid_role",
                        "Role must be 1 (owner), 2 (manager), 3 (cashier) or 4 (staff).");
}

ApiResponse owner_required() {
  return error_response(403, "owner_required", "Owner role is required.");
}

bool is_active_owner(const LocalUser& user) { return user.role == kRoleOwner && user.is_active; }

// Without an active owner nobody may change onboarding, users' owner rights or the till's tenant
// again: the till would be stranded.
bool has_active_owner(const AuthStateFile& document) {
  for (const LocalUser& user : document.users) {
    if (is_active_owner(user)) return true;
  }
  return false;
}

ApiResponse last_owner_required() {
  return error_response(409, "last_owner_required", "The till needs at least one active owner.");
}

// False as well when nobody is signed in. It reads the document it is given, so handlers that hold
// the lock judge by the state they are about to change.
bool current_user_is_owner(const AuthStateFile& document) {
  auto current = find_current_user(document);
  return current && current->role == kRoleOwner;
}

}  // namespace

// " Ann " and "Lee" give "Ann Lee", and one blank part leaves the other without a stray space. Two
// blank parts give no value, so each caller keeps its own fallback: create_user takes the email,
// update_user the stored name.
std::optional<std::string> join_display_name(std::string_view first, std::string_view last) {
  std::string_view a = trim_unicode(first);
  std::string_view b = trim_unicode(last);
  if (a.empty() && b.empty()) return std::nullopt;
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + " " + std::string(b);
}

ApiResponse list_users(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<AuthStateFile> document = load_auth_document(state.data_dir);
  if (!document.ok()) return error_response(document.error());
  OrderedJson records = OrderedJson::array();
  for (const LocalUser& user : document->users) records.push_back(user_record_json(user));
  return json_response(200, records);
}

ApiResponse get_user(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  Result<AuthStateFile> document = load_auth_document(state.data_dir);
  if (!document.ok()) return error_response(document.error());
  // Points into `document`, which has to stay alive until the response is built.
  const LocalUser* user = find_user_by_id(*document, args.param("id"));
  if (user == nullptr) return empty_response(404);
  return user_response(200, *user);
}

ApiResponse create_user(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  auto parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();

  std::optional<int64_t> requested_role = whole_number_member(body, "role");
  if (requested_role && !is_known_role(*requested_role)) return invalid_role();
  // body_text trims, so the hash is made of the trimmed password, and a blank one counts as not
  // given.
  std::optional<std::string> password = body_text(body, "password");
  // Without a password the user gets the hash of a random text nobody keeps: no one can log in as
  // them until a manager sets a password. Hashing is slow, so it happens before the lock.
  std::string password_hash = hash_local_password(password ? *password : platform::random_hex(32));
  std::string tenant_id;
  if (auto given = body_text(body, "tenantId")) {
    tenant_id = std::move(*given);
  } else {
    Result<std::string> current_tenant = current_tenant_id(state);
    if (!current_tenant.ok()) return error_response(current_tenant.error());
    tenant_id = std::move(current_tenant).value();
  }

  // Held until the function returns, so that load, change and save are one step. Without it two
  // requests could start from the same document, and the later save would lose the other's user.
  auto lock = lock_auth_document_changes();
  Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
  if (!loaded.ok()) return error_response(loaded.error());
  AuthStateFile& document = loaded.value();
  // Tested only now because the signed-in user is known from the loaded document. A role that was
  // not sent never equals the owner's, so it passes and becomes cashier below.
  if (requested_role == kRoleOwner && !current_user_is_owner(document)) return owner_required();

  LocalUser user;
  // Numbered by the count of stored users plus one: with three users the address begins with
  // "user-4".
  user.email = body_text(body, "email").value_or(
      "user-" + std::to_string(document.users.size() + 1) + "@" + kPlaceholderEmailDomain);
  user.first_name = body_text(body, "firstName").value_or("");
  user.last_name = body_text(body, "lastName").value_or("");
  user.created_at = now_iso8601();
  user.updated_at = user.created_at;
  user.password_hash = std::move(password_hash);
  user.id = new_clock_uuid_text();
  user.tenant_id = std::move(tenant_id);
  // Falls back to the email, which therefore has to be set first; the display name below ends in
  // the same fallback.
  user.username = body_text(body, "username").value_or(user.email);
  if (auto display = body_text(body, "displayName")) {
    user.display_name = std::move(*display);
  } else if (auto full = body_text(body, "fullName")) {
    user.display_name = std::move(*full);
  } else {
    user.display_name = join_display_name(user.first_name, user.last_name).value_or(user.email);
  }
  user.role = requested_role.value_or(kRoleCashier);
  user.is_active = boolean_member(body, "isActive").value_or(true);
  // Without a password the flag defaults to true, with one to false; a boolean in the body
  // overrides either.
  user.require_password_change =
      boolean_member(body, "requirePasswordChange").value_or(!password.has_value());

  document.users.push_back(user);
  if (Status saved = save_auth_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return user_response(201, user);
}

ApiResponse update_user(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  auto parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  const bool is_object = body.is_object();

  // The stored role stays when the body names none.
  const std::optional<int64_t> role_member = whole_number_member(body, "role");
  if (role_member && !is_known_role(*role_member)) return invalid_role();
  const bool role_given = role_member.has_value();
  // The 0 stands for no role and is read only behind `role_given`.
  const int64_t new_role = role_member.value_or(0);

  auto lock = lock_auth_document_changes();
  Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
  if (!loaded.ok()) return error_response(loaded.error());
  AuthStateFile& document = loaded.value();
  LocalUser* user = find_user_by_id(document, args.param("id"));
  // The pointer leads into `document.users`, so the edits below change the document that is saved;
  // nothing may add or remove users while it is in use.
  if (user == nullptr) return empty_response(404);
  // An owner's record, and the owner role itself, stay in the owner's hands.
  if ((user->role == kRoleOwner || (role_given && new_role == kRoleOwner)) &&
      !current_user_is_owner(document)) {
    return owner_required();
  }

  // Taken before the edits, because afterwards the record no longer shows whether this change took
  // an active owner away.
  const bool was_active_owner = is_active_owner(*user);

  if (is_object) {
    // A missing or blank member leaves the stored value, so these four fields cannot be emptied
    // through this route.
    if (auto email = body_text(body, "email")) user->email = std::move(*email);
    if (auto username = body_text(body, "username")) user->username = std::move(*username);
    if (auto first = body_text(body, "firstName")) user->first_name = std::move(*first);
    if (auto last = body_text(body, "lastName")) user->last_name = std::move(*last);
  }
  std::optional<std::string> display =
      is_object ? body_text(body, "displayName") : std::optional<std::string>();
  if (!display && is_object) display = body_text(body, "fullName");
  // Without `displayName` or `fullName` the name is built again from the first and last name, even
  // if the body changed neither. The stored display name stays only when both are blank.
  if (!display) display = join_display_name(user->first_name, user->last_name);
  if (display) user->display_name = std::move(*display);
  if (role_given) user->role = new_role;
  if (auto active = boolean_member(body, "isActive")) user->is_active = *active;
  user->updated_at = now_iso8601();
  // Judged on the edited document: if the sole active owner is made a manager or deactivated, no
  // active owner is found, and the return leaves the stored document as it was. Changes to anyone
  // else skip the test.
  if (was_active_owner && !has_active_owner(document)) return last_owner_required();

  // A deactivated user's open session ends with the change.
  if (!user->is_active && document.current_user_id == user->id) {
    // The user id and the token members are cleared together, so no token outlives the session it
    // belonged to.
    document.current_user_id.reset();
    document.access_token.reset();
    document.access_token_issued_at.reset();
    document.refresh_token.reset();
  }
  LocalUser changed = *user;
  if (Status saved = save_auth_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return user_response(200, changed);
}

ApiResponse reset_user_password(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args) {
  auto parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  std::optional<std::string> new_password = body_text(parsed.value(), "newPassword");

  {
    // Answer an unknown user before spending a hash on it.
    Result<AuthStateFile> document = load_auth_document(state.data_dir);
    if (!document.ok()) return error_response(document.error());
    // This look without the lock serves the early answer alone. It also comes before the password
    // check, so an unknown user gives 404 even when the password is missing.
    if (find_user_by_id(*document, args.param("id")) == nullptr) return empty_response(404);
  }
  if (!new_password) {
    return error_response(400, "password_required", "A new password is required.");
  }
  std::string password_hash = hash_local_password(*new_password);

  auto lock = lock_auth_document_changes();
  Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
  if (!loaded.ok()) return error_response(loaded.error());
  AuthStateFile& document = loaded.value();
  LocalUser* user = find_user_by_id(document, args.param("id"));
  // Looked up again, since the user may have gone from the document while the password was being
  // hashed.
  if (user == nullptr) return empty_response(404);
  if (user->role == kRoleOwner && !current_user_is_owner(document)) return owner_required();
  user->password_hash = std::move(password_hash);
  // Set on every reset, whatever the body says; in create_user the body can decide.
  user->require_password_change = true;
  user->updated_at = now_iso8601();
  // Whoever holds the old session of this user must log in with the new password.
  if (document.current_user_id == user->id) {
    // Done only when the reset concerns the signed-in user; a manager who resets someone else's
    // password stays signed in.
    document.current_user_id.reset();
    document.access_token.reset();
    document.access_token_issued_at.reset();
    document.refresh_token.reset();
  }
  if (Status saved = save_auth_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return empty_response(204);
}

}  // namespace pos
