/*
 * Records that a second user authorised an action for the signed-in user. The single route parses
 * the body, finds the requester in the session document, collects the texts, then proves the
 * approver by password and by permission, and only after that writes one row to the store. Each
 * check returns its own error at once, so a refused request leaves no row behind. The two helpers
 * cover the repeated 400 answer and the copying of texts out of the parsed body.
 */
#include "core/api_runtime/auth_settings/manager_approvals.h"

#include <optional>
#include <string>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/auth_settings/store_refusals.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

ApiResponse invalid_body(const std::string& message) {
  return error_response(400, "invalid_body", message);
}

std::optional<std::string> owned_text(const Json& body, std::string_view key) {
  auto text = json_field_str(body, key);
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

ApiResponse record_manager_approval(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;

  Result<AuthStateFile> loaded = load_auth_document(state.data_dir);
  if (!loaded.ok()) return error_response(loaded.error());
  AuthStateFile& document = *loaded;
  // The session is settled before any member is looked at, so a signed-out till gets 401 even when
  // fields are missing as well.
  std::optional<LocalUser> requester = find_current_user(document);
  if (!requester) return error_response(401, "invalid_session", "Login is required.");

  // Texts are stored exactly as sent: an empty approver id is a text like any other.
  std::optional<std::string> approver_id = owned_text(body, "approvingUserId");
  if (!approver_id) return invalid_body("approvingUserId is required.");
  std::optional<std::string> permission = owned_text(body, "permission");
  if (!permission) return invalid_body("permission is required.");
  std::optional<std::string> action = owned_text(body, "action");
  if (!action) return invalid_body("action is required.");
  // The entity texts are optional: when absent they stay without a value and the approval is still
  // recorded.
  std::optional<std::string> entity_type = owned_text(body, "entityType");
  std::optional<std::string> entity_id = owned_text(body, "entityId");
  std::optional<std::string> metadata;
  // A JSON null counts as absent, while an empty object is kept as the text "{}".
  if (auto member = body.find("metadata"); member != body.end() && !member->is_null()) {
    // Compact output on one line; the replace handler swaps invalid UTF-8 for the replacement
    // character, where the default handler would throw.
    metadata = member->dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // The approver steps in at this till: their own password, checked as a sign-in checks it, is
  // what makes the approval theirs. A user named without it proves nothing.
  std::optional<std::string> password = owned_text(body, "approverPassword");
  if (!password || password->empty()) return invalid_body("approverPassword is required.");

  // An approval is only worth recording when the approver could have allowed the action: an
  // active user of this till, whose password it is, who holds the permission.
  const LocalUser* approver = find_user_by_id(document, *approver_id);
  // The order matters: the null test guards the two reads after it, and the costly password check
  // runs last. All three failures share one answer, so it does not tell which of them applied.
  if (approver == nullptr || !approver->is_active || !verify_local_password(*approver, *password)) {
    return error_response(403, "approval_not_allowed",
                          "The approver's user or password is not right; the approver signs the "
                          "approval with their own password.");
  }
  if (!user_holds_permission(state, *approver, *permission)) {
    return error_response(403, "approval_not_allowed",
                          "The approving user does not hold this permission.");
  }

  // An unreadable tenant ends the request, since the row must not be filed under a guessed one.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  const std::string id = new_clock_uuid_text();
  const int64_t approved_at = now_unix_ms();
  const std::string time_text = std::to_string(approved_at);
  // ?9 is bound once and used three times, so approved_at, created_at and updated_at hold the same
  // millisecond, the one the answer gives back as ISO text.
  Result<int64_t> stored = execute_sql(
      state.data_dir,
      "INSERT INTO manager_approvals (id, tenant_id, requested_by_user_id, approving_user_id, "
      "permission_key, action, entity_type, entity_id, approved_at, metadata, created_at, "
      "updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?9,?9)",
      {id, *tenant, requester->id, *approver_id, *permission, *action, entity_type,
       entity_id, time_text, metadata});
  if (!stored.ok()) return store_error_object_response(stored.error());
  return json_response(201, Json{{"approvedAt", iso8601_from_unix_ms(approved_at)}, {"id", id}});
}

}  // namespace pos
