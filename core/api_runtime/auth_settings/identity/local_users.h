#pragma once
// The till's local users and its one login session: the records of the "auth" document and their
// JSON forms. A user has two JSON forms: the storage form, which carries `passwordHash`, and the
// user record that answers carry, which never does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// 1 owner, 2 manager, 3 cashier, 4 staff. Stored numbers are not checked; guards compare them.
using UserRole = int64_t;
inline constexpr UserRole kRoleOwner = 1;
inline constexpr UserRole kRoleManager = 2;
inline constexpr UserRole kRoleCashier = 3;
inline constexpr UserRole kRoleStaff = 4;

struct LocalUser {
  std::string id;
  std::string tenant_id;
  std::string email;
  std::optional<std::string> username;
  std::string first_name;
  std::string last_name;
  std::string display_name;
  UserRole role = kRoleCashier;
  bool is_active = true;
  bool require_password_change = false;
  std::string password_hash;  // empty: the user cannot log in
  std::string created_at;
  std::string updated_at;
};

struct AuthStateFile {
  std::vector<LocalUser> users;  // in the order they were added; lookups take the first match
  std::optional<std::string> current_user_id;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  // When the access token was issued (Unix seconds): an opaque token expires by it.
  std::optional<int64_t> access_token_issued_at;
};

// The storage form: `passwordHash` only when not empty. Only the document writer uses it.
OrderedJson local_user_storage_json(const LocalUser& user);
// The user record answers carry: the storage form without `passwordHash`, always.
OrderedJson user_record_json(const LocalUser& user);
// The session user: the user record plus `industryCode` and `tenant` {id, industryCode}, as a
// sorted JSON object.
Json session_user_json_for(const LocalUser& user, int64_t industry_code);
// 200-style answer holding the user record (never the hash).
ApiResponse user_response(uint16_t status, const LocalUser& user);

// A stored user; nothing when a required member is missing or of the wrong type.
std::optional<LocalUser> local_user_from_storage_json(const Json& value);
// The whole document; nothing when it does not fit (the caller reads that as the empty document).
std::optional<AuthStateFile> auth_state_from_json(const Json& value);
Json auth_state_to_json(const AuthStateFile& document);

// A copy of the first user whose id equals `current_user_id`.
std::optional<LocalUser> find_current_user(const AuthStateFile& document);
// That user in the document itself; null when there is none.
const LocalUser* current_user_in(const AuthStateFile& document);
LocalUser* find_user_by_id(AuthStateFile& document, const std::string& id);

// A user built from a staff or account record of onboarding; nothing without an e-mail address.
std::optional<LocalUser> local_user_from_json(const Json& record, const std::string& tenant_id);

}  // namespace pos
