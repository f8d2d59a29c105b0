#include "core/api_runtime/payments/drawer_takings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/pos_fee.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Both readings walk the window's payment rows by their time (`payments_created_idx`); the unary
// plus keeps the planner from walking every order the register ever took, or every row id, instead.
// Every tender of each order that has a tender in the window, whenever it was taken, so the
// change of an order paid over several shifts is worked out once and lands with the tender that
// handed it back. A tender of a voided order whose void wrote no reversal row is marked: it went
// back without the drawer being told.
constexpr const char* kTendersSql =
    "SELECT p.order_id AS order_id, p.method AS method, p.amount AS amount, (p.created_at >= ?2 "
    "AND p.created_at <= ?3 AND p.rowid > CAST(?4 AS INTEGER) AND p.rowid <= CAST(?5 AS "
    "INTEGER)) AS in_window, o.total_amount AS total, (o.status = 2 AND NOT EXISTS (SELECT 1 FROM "
    "payments r WHERE r.reversal_of_payment_id = p.id AND r.amount < 0)) AS unreversed_void FROM "
    "payments p JOIN orders o ON o.id = p.order_id WHERE p.amount > 0 AND p.order_id IN (SELECT "
    "w.order_id FROM payments w JOIN orders wo ON wo.id = w.order_id WHERE +wo.register_id = ?1 "
    "AND w.amount > 0 AND w.created_at >= ?2 AND w.created_at <= ?3 AND +w.rowid > CAST(?4 AS "
    "INTEGER) AND +w.rowid <= CAST(?5 AS INTEGER)) ORDER BY p.order_id, p.created_at, p.rowid";
// Money handed back: refunds and the reversals of voids, by when they were paid out.
constexpr const char* kHandedBackSql =
    "SELECT p.method AS method, p.amount AS amount FROM payments p JOIN orders o ON o.id = "
    "p.order_id WHERE +o.register_id = ?1 AND p.amount < 0 AND p.created_at >= ?2 AND "
    "p.created_at <= ?3 AND +p.rowid > CAST(?4 AS INTEGER) AND +p.rowid <= CAST(?5 AS INTEGER)";

// A method of 1.0, 1.9 or the text 1 is cash: the code truncated toward zero.
bool is_cash_method(const Json& row) {
  std::optional<double> method = json_field_f64(row, "method");
  return method && std::isfinite(*method) && std::trunc(*method) == static_cast<double>(kCashMethod);
}

bool flag(const Json& row, std::string_view key) { return json_field_i64(row, key).value_or(0) != 0; }

struct OrderTender {
  TenderTaken taken;
  bool counts = false;
};

void add_order(const std::vector<OrderTender>& tenders, double due, DrawerTakings& takings) {
  std::vector<TenderTaken> taken;
  taken.reserve(tenders.size());
  for (const OrderTender& tender : tenders) taken.push_back(tender.taken);
  const std::vector<double> kept = kept_by_tenders(taken, due);
  for (size_t i = 0; i < tenders.size(); ++i) {
    if (!tenders[i].counts) continue;
    takings.total_sales += kept[i];
    if (tenders[i].taken.cash) takings.cash_sales += kept[i];
  }
}

}  // namespace

std::vector<double> kept_by_tenders(const std::vector<TenderTaken>& tenders, double due) {
  std::vector<double> kept;
  kept.reserve(tenders.size());
  double tendered = 0;
  double cash = 0;
  for (const TenderTaken& tender : tenders) {
    kept.push_back(tender.amount);
    tendered += tender.amount;
    if (tender.cash) cash += tender.amount;
  }
  // Tendered beyond what was due went back as change, and change is paid from the drawer's cash.
  double change = std::min(tendered - due, cash);
  if (!(change > 0)) return kept;
  for (size_t i = tenders.size(); i-- > 0 && change > 0;) {
    if (!tenders[i].cash) continue;
    const double handed = std::min(change, kept[i]);
    kept[i] -= handed;
    change -= handed;
  }
  return kept;
}

DrawerTakings read_drawer_takings(const ApiState& state, const std::string& register_id,
                                  const DrawerWindow& window) {
  DrawerTakings takings;
  const std::vector<std::string> params{register_id, window.from, window.to,
                                        std::to_string(window.after_row),
                                        std::to_string(window.up_to_row)};
  Result<std::vector<Json>> tenders = query_rows_json(state.data_dir, kTendersSql, params);
  if (tenders.ok() && !tenders->empty()) {
    const double fee = pos_fee_for_register(state, register_id);
    std::string order_id;
    double due = 0;
    std::vector<OrderTender> order;
    for (const Json& row : *tenders) {
      if (!row.is_object()) continue;
      const std::string id(json_field_str(row, "orderId").value_or(""));
      if (id != order_id && !order.empty()) {
        add_order(order, due, takings);
        order.clear();
      }
      order_id = id;
      due = json_field_f64(row, "total").value_or(0.0) + fee;
      OrderTender tender;
      tender.taken.amount = json_field_f64(row, "amount").value_or(0.0);
      tender.taken.cash = is_cash_method(row);
      tender.counts = flag(row, "inWindow") && !flag(row, "unreversedVoid");
      order.push_back(tender);
    }
    if (!order.empty()) add_order(order, due, takings);
  }
  Result<std::vector<Json>> handed = query_rows_json(state.data_dir, kHandedBackSql, params);
  if (handed.ok()) {
    for (const Json& row : *handed) {
      const double amount = json_field_f64(row, "amount").value_or(0.0);
      if (!(amount < 0)) continue;  // a NaN amount adds to nothing
      takings.total_refunds -= amount;
      if (is_cash_method(row)) takings.cash_refunds -= amount;
    }
  }
  return takings;
}

std::optional<int64_t> last_payment_row(const ApiState& state) {
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, "SELECT COALESCE(MAX(rowid), 0) AS last FROM payments", {});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return json_field_i64(rows->front(), "last");
}

}  // namespace pos
