/*
 * Opens register sessions, answers with a register's current or recent ones, and decides whether
 * an order has to wait for an open session. Opening resolves the register, user, tenant and float
 * first, then writes with one conditional insert whose row count tells success from a register
 * already in use. Summaries of open sessions read from the store pass through the signed-in user's
 * view, which may blank the money figures; closed ones are listed as they are. The order check is
 * separate: it looks at the tenant's rule first and then at a remembered answer that is renewed
 * when the sessions table changes.
 */
#include "core/api_runtime/payments/register_sessions.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/onboarding/desktop_modules.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/register_blind_count.h"
#include "core/api_runtime/payments/register_session_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/table_changes.h"

namespace pos {
namespace {

// Stamped on a session opened while nobody who is still a user of this till is signed in.
constexpr const char* kLocalSystemActor = "local-system";
constexpr int64_t kDefaultRecentLimit = 5;
// Each listed session runs its own queries for movements and figures, so this cap also bounds the
// reads one request can cause.
constexpr int64_t kMaxRecentLimit = 20;

// Out-of-range limits are moved to the nearest allowed value, not refused: 0 and -3 give 1, and 50
// gives 20. A missing limit, or one that does not parse as a number, gives 5.
int64_t recent_limit(const ApiRequest& request) {
  std::optional<std::string> text = query_param(request, "limit");
  std::optional<int64_t> limit = text ? parse_signed_number_text(*text) : std::nullopt;
  if (!limit) return kDefaultRecentLimit;
  if (*limit < 2) return 1;
  return *limit > kMaxRecentLimit ? kMaxRecentLimit : *limit;
}

ApiResponse register_id_required() {
  return error_response(400, "register_id_required", "registerId is required");
}

// The summary of the new session as built from what was written, for when it cannot be read back.
Json opened_session_fallback(const std::string& tenant_id, const std::string& id,
                             const std::string& register_id, const std::string& actor,
                             double opening_float, const std::string& now) {
  // Serves both the float and the expected cash: with no sale or movement yet, the drawer should
  // hold exactly what it was opened with.
  Json unrounded = std::isfinite(opening_float) ? Json(opening_float) : Json(nullptr);
  Json session = Json::object();
  session["cashSales"] = 0.0;
  session["createdBy"] = actor;
  session["expectedCash"] = unrounded;
  session["id"] = id;
  session["movements"] = Json::array();
  session["openedAt"] = now;
  session["openingFloat"] = unrounded;
  session["registerId"] = register_id;
  session["status"] = kRegisterSessionOpen;
  session["tenantId"] = tenant_id;
  return session;
}

// Who holds the register's open session, by name when the till knows them.
std::string session_holder(const ApiState& state, const Json& session) {
  // A session without a creator is described like one stamped with the local system actor, since
  // neither has a user to look up.
  const std::optional<std::string> holder = json_field_string(session, "createdBy");
  if (!holder || *holder == kLocalSystemActor) return "the till itself";
  Result<std::shared_ptr<const AuthStateFile>> auth = load_auth_snapshot(state.data_dir);
  if (auth.ok() && *auth) {
    for (const LocalUser& user : (*auth)->users) {
      if (user.id != *holder) continue;
      std::string name(trim_unicode(user.display_name));
      // Names are tried in order: display name, first and last name, username. Trimming the joined
      // name removes the space left over when one half is missing, and reduces it to empty when
      // both are, so the username gets its turn.
      if (name.empty()) name = std::string(trim_unicode(user.first_name + " " + user.last_name));
      if (name.empty()) name = user.username.value_or(std::string());
      if (!name.empty()) return name;
    }
  }
  // Reached when the users cannot be read, the holder is no longer among them, or no name is
  // filled in; the id still tells whose session it is.
  return "user " + *holder;
}

// Builds the refusal after the insert found the register taken. This is a second read, so the
// other session may have been closed meanwhile, or the read may fail; the message then keeps
// "another user" and leaves out the time.
ApiResponse session_already_open(const ApiState& state, const std::string& register_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT created_by, opened_at FROM register_sessions WHERE register_id = ?1 AND status = ?2 "
      "ORDER BY rowid DESC LIMIT 1",
      {register_id, std::to_string(kRegisterSessionOpen)});
  std::string holder = "another user";
  std::string since;
  if (rows.ok() && !rows->empty()) {
    holder = session_holder(state, rows->front());
    if (auto opened = json_field_string(rows->front(), "openedAt")) since = " since " + *opened;
  }
  return error_response(409, "register_session_already_open",
                        "This register already has an open session, held by " + holder + since +
                            "; close that session before opening another.");
}

// The open session as the signed-in user may see it before their count.
ApiResponse user_view_response(const ApiState& state, Json summary) {
  // When it cannot be determined whether the user counts blind, the error is answered and the
  // summary is held back.
  Result<Json> view = session_view_for_user(state, std::move(summary));
  if (!view.ok()) return error_response(view.error());
  return json_response(200, *view);
}

}  // namespace

ApiResponse open_register_session(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;

  Result<std::string> register_id = body_or_till_register_id(state, body);
  if (!register_id.ok()) return error_response(register_id.error());

  // The id is made before the insert so that the new row can be read back by it afterwards.
  std::string id = new_clock_uuid_text();
  std::string now = now_iso8601();
  Result<std::string> actor = signed_in_user_id(state, kLocalSystemActor);
  if (!actor.ok()) return error_response(actor.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::optional<double>> opening = read_amount(body, "openingFloat", "opening float");
  // openingCash is consulted only when openingFloat reads without error but holds no amount. An
  // openingFloat that is refused stays refused, even if openingCash is good; with neither given,
  // the session opens at 0.
  if (opening.ok() && !*opening) opening = read_amount(body, "openingCash", "opening float");
  if (!opening.ok()) return error_response(opening.error());
  double opening_float = opening->value_or(0.0);

  // One statement both looks for an open session of the register and opens this one, so two
  // opens at once cannot both succeed: one drawer, one shift counting it.
  Result<int64_t> inserted = execute_sql(
      state.data_dir,
      "INSERT INTO register_sessions (id, tenant_id, register_id, status, opening_float, "
      "opened_at, created_at, created_by, updated_at) SELECT ?1,?2,?3,?4,?5,?6,?7,?8,?9 WHERE "
      "NOT EXISTS (SELECT 1 FROM register_sessions WHERE register_id = ?3 AND status = ?4)",
      {id, *tenant, *register_id, std::to_string(kRegisterSessionOpen),
       display_number(opening_float), now, now, *actor, now});
  if (!inserted.ok()) {
    return error_response(store_refusal_status(inserted.error()), "register_session_insert_failed",
                          inserted.error().message);
  }
  // Zero rows is not a store error: the NOT EXISTS condition found an open session of this
  // register, and nothing was written.
  if (*inserted == 0) return session_already_open(state, *register_id);

  std::optional<Json> summary = load_register_session_summary(state, id);
  // The session is already stored at this point, so a failed read-back still answers 200. An error
  // would invite a second attempt, which the session just opened would then refuse.
  if (!summary) {
    return json_response(200,
                         opened_session_fallback(*tenant, id, *register_id, *actor, opening_float, now));
  }
  return user_view_response(state, std::move(*summary));
}

ApiResponse get_current_register_session(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs&) {
  std::optional<std::string> register_id = query_param(request, "registerId");
  if (!register_id) return register_id_required();
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM register_sessions WHERE register_id = ?1 AND status = ?2 "
      "ORDER BY rowid DESC LIMIT 1",
      {*register_id, std::to_string(kRegisterSessionOpen)});
  // A failed read is answered like a register with no open session: 200 with null.
  if (!rows.ok() || rows->empty()) return json_response(200, Json(nullptr));
  return user_view_response(state, build_register_session_summary(state, rows->front()));
}

// Closed sessions skip the blind-count view because it leaves them unchanged anyway. They are
// ordered by closing time, newest first, with the opening time standing in for a row that has
// none; rowid settles ties. A failed read gives an empty list.
ApiResponse list_recent_register_sessions(const ApiState& state, const ApiRequest& request,
                                          const RouteArgs&) {
  std::optional<std::string> register_id = query_param(request, "registerId");
  if (!register_id) return register_id_required();
  // The limit is a whole number in 1..20, so writing it into the text is safe.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM register_sessions WHERE register_id = ?1 AND status = ?2 "
      "ORDER BY COALESCE(closed_at, opened_at) DESC, rowid DESC LIMIT " +
          std::to_string(recent_limit(request)),
      {*register_id, std::to_string(kRegisterSessionClosed)});
  Json sessions = Json::array();
  if (rows.ok()) {
    for (const Json& row : *rows) sessions.push_back(build_register_session_summary(state, row));
  }
  return json_list_response(200, sessions);
}

// The first register found wins: the one named in the request, then the till's own, then the
// order's. The result can be empty when the order's is.
std::string movement_register_id(const ApiState& state, const ApiRequest& request,
                                 std::string_view order_register) {
  if (std::optional<std::string> asked = query_param(request, "registerId")) return *asked;
  if (std::optional<std::string> own = current_register_id(state)) return *own;
  return std::string(order_register);
}

Status require_movement_session(const ApiState& state, const std::string& register_id) {
  // Checked on each call, outside the remembered answer, because that answer is renewed by changes
  // to register_sessions and a changed setting would not renew it.
  if (!register_session_required(state)) return {};
  // Every sale asks; the answer is read again only once a commit has changed the sessions.
  Result<std::shared_ptr<const Json>> open = read_until_changed(
      state.data_dir, "open_register_session\n" + register_id, {"register_sessions"},
      [&]() -> Result<Json> {
        auto rows = query_rows_json(state.data_dir,
                                    "SELECT id FROM register_sessions WHERE register_id = ?1 AND "
                                    "status = ?2 LIMIT 1",
                                    {register_id, std::to_string(kRegisterSessionOpen)});
        if (!rows.ok()) return std::move(rows).error();
        // Just whether an open session exists is remembered, under a key that includes the
        // register id, so one register's answer is not used for another.
        return Json(!rows->empty());
      });
  // An order passes only on a definite yes. A failed read ends in the same 409 as a missing
  // session, so the rule is not skipped when the store cannot answer.
  if (open.ok() && (*open)->is_boolean() && (*open)->get<bool>()) return {};
  return fail(409, "register_session_required", "Open a register session before taking orders.");
}

bool register_session_required(const ApiState& state) {
  // With register sessions switched off there is no session to ask for, so the tenant's setting is
  // not consulted.
  if (!register_sessions_enabled(state)) return false;
  // Only the exact text turns the rule off; "FALSE", " false" or "0" keep it on.
  return read_tenant_setting(state, "session.requireOpenSession") != std::optional<std::string>("false");
}

}  // namespace pos
