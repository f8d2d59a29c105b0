#pragma once
// The one view of a register session that every session route answers with. An open session's
// figures are worked out on every read from its cash movements and the register's payment rows
// stamped inside its window (drawer_takings.h); a closed session reads the figures its close
// stored, so nothing done after a shift ends changes what that shift counted.
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/drawer_takings.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// 1 open, 2 closed.
inline constexpr int64_t kRegisterSessionOpen = 1;
inline constexpr int64_t kRegisterSessionClosed = 2;
// A movement of type 1 puts cash into the drawer; every other type takes cash out.
inline constexpr int64_t kCashMovementIn = 1;

// The status of a session row as the summary reads it: a number truncated toward zero
// (saturating), a numeric text the same way; 1 when the row has none that reads.
int64_t register_session_status(const Json& row);

// The drawer's figures of a session, unrounded.
struct SessionFigures {
  DrawerTakings drawer;
  double cash_in = 0;
  double cash_out = 0;
  int64_t last_payment_row = 0;  // the last payment row the reading could take
};

// The summary of a `register_sessions` row (camelCase keys). The window runs from the row's
// `openedAt` text to its `closedAt` text, or to `now` (an ISO 8601 text) while it has none; both
// bounds are inclusive, to the second; a session opened in the second its register's last close
// was taken counts only the payment rows stored after that close, so no row is in two. A closed
// session with stored figures reads those. Money figures are rounded to cents (halves away from
// zero), each from its unrounded value; a figure that is not finite is null. Never fails: a
// failed query counts as no rows. `figures_out`, when given, receives the unrounded figures the
// summary was built from; `up_to_row` leaves out payment rows stored after it.
Json build_register_session_summary(const ApiState& state, const Json& row, std::string_view now,
                                    SessionFigures* figures_out = nullptr,
                                    std::optional<int64_t> up_to_row = std::nullopt);
// The same with the current time as the open window's end.
Json build_register_session_summary(const ApiState& state, const Json& row);

// The summary of the session with this id; absent when the read fails or finds no row.
std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id,
                                                  std::string_view now);
std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id);

// The statement (not run) that keeps `figures` as the session's for good, at its close.
StatementEntry session_closing_insert(const std::string& tenant_id, const std::string& session_id,
                                      const SessionFigures& figures, const std::string& now);

// round(x × 100) / 100 with halves away from zero; null when x or the result is not finite.
Json rounded_money(double value);

}  // namespace pos
