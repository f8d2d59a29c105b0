#pragma once
// The one view of a register session that every session route answers with. An open session's
// figures are worked out on every read from its cash movements and the payment rows taken in it
// (drawer_takings.h); a closed session reads the figures its close stored, so nothing done after
// a shift ends changes what that shift counted.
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
  SessionRowMark rows;  // the session's payment rows the reading took
};

// The summary of a `register_sessions` row (camelCase keys): the payment rows taken in the
// session and its cash movements; a closed session with stored figures reads those. The sales
// are what the tenders kept less what voids handed back (`cashVoids`, `totalVoids`); refunds are
// what returns paid back. Money figures are rounded to cents (halves away from zero), each from
// its unrounded value; a figure that is not finite is null. Never fails: a failed query counts
// as no rows. `figures_out`, when given, receives the unrounded figures the summary was built
// from, with the session's rows as they stood before they were read.
Json build_register_session_summary(const ApiState& state, const Json& row,
                                    SessionFigures* figures_out = nullptr);

// The summary of the session with this id; absent when the read fails or finds no row.
std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id);

// The statement (not run) that keeps `figures` as the session's for good, at its close.
StatementEntry session_closing_insert(const std::string& tenant_id, const std::string& session_id,
                                      const SessionFigures& figures, const std::string& now);

// round(x × 100) / 100 with halves away from zero; null when x or the result is not finite.
Json rounded_money(double value);

}  // namespace pos
