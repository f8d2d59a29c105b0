#include "core/api_runtime/auth_settings/login_routes.h"

#include <string>
#include <string_view>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/access_tokens.h"
#include "core/api_runtime/auth_settings/auth_document.h"
#include "core/api_runtime/auth_settings/passwords.h"
#include "core/api_runtime/text_helpers.h"
#include "core/app/file_log.h"
#include "core/sync/cloud_sync_key.h"

namespace pos {
namespace {

ApiResponse invalid_credentials() {
  return error_response(401, "invalid_credentials", "Invalid credentials");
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
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return *refusal;
  const Json& fields = std::get<Json>(body);
  std::string identifier = trimmed_string_member(fields, "identifier");
  std::string password = trimmed_string_member(fields, "password");
  if (identifier.empty() || password.empty()) return invalid_credentials();

  Json answer;
  {
    auto lock = lock_auth_document_changes();
    auto loaded = load_auth_document_for_change(state);
    // An unreadable document holds nobody who could log in.
    if (std::holds_alternative<ApiResponse>(loaded)) return invalid_credentials();
    AuthStateFile& document = std::get<AuthStateFile>(loaded);
    const LocalUser* candidate = find_login_candidate(document, identifier);
    // Only the first match is tried, so a later user with the same name cannot be reached.
    if (candidate == nullptr || !candidate->is_active ||
        !verify_local_password(*candidate, password)) {
      return invalid_credentials();
    }
    LocalUser user = *candidate;
    std::string access_token = issue_access_token(user);
    std::string refresh_token = new_refresh_token();
    document.current_user_id = user.id;
    document.access_token = access_token;
    document.refresh_token = refresh_token;
    if (auto failed = save_auth_state(state, document)) return *failed;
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
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return *refusal;
  auto presented = json_field_str(std::get<Json>(body), "refreshToken");

  Json answer;
  {
    auto lock = lock_auth_document_changes();
    auto loaded = load_auth_document_for_change(state);
    if (std::holds_alternative<ApiResponse>(loaded)) return login_required();
    AuthStateFile& document = std::get<AuthStateFile>(loaded);
    if (!document.refresh_token || !document.current_user_id || !presented ||
        !secrets_equal(*presented, *document.refresh_token)) {
      return login_required();
    }
    auto user = find_current_user(document);
    std::string access_token = user ? issue_access_token(*user) : new_opaque_access_token();
    std::string refresh_token = new_refresh_token();
    document.access_token = access_token;
    document.refresh_token = refresh_token;
    if (auto failed = save_auth_state(state, document)) return *failed;
    answer = Json{{"accessToken", access_token}, {"refreshToken", refresh_token}, {"token", access_token}};
  }
  activate_sync_key_after(state, "token refresh");
  return json_response(200, answer);
}

ApiResponse logout(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  auto lock = lock_auth_document_changes();
  auto loaded = load_auth_document_for_change(state);
  if (auto* refusal = std::get_if<ApiResponse>(&loaded)) return *refusal;
  AuthStateFile& document = std::get<AuthStateFile>(loaded);
  document.current_user_id.reset();
  document.access_token.reset();
  document.refresh_token.reset();
  if (auto failed = save_auth_state(state, document)) return *failed;
  ApiResponse response;
  response.status = 204;
  return response;
}

ApiResponse get_current_user(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  AuthStateFile document = load_auth_document(state);
  if (!document.access_token) return login_required();
  auto user = find_current_user(document);
  if (!user) return login_required();
  return json_response(200, session_user_json(state, *user));
}

}  // namespace pos
