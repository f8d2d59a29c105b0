/*
 * Turns a stored session row into the JSON summary that routes answer with, and prepares the
 * insert that keeps a close's figures. The row's closing time decides where the money comes from:
 * figures stored at the close when they can be read, otherwise the payment rows and cash movements
 * as they stand now. Sums stay unrounded until they enter the summary, and the close receives them
 * in that form, together with the mark of the payment rows they cover. That mark has to be taken
 * before the payments are read, since the close compares it inside its transaction to learn
 * whether a payment landed in between.
 */
#include "core/api_runtime/payments/register_session_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// rowid settles the order of movements that share a created_at, so two reads list them alike. The
// rows come back with camelCase keys (created_at as createdAt), so renaming a column here also
// means changing the key it is read by.
constexpr const char* kMovementsSql =
    "SELECT id, session_id, type, amount, reason, created_at FROM cash_movements "
    "WHERE session_id = ?1 ORDER BY created_at ASC, rowid ASC";
// The drawer's figures as the close counted them: a closed session reads these for good.
constexpr const char* kClosingSql =
    "SELECT cash_sales, total_sales, cash_refunds, total_refunds, cash_voids, total_voids, "
    "cash_in, cash_out, last_payment_row FROM register_session_closings WHERE session_id = ?1 "
    "LIMIT 1";

// The member's text as stored; empty when it is missing or not a text.
std::string text_or_empty(const Json& row, std::string_view key) {
  return std::string(json_field_str(row, key).value_or(std::string_view{}));
}

// Toward zero, saturating at the 64-bit limits; NaN reads 0.
int64_t truncate_saturating(double value) {
  // NaN must go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  // The bound is 2^63, which a double holds exactly; the largest int64_t, 2^63 - 1, has no double
  // of its own. With >= every value that reaches the cast fits, so 1.9 gives 1 and -1.9 gives -1.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// A whole number read from a JSON number or a numeric text, truncated toward zero.
std::optional<int64_t> truncated_integer(const Json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  auto member = row.find(key);
  if (member == row.end()) return std::nullopt;
  // Asked before is_number_integer, which is also true for unsigned numbers: a value above the
  // int64_t maximum would otherwise turn negative in the conversion instead of stopping at the
  // limit.
  if (member->is_number_unsigned()) {
    uint64_t value = member->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  // Fractions and numeric texts go through a double, so "2.9" reads as 2.
  std::optional<double> number = json_field_f64(row, key);
  if (!number) return std::nullopt;
  return truncate_saturating(*number);
}

// The unrounded amount for the sums, or null for the entry when it is not finite.
Json unrounded_amount(double amount) { return std::isfinite(amount) ? Json(amount) : Json(nullptr); }

// Does two jobs in one pass: lists the movements and adds their amounts to the totals passed in.
// The sums are added to what is already there, so the caller hands over zeroed cash_in and
// cash_out. A failed read returns an empty list and leaves the totals alone.
Json movement_entries(const ApiState& state, const std::string& session_id,
                      SessionFigures& totals) {
  Json entries = Json::array();
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kMovementsSql, {session_id});
  if (!rows.ok()) return entries;
  for (const Json& row : *rows) {
    // A movement without a readable amount is still listed, as 0, and one without a readable type
    // gets type 0, which counts as cash out.
    double amount = json_field_f64(row, "amount").value_or(0.0);
    int64_t type = truncated_integer(row, "type").value_or(0);
    (type == kCashMovementIn ? totals.cash_in : totals.cash_out) += amount;
    Json entry = Json::object();
    // Only the entry shows null for an amount that is not finite; the sum above has already taken
    // it. The expected cash then becomes null as well, and the close refuses instead of comparing
    // with a wrong figure.
    entry["amount"] = unrounded_amount(amount);
    entry["createdAt"] = text_or_empty(row, "createdAt");
    entry["id"] = text_or_empty(row, "id");
    entry["reason"] = text_or_empty(row, "reason");
    entry["sessionId"] = text_or_empty(row, "sessionId");
    entry["type"] = type;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The figures stored at the session's close; none for a session closed before closes kept them,
// or when the read fails.
std::optional<SessionFigures> stored_close_figures(const ApiState& state, const std::string& id) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kClosingSql, {id});
  // Without a value the caller works the figures out from the rows, so a failed read leads to live
  // figures, not to zeros.
  if (!rows.ok() || rows->empty()) return std::nullopt;
  const Json& row = rows->front();
  SessionFigures figures;
  figures.drawer.cash_sales = json_field_f64(row, "cashSales").value_or(0.0);
  figures.drawer.total_sales = json_field_f64(row, "totalSales").value_or(0.0);
  figures.drawer.cash_refunds = json_field_f64(row, "cashRefunds").value_or(0.0);
  figures.drawer.total_refunds = json_field_f64(row, "totalRefunds").value_or(0.0);
  figures.drawer.cash_voids = json_field_f64(row, "cashVoids").value_or(0.0);
  figures.drawer.total_voids = json_field_f64(row, "totalVoids").value_or(0.0);
  figures.cash_in = json_field_f64(row, "cashIn").value_or(0.0);
  figures.cash_out = json_field_f64(row, "cashOut").value_or(0.0);
  // Of the row mark only last_row is stored; the rest keeps its default, so this mark is not one
  // to compare with a live mark.
  figures.rows.last_row = json_field_i64(row, "lastPaymentRow").value_or(0);
  return figures;
}

}  // namespace

int64_t register_session_status(const Json& row) {
  return truncated_integer(row, "status").value_or(kRegisterSessionOpen);
}

// Halves go away from zero: 0.125 becomes 12.5, then 13, then 0.13, and -0.125 gives -0.13. The
// second check is needed because the multiplication can overflow: 1e307 is finite, but 1e307 × 100
// is not.
Json rounded_money(double value) {
  if (!std::isfinite(value)) return nullptr;
  double rounded = std::round(value * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

Json build_register_session_summary(const ApiState& state, const Json& row,
                                    SessionFigures* figures_out) {
  std::string id = text_or_empty(row, "id");
  std::string register_id = text_or_empty(row, "registerId");
  std::string opened_at = text_or_empty(row, "openedAt");
  std::optional<std::string_view> closed_at = json_field_str(row, "closedAt");
  double opening_float = json_field_f64(row, "openingFloat").value_or(0.0);
  std::optional<double> counted_cash = json_field_f64(row, "countedCash");

  SessionFigures live;
  // The closing time, not the status, decides whether stored figures are looked for.
  std::optional<SessionFigures> stored = closed_at ? stored_close_figures(state, id) : std::nullopt;
  if (!stored) {
    // Marked before the rows are read: a row written meanwhile moves the mark, and a close
    // that finds it moved reads again.
    live.rows = session_row_mark(state, id).value_or(SessionRowMark{-1, -1});
    live.drawer = read_session_takings(state, id);
  }
  // Read for closed sessions too, because the list is always shown. When stored figures exist, the
  // sums added to live are dropped, so a movement written after the close would appear in the list
  // without changing any figure.
  Json movements = movement_entries(state, id, live);
  const SessionFigures& totals = stored ? *stored : live;
  if (figures_out != nullptr) *figures_out = totals;
  const DrawerTakings& drawer = totals.drawer;

  // A float of 100, cash sales of 250.50, refunds of 20, 50 put in and 30 taken out give 350.50; a
  // count of 340 then shows a variance of -10.50, negative when the drawer is short. Voids have no
  // term here because the sales are already net of them, and subtracting them would count them
  // twice.
  double expected = opening_float + drawer.cash_sales - drawer.cash_refunds + totals.cash_in -
                    totals.cash_out;
  Json summary = Json::object();
  summary["cashIn"] = rounded_money(totals.cash_in);
  summary["cashOut"] = rounded_money(totals.cash_out);
  summary["cashRefunds"] = rounded_money(drawer.cash_refunds);
  summary["cashSales"] = rounded_money(drawer.cash_sales);
  summary["cashVoids"] = rounded_money(drawer.cash_voids);
  summary["closedAt"] = closed_at ? Json(std::string(*closed_at)) : Json(nullptr);
  summary["countedCash"] = counted_cash ? rounded_money(*counted_cash) : Json(nullptr);
  summary["expectedCash"] = rounded_money(expected);
  summary["id"] = std::move(id);
  summary["movements"] = std::move(movements);
  summary["nonCashRefunds"] = rounded_money(drawer.total_refunds - drawer.cash_refunds);
  summary["nonCashSales"] = rounded_money(drawer.total_sales - drawer.cash_sales);
  summary["notes"] = text_or_empty(row, "notes");
  summary["openedAt"] = std::move(opened_at);
  summary["openingFloat"] = rounded_money(opening_float);
  summary["registerId"] = std::move(register_id);
  summary["status"] = register_session_status(row);
  summary["totalRefunds"] = rounded_money(drawer.total_refunds);
  summary["totalSales"] = rounded_money(drawer.total_sales);
  summary["totalVoids"] = rounded_money(drawer.total_voids);
  // From the unrounded figures, so it is not the difference of the two rounded ones.
  summary["variance"] = counted_cash ? rounded_money(*counted_cash - expected) : Json(nullptr);
  return summary;
}

StatementEntry session_closing_insert(const std::string& tenant_id, const std::string& session_id,
                                      const SessionFigures& figures, const std::string& now) {
  // Values are bound by position, and the two void figures come after created_at, as ?11 and ?12,
  // away from the other sums. A change to the column list needs the same change in the parameters.
  // The close runs this in the transaction that sets the status, so neither is kept without the
  // other.
  return StatementEntry{
      "INSERT INTO register_session_closings (session_id, tenant_id, cash_sales, total_sales, "
      "cash_refunds, total_refunds, cash_in, cash_out, last_payment_row, created_at, cash_voids, "
      "total_voids) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
      {session_id, tenant_id, display_number(figures.drawer.cash_sales),
       display_number(figures.drawer.total_sales), display_number(figures.drawer.cash_refunds),
       display_number(figures.drawer.total_refunds), display_number(figures.cash_in),
       display_number(figures.cash_out), std::to_string(figures.rows.last_row), now,
       display_number(figures.drawer.cash_voids), display_number(figures.drawer.total_voids)}};
}

// Reads the row afresh, so an answer given after a write shows what was stored. A failed read and
// an unknown id look the same here, and callers choose what that means: opening and closing fall
// back on what they already hold, while the note route answers 404.
std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT * FROM register_sessions WHERE id = ?1 LIMIT 1", {session_id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return build_register_session_summary(state, rows->front());
}

}  // namespace pos
