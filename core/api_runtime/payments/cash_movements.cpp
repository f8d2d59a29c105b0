/*
 * Records one cash movement against a register session and answers with the session's refreshed
 * summary. The request passes through body, session, amount, tenant and author in that order, and
 * the first failure ends it before anything is written. The session's status is tested twice: an
 * early read gives the quick refusal, and the insert repeats the test in its own statement, which
 * is the one that decides.
 */
#include "core/api_runtime/payments/cash_movements.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/register_blind_count.h"
#include "core/api_runtime/payments/register_close_out.h"
#include "core/api_runtime/payments/register_session_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

constexpr const char* kDefaultReason = "Cash movement";

// Only a JSON number names a type: an integer as it is (saturated above the signed range), a
// whole float converted; a fraction, a numeric text or anything else is cash in.
int64_t movement_type(const Json& body) {
  if (!body.is_object()) return kCashMovementIn;
  auto type = body.find("type");
  // The number test comes before the field reader, so the text "2" gives cash in however that
  // reader treats texts, while the number 2 stays 2.
  if (type == body.end() || !type->is_number()) return kCashMovementIn;
  return json_field_i64(body, "type").value_or(kCashMovementIn);
}

}  // namespace

ApiResponse record_cash_movement(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  const std::string& session_id = args.param("id");

  Result<std::vector<Json>> session = query_rows_json(
      state.data_dir, "SELECT id, status FROM register_sessions WHERE id = ?1", {session_id});
  // A failed read and an unknown id share the same empty 404.
  if (!session.ok() || session->empty()) return empty_response(404);
  if (register_session_status(session->front()) != kRegisterSessionOpen) {
    return register_session_not_open();
  }

  Result<std::optional<double>> read = read_amount(body, "amount", "amount of the cash movement");
  if (!read.ok()) return error_response(read.error());
  // A missing amount is no error: the movement is stored with 0.
  const double amount = read->value_or(0.0);
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  const std::string& tenant_id = *tenant;
  std::string id = new_clock_uuid_text();
  // One stamp serves created_at, updated_at and the answer's createdAt, so the three agree.
  std::string now = now_iso8601();
  int64_t type = movement_type(body);
  std::string reason = json_field_string(body, "reason").value_or(kDefaultReason);
  // The author is whoever is signed in; a `createdBy` in the body names nobody.
  Result<std::string> author = signed_in_user_id(state, "");
  if (!author.ok()) return error_response(author.error());
  // Stays absent, rather than an empty text, when nobody is signed in.
  std::optional<std::string> created_by;
  if (!author->empty()) created_by = *author;

  // Stored only while the session is still open: a close that won since the read keeps its count.
  Result<int64_t> inserted = execute_sql(
      state.data_dir,
      "INSERT INTO cash_movements (id, tenant_id, session_id, type, amount, reason, created_at, "
      "created_by, updated_at) SELECT ?1,?2,?3,?4,?5,?6,?7,?8,?9 WHERE EXISTS (SELECT 1 FROM "
      "register_sessions WHERE id = ?3 AND status = ?10)",
      {id, tenant_id, session_id, std::to_string(type), display_number(amount), reason, now,
       created_by, now, std::to_string(kRegisterSessionOpen)});
  if (!inserted.ok()) {
    return error_response(store_refusal_status(inserted.error()), "cash_movement_insert_failed",
                          inserted.error().message);
  }
  // No row inserted means the EXISTS test found no open session, so the answer is the same as that
  // of the early check.
  if (*inserted == 0) return register_session_not_open();

  // The movement is already stored here; what follows only shapes the answer.
  if (std::optional<Json> summary = load_register_session_summary(state, session_id)) {
    Result<Json> view = session_view_for_user(state, std::move(*summary));
    if (!view.ok()) return error_response(view.error());
    return json_response(200, *view);
  }
  // When no summary can be loaded, the caller still gets the stored movement, built from the
  // values just inserted.
  Json movement = Json::object();
  movement["amount"] = amount;
  movement["createdAt"] = now;
  movement["id"] = id;
  movement["reason"] = reason;
  movement["sessionId"] = session_id;
  movement["tenantId"] = tenant_id;
  movement["type"] = type;
  return json_response(200, movement);
}

}  // namespace pos
