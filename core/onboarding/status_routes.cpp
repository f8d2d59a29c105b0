#include "core/onboarding/status_routes.h"

#include <utility>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/auth_document.h"
#include "core/api_runtime/runtime_config.h"
#include "core/local_db/connection_registry.h"
#include "core/onboarding/onboarding_access.h"
#include "core/onboarding/onboarding_state.h"

namespace pos {
namespace {

void apply_address(std::optional<std::string>& field, const Json& body, const char* key) {
  auto member = body.find(key);
  if (member == body.end()) return;
  if (member->is_null()) {
    field.reset();
  } else if (auto text = json_field_string(body, key)) {
    field = std::move(text);
  }
}

}  // namespace

ApiResponse handle_onboarding_get_status(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  if (Result<bool> opened = open_local_store(state.data_dir); !opened.ok()) {
    return error_response(503, "native_api_local_database_unavailable", opened.error().message);
  }
  return onboarding_state_response(resolve_runtime_config(load_onboarding_document(state)));
}

ApiResponse handle_onboarding_save_connection_config(const ApiState& state,
                                                     const ApiRequest& request, const RouteArgs&) {
  if (auto refusal = onboarding_change_refusal(state, request)) return std::move(*refusal);
  auto parsed = parse_json_body(request);
  if (auto* invalid = std::get_if<ApiResponse>(&parsed)) return std::move(*invalid);
  const Json& body = std::get<Json>(parsed);
  OnboardingStateFile document = load_onboarding_document(state);
  if (!document.draft) document.draft = DraftData{};
  if (body.is_object()) {
    apply_address(document.draft->pos_api_url, body, "posApiUrl");
    apply_address(document.draft->governance_api_url, body, "governanceApiUrl");
  }
  if (auto failed = save_onboarding_state(state, document)) return std::move(*failed);
  return onboarding_state_response(resolve_runtime_config(document));
}

ApiResponse handle_onboarding_reset(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs&) {
  if (auto refusal = onboarding_change_refusal(state, request)) return std::move(*refusal);
  OnboardingStateFile document;
  if (auto failed = save_onboarding_state(state, document)) return std::move(*failed);
  {
    auto changes = lock_auth_document_changes();
    if (auto failed = save_auth_state(state, AuthStateFile{})) return std::move(*failed);
  }
  return onboarding_state_response(resolve_runtime_config(document));
}

}  // namespace pos
