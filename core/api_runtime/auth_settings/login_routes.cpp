#include "core/api_runtime/auth_settings/login_routes.h"

#include <string>
#include <string_view>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_tokens.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/app/file_log.h"
#include "core/base/text_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/sync/cloud_sync_key.h"

namespace pos {
namespace {

ApiResponse invalid_credentials() {
  return error_response(401, "invalid_credentials", "Invalid credentials");
}

// Another process holds the store: the password may well be right, so it is not refused as wrong.
ApiResponse store_unavailable() {
  return error_response(503, "store_unavailable", "The till's data is busy; try again in a moment.");
}

// A session document that cannot be read: busy is 503, anything else holds nobody who could log in.
ApiResponse unreadable_for_login(const Error& error) {
  return is_store_busy(error) ? store_unavailable() : invalid_credentials();
}

ApiResponse login_required() { return error_response(401, "invalid_session", "Login is required."); }

// A string member trimmed at both ends; any other value reads as "".
std::string trimmed_string_member(const Json& body, std::string_view key) {
  auto text = json_field_str(body, key);
  return text ? std::string(trim_unicode(*text)) : std::string();
}

// The first user whose e-mail matches; failing that, the first whose user name matches.
const LocalUser* find_login_candidate(const AuthStateFile& document, std::string_view identifier) {
  for (const LocalUser& user : document.users) {
    if (equal_ignoring_ascii_case(user.email, identifier)) return &user;
  }
  for (const LocalUser& user : document.users) {
    if (user.username && equal_ignoring_ascii_case(*user.username, identifier)) return &user;
  }
  return nullptr;
}

void activate_sync_key_after(const ApiState& state, std::string_view occasion) {
  Status activated = activate_cloud_sync_key(state);
  if (!activated.ok()) {
    log_info("sync", "auth bootstrap failed after " + std::string(occasion) + ": " +
                         activated.error().message);
  }
}

}  // namespace

ApiResponse login(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  auto body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const Json& fields = body.value();
  std::string identifier = trimmed_string_member(fields, "identifier");
  std::string password = trimmed_string_member(fields, "password");
  if (identifier.empty() || password.empty()) return invalid_credentials();

  // The user is read under the auth lock and the password checked outside it: a check is a full
  // key derivation, and every other login and session change would wait for it.
  LocalUser checked;
  {
    auto lock = lock_auth_document_changes();
    Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
    if (!loaded.ok()) return unreadable_for_login(loaded.error());
    const LocalUser* candidate = find_login_candidate(loaded.value(), identifier);
    // Only the first match is tried, so a later user with the same name cannot be reached.
    if (candidate == nullptr || !candidate->is_active) return invalid_credentials();
    checked = *candidate;
  }
  if (!verify_local_password(checked, password)) return invalid_credentials();

  Json answer;
  {
    auto lock = lock_auth_document_changes();
    Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
    if (!loaded.ok()) return unreadable_for_login(loaded.error());
    AuthStateFile& document = loaded.value();
    // The check holds only for the user as it was checked: one deactivated, given a new password
    // or no longer the first match meanwhile is refused like a wrong password.
    const LocalUser* candidate = find_login_candidate(document, identifier);
    if (candidate == nullptr || candidate->id != checked.id || !candidate->is_active ||
        candidate->password_hash != checked.password_hash) {
      return invalid_credentials();
    }
    LocalUser user = *candidate;
    std::string access_token = issue_access_token(user);
    std::string refresh_token = new_refresh_token();
    std::optional<std::string> replaced = document.access_token;
    document.current_user_id = user.id;
    document.access_token = access_token;
    document.access_token_issued_at = token_issue_time_now();
    document.refresh_token = refresh_token;
    if (Status saved = save_auth_state(state.data_dir, document); !saved) {
      if (is_store_busy(saved.error())) return store_unavailable();
      return error_response(saved.error());
    }
    if (replaced) remember_replaced_access_token(*replaced);
    answer = Json{{"accessToken", access_token},
                  {"refreshToken", refresh_token},
                  {"token", access_token},
                  {"user", session_user_json(state, user)}};
  }
  activate_sync_key_after(state, "login");
  return json_response(200, answer);
}

ApiResponse refresh_session(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  // The front end sends the refresh token it holds; only that token renews the session.
  auto body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  auto presented = json_field_str(body.value(), "refreshToken");

  Json answer;
  {
    auto lock = lock_auth_document_changes();
    Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
    if (!loaded.ok()) return login_required();
    AuthStateFile& document = loaded.value();
    if (!document.refresh_token || !document.current_user_id || !presented ||
        !secrets_equal(*presented, *document.refresh_token)) {
      return login_required();
    }
    auto user = find_current_user(document);
    std::string access_token = user ? issue_access_token(*user) : new_opaque_access_token();
    std::string refresh_token = new_refresh_token();
    document.access_token = access_token;
    document.access_token_issued_at = token_issue_time_now();
    document.refresh_token = refresh_token;
    if (Status saved = save_auth_state(state.data_dir, document); !saved) {
      return error_response(saved.error());
    }
    answer = Json{{"accessToken", access_token}, {"refreshToken", refresh_token}, {"token", access_token}};
  }
  activate_sync_key_after(state, "token refresh");
  return json_response(200, answer);
}

ApiResponse logout(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  auto lock = lock_auth_document_changes();
  Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
  if (!loaded.ok()) return error_response(loaded.error());
  AuthStateFile& document = loaded.value();
  document.current_user_id.reset();
  document.access_token.reset();
  document.access_token_issued_at.reset();
  document.refresh_token.reset();
  if (Status saved = save_auth_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  ApiResponse response;
  response.status = 204;
  return response;
}

ApiResponse get_current_user(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<AuthStateFile> loaded = load_auth_document(state.data_dir);
  if (!loaded.ok()) return is_store_busy(loaded.error()) ? store_unavailable() : error_response(loaded.error());
  const AuthStateFile& document = *loaded;
  if (!document.access_token) return login_required();
  auto user = find_current_user(document);
  if (!user) return login_required();
  return json_response(200, session_user_json(state, *user));
}

}  // namespace pos
