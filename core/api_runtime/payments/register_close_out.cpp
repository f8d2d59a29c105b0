#include "core/api_runtime/payments/register_close_out.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/register_blind_count.h"
#include "core/api_runtime/payments/register_session_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr double kDefaultVarianceThreshold = 500.0;

// The tenant's threshold when its setting reads as zero or a finite positive number.
double close_variance_threshold(const ApiState& state) {
  std::optional<std::string> text = read_tenant_setting(state, "session.closeVarianceThreshold");
  std::optional<double> value = text ? parse_decimal_number_text(*text) : std::nullopt;
  if (!value || !std::isfinite(*value) || *value < 0) return kDefaultVarianceThreshold;
  return *value + 0.0;  // "-0" is zero, and the message must not say -0.00
}

}  // namespace

ApiResponse register_session_not_open() {
  return error_response(409, "register_session_not_open", "This register session is already closed.");
}

ApiResponse close_register_session(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args) {
  // Unlike opening, a close must not be blocked by a garbled body: it counts as {}.
  Result<Json> parsed = parse_json_body(request);
  Json body = parsed.ok() ? std::move(*parsed) : Json::object();
  const std::string& session_id = args.param("id");

  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT * FROM register_sessions WHERE id = ?1", {session_id});
  if (!rows.ok()) {
    return error_response(500, "register_session_read_failed", rows.error().message);
  }
  if (rows->empty()) return empty_response(404);
  const Json& session = rows->front();
  // A finished shift keeps its count, note and closing time: a second close would move its
  // window's end and pull the next shift's sales into it.
  if (register_session_status(session) != kRegisterSessionOpen) return register_session_not_open();

  std::string now = now_iso8601();
  Result<std::optional<double>> counted = read_amount(body, "countedCash", "counted cash");
  if (counted.ok() && !*counted) counted = read_amount(body, "closingCash", "counted cash");
  if (!counted.ok()) return error_response(counted.error());
  Result<bool> blind = counts_blind(state);
  if (!blind.ok()) return error_response(blind.error());
  // A blind counter closes on the cash they counted; only a holder of the key, who saw the
  // expected cash, may close without entering a count.
  if (!*counted && *blind) {
    return error_response(403, "permission_required",
                          std::string(permission_need("register.close.blind")));
  }
  double counted_cash = counted->value_or(0.0);
  std::optional<std::string> note = json_field_string(body, "notes");

  // What the note rule judges is what the session keeps: the rows it took until the close
  // commits. A payment written while the figures are read moves the session's row mark, and
  // the close reads again.
  SessionFigures figures;
  Json summary = build_register_session_summary(state, session, &figures);
  const Json& expected_figure = summary["expectedCash"];
  if (!expected_figure.is_number()) {
    return error_response(409, "register_expected_cash_unknown",
                          "The cash this drawer should hold cannot be worked out; check the "
                          "session's cash movements before closing.");
  }
  double expected = expected_figure.get<double>();
  double threshold = close_variance_threshold(state);
  const bool note_missing = std::fabs(counted_cash - expected) >= threshold && !note;
  // A refusal before the close would tell a blind counter that their count is off, and they could
  // count again toward it: their close is taken, and the note follows on the closed session.
  if (note_missing && !*blind) {
    return error_response(
        400, "register_close_note_required",
        fmt::format("A closing note is required when variance is >= {:.2f}.", threshold));
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // The close and the figures it counted are kept together or not at all; once the status is
  // closed no payment row takes this session, so the figures hold when the mark still does.
  auto close_as_counted = [&](sqlite3* db) -> Result<int64_t> {
    Result<SessionRowMark> mark = session_row_mark_on(db, session_id);
    if (!mark.ok()) return std::move(mark).error();
    if (!(*mark == figures.rows)) return fail(409, "register_session_moved", "");
    Result<int64_t> updated = execute_on(
        db,
        "UPDATE register_sessions SET status=?1, closed_at=?2, counted_cash=?3, notes=?4, "
        "updated_at=?5 WHERE id=?6 AND status=?7",
        {std::to_string(kRegisterSessionClosed), now, display_number(counted_cash), note, now,
         session_id, std::to_string(kRegisterSessionOpen)});
    if (!updated.ok() || *updated == 0) return updated;
    const StatementEntry kept = session_closing_insert(*tenant, session_id, figures, now);
    if (Result<int64_t> stored = execute_on(db, kept.sql, kept.params); !stored.ok()) return stored;
    return updated;
  };
  Result<int64_t> closed = in_store_transaction(state.data_dir, close_as_counted);
  // Payments still landing: read the session again and close on what it then holds.
  for (int retry = 0; retry < 3 && !closed.ok() && closed.error().code == "register_session_moved";
       ++retry) {
    summary = build_register_session_summary(state, session, &figures);
    if (!summary["expectedCash"].is_number()) break;
    closed = in_store_transaction(state.data_dir, close_as_counted);
  }
  if (!closed.ok() && closed.error().code == "register_session_moved") {
    return error_response(409, "register_session_busy",
                          "Payments are still being taken on this register; close the session "
                          "again in a moment.");
  }
  if (!closed.ok()) {
    return error_response(store_refusal_status(closed.error()), "register_session_close_failed",
                          closed.error().message);
  }
  // A concurrent close won between the read and this write.
  if (*closed == 0) return register_session_not_open();

  std::optional<Json> closed_summary = load_register_session_summary(state, session_id);
  Json answer = closed_summary ? std::move(*closed_summary) : std::move(summary);
  if (note_missing) answer["noteRequired"] = true;
  return json_response(200, answer);
}

ApiResponse add_register_close_note(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const std::string& session_id = args.param("id");
  std::optional<std::string> note = json_field_string(*parsed, "notes");
  if (!note) {
    return error_response(400, "register_close_note_required",
                          "Write the closing note: what explains the difference in the drawer.");
  }
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT status, notes FROM register_sessions WHERE id = ?1", {session_id});
  if (!rows.ok()) {
    return error_response(500, "register_session_read_failed", rows.error().message);
  }
  if (rows->empty()) return empty_response(404);
  if (register_session_status(rows->front()) == kRegisterSessionOpen) {
    return error_response(409, "register_session_open",
                          "Close the session with the counted cash before writing its note.");
  }
  // The note explains the close as it was taken: once written it stays.
  Result<int64_t> written = execute_sql(
      state.data_dir,
      "UPDATE register_sessions SET notes=?1, updated_at=?2 WHERE id=?3 AND status=?4 AND "
      "(notes IS NULL OR TRIM(notes) = '')",
      {*note, now_iso8601(), session_id, std::to_string(kRegisterSessionClosed)});
  if (!written.ok()) {
    return error_response(store_refusal_status(written.error()), "register_session_close_failed",
                          written.error().message);
  }
  if (*written == 0) {
    return error_response(409, "register_close_note_taken",
                          "This session's closing note is already written.");
  }
  std::optional<Json> closed = load_register_session_summary(state, session_id);
  if (!closed) return empty_response(404);
  return json_response(200, *closed);
}

}  // namespace pos
