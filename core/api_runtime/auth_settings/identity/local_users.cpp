/*
 * Converts users and the login session between structs and JSON. The two ways in differ in
 * strictness: auth_state_from_json gives up the entire stored document over one unreadable user,
 * while local_user_from_json takes a loose onboarding record and fills most gaps with fallbacks.
 * The ways out share the template user_json, whose with_hash flag decides whether the password
 * hash may appear. The lookups search the users of the document the caller passes in; no state is
 * kept here between calls.
 */
#include "core/api_runtime/auth_settings/identity/local_users.h"

#include <limits>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

// Strict member readers for the stored document: a missing required member or a wrong type makes
// the whole user unreadable.
std::optional<std::string> required_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Missing reads as "", a string as itself; anything else is a wrong type.
bool optional_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) {
    out.clear();
    return true;
  }
  // On this path `out` keeps its old value, so a caller must test the result before using it.
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Missing or null reads as none.
bool nullable_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An issue time the document does not hold in whole seconds reads as none: the token it belongs
// to then counts as expired, never as valid for ever.
std::optional<int64_t> optional_seconds(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Numbers and texts are not converted: 1 or "true" gives nothing.
std::optional<bool> required_bool(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Accepts any integer that fits int64_t, whether the parser holds it as signed or unsigned.
std::optional<int64_t> required_role(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    uint64_t value = it->get<uint64_t>();
    // Without this bound 9223372036854775808 would turn negative in the cast below, and
    // role_default_permissions gives every key to a role number below 2.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

// Onboarding records: a non-blank string (trimmed) or a JSON integer in decimal.
std::optional<std::string> record_text(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  if (it->is_string()) {
    std::string text(trim_unicode(it->get_ref<const std::string&>()));
    // A blank text counts as missing, so the caller's value_or fallback takes over.
    if (text.empty()) return std::nullopt;
    return text;
  }
  // Unsigned goes first because is_number_integer is true for unsigned values as well; read as
  // int64_t, a very large one would come out negative. The number 42 becomes "42", while fractions
  // and booleans give nothing.
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

// The same members into either JSON kind: declared order for records, sorted inside documents.
template <typename J>
J user_json(const LocalUser& user, bool with_hash) {
  J out = J::object();
  out["id"] = user.id;
  out["tenantId"] = user.tenant_id;
  out["email"] = user.email;
  // Written as null rather than left out, so the member is present in every form; nullable_text
  // reads the null back as none.
  out["username"] = user.username ? J(*user.username) : J(nullptr);
  out["firstName"] = user.first_name;
  out["lastName"] = user.last_name;
  out["displayName"] = user.display_name;
  out["role"] = user.role;
  out["isActive"] = user.is_active;
  out["requirePasswordChange"] = user.require_password_change;
  // An empty hash is left out even when asked for. optional_text reads the missing member back as
  // "", so a user without a password survives a write and a read unchanged.
  if (with_hash && !user.password_hash.empty()) out["passwordHash"] = user.password_hash;
  out["createdAt"] = user.created_at;
  out["updatedAt"] = user.updated_at;
  return out;
}

Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

OrderedJson local_user_storage_json(const LocalUser& user) {
  return user_json<OrderedJson>(user, true);
}

OrderedJson user_record_json(const LocalUser& user) { return user_json<OrderedJson>(user, false); }

Json session_user_json_for(const LocalUser& user, int64_t industry_code) {
  Json out = user_json<Json>(user, false);
  out["industryCode"] = industry_code;
  out["tenant"] = Json{{"id", user.tenant_id}, {"industryCode", industry_code}};
  return out;
}

ApiResponse user_response(uint16_t status, const LocalUser& user) {
  return json_response(status, user_record_json(user));
}

// Checks presence and type, not content: an empty id or a role number outside the known four is
// accepted.
std::optional<LocalUser> local_user_from_storage_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  LocalUser user;
  auto id = required_text(value, "id");
  auto tenant_id = required_text(value, "tenantId");
  auto email = required_text(value, "email");
  auto display_name = required_text(value, "displayName");
  auto role = required_role(value, "role");
  auto is_active = required_bool(value, "isActive");
  auto require_change = required_bool(value, "requirePasswordChange");
  auto created_at = required_text(value, "createdAt");
  auto updated_at = required_text(value, "updatedAt");
  // All required members are tested together before any of the optionals is dereferenced below.
  if (!id || !tenant_id || !email || !display_name || !role || !is_active || !require_change ||
      !created_at || !updated_at) {
    return std::nullopt;
  }
  // These readers write straight into `user`. If one fails, the half-filled user is dropped with
  // the return, so the caller does not see it.
  if (!nullable_text(value, "username", user.username) ||
      !optional_text(value, "firstName", user.first_name) ||
      !optional_text(value, "lastName", user.last_name) ||
      !optional_text(value, "passwordHash", user.password_hash)) {
    return std::nullopt;
  }
  user.id = std::move(*id);
  user.tenant_id = std::move(*tenant_id);
  user.email = std::move(*email);
  user.display_name = std::move(*display_name);
  user.role = *role;
  user.is_active = *is_active;
  user.require_password_change = *require_change;
  user.created_at = std::move(*created_at);
  user.updated_at = std::move(*updated_at);
  return user;
}

std::optional<AuthStateFile> auth_state_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto users = value.find("users");
  // A missing "users" member is a failure, whereas an empty array is a valid document with no
  // users.
  if (users == value.end() || !users->is_array()) return std::nullopt;
  AuthStateFile document;
  for (const Json& entry : *users) {
    auto user = local_user_from_storage_json(entry);
    // Skipping the entry instead would lose that user for good as soon as the document was written
    // back.
    if (!user) return std::nullopt;
    document.users.push_back(std::move(*user));
  }
  // The session members are not checked against the user list. An id that matches no user still
  // loads, and current_user_in then answers null.
  if (!nullable_text(value, "currentUserId", document.current_user_id) ||
      !nullable_text(value, "accessToken", document.access_token) ||
      !nullable_text(value, "refreshToken", document.refresh_token)) {
    return std::nullopt;
  }
  document.access_token_issued_at = optional_seconds(value, "accessTokenIssuedAt");
  return document;
}

// The inverse of auth_state_from_json. The result holds password hashes and both tokens. Absent
// session values are written as null, which the reader turns back into none, the issue time
// included.
Json auth_state_to_json(const AuthStateFile& document) {
  Json users = Json::array();
  for (const LocalUser& user : document.users) {
    users.push_back(user_json<Json>(user, true));
  }
  return Json{{"users", std::move(users)},
              {"currentUserId", nullable(document.current_user_id)},
              {"accessToken", nullable(document.access_token)},
              {"refreshToken", nullable(document.refresh_token)},
              {"accessTokenIssuedAt", document.access_token_issued_at ? Json(*document.access_token_issued_at) : Json()}};
}

// The copy stays usable after the document changes or goes away, unlike the pointer from
// current_user_in.
std::optional<LocalUser> find_current_user(const AuthStateFile& document) {
  const LocalUser* user = current_user_in(document);
  if (user == nullptr) return std::nullopt;
  return *user;
}

// The pointer refers to an element of document.users, so adding or removing users can leave it
// dangling.
const LocalUser* current_user_in(const AuthStateFile& document) {
  if (!document.current_user_id) return nullptr;
  for (const LocalUser& user : document.users) {
    if (user.id == *document.current_user_id) return &user;
  }
  return nullptr;
}

// Lets the caller change the user in place. As with current_user_in, the pointer must not be kept
// across a change to the size or order of the vector.
LocalUser* find_user_by_id(AuthStateFile& document, const std::string& id) {
  for (LocalUser& user : document.users) {
    if (user.id == id) return &user;
  }
  return nullptr;
}

// Each fallback uses fields filled earlier, so the order of the assignments matters: email, then
// display_name, then first_name. A record holding just an e-mail address gets that address, in its
// normalized form, as display name, username and first name, with an empty last name, the cashier
// role (3) and the active flag set.
std::optional<LocalUser> local_user_from_json(const Json& record, const std::string& tenant_id) {
  auto email_text = record_text(record, "email");
  if (!email_text) return std::nullopt;
  LocalUser user;
  user.email = trim_lowercase(*email_text);
  user.display_name = record_text(record, "fullName").value_or(user.email);
  auto id = record_text(record, "id");
  // An id sent as the number 42 is kept as "42"; a missing or blank one is replaced by a newly
  // made id.
  user.id = id ? std::move(*id) : new_clock_uuid_text();
  // The tenant comes from the caller; a tenant named inside the record is not looked at.
  user.tenant_id = tenant_id;
  user.username = record_text(record, "username").value_or(user.email);
  user.first_name = record_text(record, "firstName").value_or(user.display_name);
  user.last_name = record_text(record, "lastName").value_or("");
  user.role = json_field_i64(record, "role").value_or(kRoleCashier);
  user.is_active = json_field_bool(record, "isActive").value_or(true);
  // The hash is taken over without checking its form. If it is missing or malformed, the user is
  // still created, but verify_password_text refuses every password for it.
  user.password_hash = record_text(record, "passwordHash").value_or("");
  user.created_at = now_iso8601();
  user.updated_at = now_iso8601();
  user.require_password_change = false;
  return user;
}

}  // namespace pos
