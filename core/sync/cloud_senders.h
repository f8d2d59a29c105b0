#pragma once
// Credentialed calls to the cloud API: the bearer chosen from what the till holds (a reusable
// cached bearer, the device credential, the onboarding sync key, or a key fetched with the login
// session), and a refusal answered by revoking the device credential or by replacing the key and
// sending once more.
#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"

namespace pos {

inline constexpr const char* kNoOnboardingKeyText =
    "sync onboarding key is not configured — log in once to activate cloud sync";
inline constexpr const char* kStoredKeyRefusedText =
    "Cloud sync rejected the stored credential — log in once to refresh the onboarding sync key.";

// At least 32 characters and not of the three-part form.
bool is_reusable_cached_bearer(const std::string& bearer);

// Steps before the send: the bearer to present, or the not-applicable failure (nothing sent).
SyncResult<std::string> choose_cloud_bearer(const ApiState& state, CloudContext& context);
// After a 401 to `bearer`: revokes the device credential, or clears the key and fetches a fresh
// one; the bearer to send once more, or the failure to return.
SyncResult<std::string> answer_refused_bearer(const ApiState& state, CloudContext& context, const std::string& bearer);

// `send` (bearer, body) -> SyncResult<Reply> runs the typed sender; the body is kept for a resend.
template <typename Reply, typename Send>
SyncResult<Reply> send_credentialed_cloud_request(const ApiState& state, CloudContext& context,
                                                  std::optional<Json> body, Send send) {
  SyncResult<std::string> bearer = choose_cloud_bearer(state, context);
  if (!bearer.ok()) return std::move(bearer).error();
  SyncResult<Reply> result = send(bearer.value(), body);
  if (result.ok() || result.error().kind != SyncErrorKind::Rejected || result.error().status != 401) return result;
  SyncResult<std::string> renewed = answer_refused_bearer(state, context, bearer.value());
  if (!renewed.ok()) return std::move(renewed).error();
  return send(renewed.value(), std::move(body));
}

// A null body sends none. The JSON reply, or the call's failure as its text. May replace `context`'s cached bearer.
Result<Json> send_credentialed_cloud_json(const ApiState& state, CloudContext& context, const std::string& method,
                                          const std::string& url, const Json& body);

}  // namespace pos
