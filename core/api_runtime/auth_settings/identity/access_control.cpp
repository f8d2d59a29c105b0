#include "core/api_runtime/auth_settings/identity/access_control.h"

#include <string_view>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_tokens.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/local_db/till_binding.h"

namespace pos {
namespace {

struct PublicRoute {
  std::string_view method;
  std::string_view path;
};

// The whole list of routes that answer without a login. Keep it short: each entry is reachable by
// any program on this machine.
constexpr PublicRoute kPublicRoutes[] = {
    {"GET", "/health"},
    {"GET", "/api/health"},
    {"GET", "/api/health/meta"},
    {"GET", "/api/health/detail"},
    {"GET", "/api/auth/health"},
    {"POST", "/api/auth/login"},
    {"POST", "/api/auth/refresh"},  // needs the stored refresh token instead
    {"GET", "/api/onboarding/status"},
    {"GET", "/api/images/proxy"},
};

constexpr std::string_view kOnboardingPrefix = "/api/onboarding";

bool is_onboarding_path(std::string_view path) {
  return path == kOnboardingPrefix ||
         (path.starts_with(kOnboardingPrefix) && path.size() > kOnboardingPrefix.size() &&
          path[kOnboardingPrefix.size()] == '/');
}

Error login_required() { return fail(401, "invalid_session", "Login is required."); }

}  // namespace

bool is_public_request(const ApiState& state, const ApiRequest& request) {
  if (request.method == "OPTIONS") return true;
  for (const PublicRoute& route : kPublicRoutes) {
    if (request.method == route.method && request.path == route.path) return true;
  }
  // Until the till is bound there is nobody to log in as, so the set-up screens must be reachable;
  // once bound, onboarding needs a session like anything else. A till whose binding cannot be
  // read stays closed: an open door there would let anyone reset its users.
  if (is_onboarding_path(request.path)) {
    Result<bool> bound = till_is_bound(state.data_dir);
    return bound.ok() && !*bound;
  }
  return false;
}

Status check_request_access(const ApiState& state, const ApiRequest& request,
                                                const RequestCredentials& credentials) {
  if (is_public_request(state, request)) return {};
  if (!credentials.bearer_token || credentials.bearer_token->empty()) return login_required();
  Result<std::shared_ptr<const AuthStateFile>> loaded = load_auth_snapshot(state.data_dir);
  if (!loaded.ok()) return std::move(loaded).error();
  const AuthStateFile& document = **loaded;
  if (!document.access_token || current_user_in(document) == nullptr) return login_required();
  if (!secrets_equal(*credentials.bearer_token, *document.access_token)) {
    if (access_token_was_replaced(*credentials.bearer_token)) {
      return fail(401, "session_replaced", "You were signed out because this till was signed in elsewhere.");
    }
    return login_required();
  }
  if (!access_token_still_valid(*document.access_token, document.access_token_issued_at)) {
    return login_required();
  }
  return {};
}

}  // namespace pos
