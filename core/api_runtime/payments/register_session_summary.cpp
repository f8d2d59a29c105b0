#include "core/api_runtime/payments/register_session_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/desktop_fbr/pos_fee.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kMovementsSql =
    "SELECT id, session_id, type, amount, reason, created_at FROM cash_movements "
    "WHERE session_id = ?1 ORDER BY created_at ASC, rowid ASC";
// Every non-voided order of the register inside the window counts, open or paid, whichever
// session it was rung up under. A refund counts when it was paid out: the sale returned may be
// of an earlier shift, but the cash left this drawer.
constexpr const char* kPaymentsSql =
    "SELECT p.method AS method, p.amount AS amount, o.id AS order_id, o.total_amount AS total "
    "FROM payments p JOIN orders o ON o.id = p.order_id WHERE o.register_id = ?1 AND "
    "o.status != ?2 AND (CASE WHEN p.amount < 0 THEN p.created_at ELSE o.created_at END) "
    "BETWEEN ?3 AND ?4";
constexpr const char* kVoidedOrderStatus = "2";

// The member's text as stored; empty when it is missing or not a text.
std::string text_or_empty(const Json& row, std::string_view key) {
  return std::string(json_field_str(row, key).value_or(std::string_view{}));
}

// Toward zero, saturating at the 64-bit limits; NaN reads 0.
int64_t truncate_saturating(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// A whole number read from a JSON number or a numeric text, truncated toward zero.
std::optional<int64_t> truncated_integer(const Json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  auto member = row.find(key);
  if (member == row.end()) return std::nullopt;
  if (member->is_number_unsigned()) {
    uint64_t value = member->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  std::optional<double> number = json_field_f64(row, key);
  if (!number) return std::nullopt;
  return truncate_saturating(*number);
}

// The unrounded amount for the sums, or null for the entry when it is not finite.
Json unrounded_amount(double amount) { return std::isfinite(amount) ? Json(amount) : Json(nullptr); }

struct Totals {
  double cash_in = 0;
  double cash_out = 0;
  double total_sales = 0;
  double cash_sales = 0;
  double total_refunds = 0;
  double cash_refunds = 0;
};

Json movement_entries(const ApiState& state, const std::string& session_id, Totals& totals) {
  Json entries = Json::array();
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kMovementsSql, {session_id});
  if (!rows.ok()) return entries;
  for (const Json& row : *rows) {
    double amount = json_field_f64(row, "amount").value_or(0.0);
    int64_t type = truncated_integer(row, "type").value_or(0);
    (type == kCashMovementIn ? totals.cash_in : totals.cash_out) += amount;
    Json entry = Json::object();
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

// What the tenders of one order took in, before the change handed back.
struct OrderTakings {
  double due = 0;
  double sales = 0;
  double cash_sales = 0;
};

void add_payments(const ApiState& state, const std::string& register_id,
                  const std::string& opened_at, const std::string& window_end, Totals& totals) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, kPaymentsSql, {register_id, kVoidedOrderStatus, opened_at, window_end});
  if (!rows.ok()) return;
  const double fee = pos_fee_for_register(state, register_id);
  std::map<std::string, OrderTakings> takings;
  for (const Json& row : *rows) {
    if (!row.is_object()) continue;
    double amount = json_field_f64(row, "amount").value_or(0.0);
    bool cash = truncated_integer(row, "method") == 1;
    if (amount >= 0) {
      OrderTakings& order = takings[text_or_empty(row, "orderId")];
      order.due = json_field_f64(row, "total").value_or(0.0) + fee;
      order.sales += amount;
      if (cash) order.cash_sales += amount;
    } else if (amount < 0) {  // a NaN amount adds to neither
      totals.total_refunds -= amount;
      if (cash) totals.cash_refunds -= amount;
    }
  }
  // Tendered beyond what an order was due is change handed back from the drawer: it is neither
  // a sale nor cash the drawer keeps.
  for (const auto& [order_id, order] : takings) {
    const double over = order.sales - order.due;
    const double change = over > 0 ? std::min(over, order.cash_sales) : 0.0;
    totals.total_sales += order.sales - change;
    totals.cash_sales += order.cash_sales - change;
  }
}

}  // namespace

int64_t register_session_status(const Json& row) {
  return truncated_integer(row, "status").value_or(kRegisterSessionOpen);
}

Json rounded_money(double value) {
  if (!std::isfinite(value)) return nullptr;
  double rounded = std::round(value * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

Json build_register_session_summary(const ApiState& state, const Json& row, std::string_view now) {
  std::string id = text_or_empty(row, "id");
  std::string register_id = text_or_empty(row, "registerId");
  std::string opened_at = text_or_empty(row, "openedAt");
  std::optional<std::string_view> closed_at = json_field_str(row, "closedAt");
  double opening_float = json_field_f64(row, "openingFloat").value_or(0.0);
  std::optional<double> counted_cash = json_field_f64(row, "countedCash");

  Totals totals;
  Json movements = movement_entries(state, id, totals);
  std::string window_end = closed_at ? std::string(*closed_at) : std::string(now);
  add_payments(state, register_id, opened_at, window_end, totals);

  double expected = opening_float + totals.cash_sales - totals.cash_refunds + totals.cash_in -
                    totals.cash_out;
  Json summary = Json::object();
  summary["cashIn"] = rounded_money(totals.cash_in);
  summary["cashOut"] = rounded_money(totals.cash_out);
  summary["cashRefunds"] = rounded_money(totals.cash_refunds);
  summary["cashSales"] = rounded_money(totals.cash_sales);
  summary["closedAt"] = closed_at ? Json(std::string(*closed_at)) : Json(nullptr);
  summary["countedCash"] = counted_cash ? rounded_money(*counted_cash) : Json(nullptr);
  summary["expectedCash"] = rounded_money(expected);
  summary["id"] = std::move(id);
  summary["movements"] = std::move(movements);
  summary["nonCashRefunds"] = rounded_money(totals.total_refunds - totals.cash_refunds);
  summary["nonCashSales"] = rounded_money(totals.total_sales - totals.cash_sales);
  summary["notes"] = text_or_empty(row, "notes");
  summary["openedAt"] = std::move(opened_at);
  summary["openingFloat"] = rounded_money(opening_float);
  summary["registerId"] = std::move(register_id);
  summary["status"] = register_session_status(row);
  summary["totalRefunds"] = rounded_money(totals.total_refunds);
  summary["totalSales"] = rounded_money(totals.total_sales);
  // From the unrounded figures, so it is not the difference of the two rounded ones.
  summary["variance"] = counted_cash ? rounded_money(*counted_cash - expected) : Json(nullptr);
  return summary;
}

Json build_register_session_summary(const ApiState& state, const Json& row) {
  return build_register_session_summary(state, row, now_iso8601());
}

std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id,
                                                  std::string_view now) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT * FROM register_sessions WHERE id = ?1 LIMIT 1", {session_id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return build_register_session_summary(state, rows->front(), now);
}

std::optional<Json> load_register_session_summary(const ApiState& state,
                                                  const std::string& session_id) {
  return load_register_session_summary(state, session_id, now_iso8601());
}

}  // namespace pos
