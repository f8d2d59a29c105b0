/*
 * Answers three requests about the onboarding document, each ending with the same status body
 * resolved from a document. The status request only reads. Saving the connection loads the
 * document, changes the addresses in its draft and stores it, while the reset replaces both the
 * onboarding and the session document with defaults. The changing handlers answer from the
 * document they have just stored, so no second read is needed.
 */
#include "core/onboarding/status_routes.h"

#include <utility>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/till_binding.h"
#include "core/onboarding/runtime_config.h"

namespace pos {
namespace {

// Tells a missing key from a null: {} keeps the field, {"posApiUrl": null} clears it, a text
// replaces it, and a value that yields no text leaves it alone.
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
  // Opening comes first so that a store that cannot be opened is reported as 503 instead of
  // looking like a till that has not started.
  if (Result<bool> opened = open_local_store(state.data_dir); !opened.ok()) {
    return error_response(503, "native_api_local_database_unavailable", opened.error().message);
  }
  return onboarding_state_response(resolve_runtime_config(
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{})));
}

ApiResponse handle_onboarding_save_connection_config(const ApiState& state,
                                                     const ApiRequest& request, const RouteArgs&) {
  auto parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  OnboardingStateFile document =
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  // The addresses live in the draft, so one must exist before they can be set.
  if (!document.draft) document.draft = DraftData{};
  // Valid JSON that is not an object, such as a list, changes no address.
  if (body.is_object()) {
    apply_address(document.draft->pos_api_url, body, "posApiUrl");
    apply_address(document.draft->governance_api_url, body, "governanceApiUrl");
  }
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return onboarding_state_response(resolve_runtime_config(document));
}

ApiResponse handle_onboarding_reset(const ApiState& state, const ApiRequest&,
                                    const RouteArgs&) {
  // Not in the middle of a publish: the reset would be undone, or half of a tenant left behind.
  auto onboarding_lock = lock_onboarding_changes();
  // Written before the session document: if this save fails, the handler returns with the users
  // still in place.
  OnboardingStateFile document;
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  {
    // Taken while the onboarding lock is held and released at the end of this block. Code that
    // needs both locks must take them in this order, or two requests could wait for each other.
    auto changes = lock_auth_document_changes();
    if (Status saved = save_auth_state(state.data_dir, AuthStateFile{}); !saved) {
      return error_response(saved.error());
    }
  }
  return onboarding_state_response(resolve_runtime_config(document));
}

}  // namespace pos
