#pragma once
// The one view of a register session that every session route answers with. Nothing of it is
// stored: the figures are recomputed on every read from the session row, its cash movements and
// the payments of the register's orders taken inside the session's window, so a payment added or
// voided later shows in every later read.
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// 1 open, 2 closed.
inline constexpr int64_t kRegisterSessionOpen = 1;
inline constexpr int64_t kRegisterSessionClosed = 2;
// A movement of type 1 puts cash into the drawer; every other type takes cash out.
inline constexpr int64_t kCashMovementIn = 1;

// The status of a session row as the summary reads it: a number truncated toward zero
// (saturating), a numeric text the same way; 1 when the row has none that reads.
int64_t register_session_status(const Json& row);

// The summary of a `register_sessions` row (camelCase keys). The window runs from the row's
// `openedAt` text to its `closedAt` text, or to `now` (an ISO 8601 text) while it has none; both
// bounds are inclusive. Money figures are rounded to cents (halves away from zero), each from its
// unrounded value; a figure that is not finite is null. Never fails: a failed query counts as no
// rows.
Json build_register_session_summary(const ApiState& state, const Json& row, std::string_view now);
// The same with the current time as the open window's end.
Json build_register_session_summary(const ApiState& state, const Json& row);

// The summary of the session with this id; absent when the read fails or finds no row.
std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id,
                                                  std::string_view now);
std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id);

// round(x × 100) / 100 with halves away from zero; null when x or the result is not finite.
Json rounded_money(double value);

}  // namespace pos
