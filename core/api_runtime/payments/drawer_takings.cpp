#include "core/api_runtime/payments/drawer_takings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/pos_fee.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The row test `test` with "{t}" standing for the payment rows' alias and "{o}" for their order's.
std::string for_alias(std::string test, std::string_view rows, std::string_view order) {
  for (const auto& [mark, alias] :
       {std::pair{std::string_view("{t}"), rows}, std::pair{std::string_view("{o}"), order}}) {
    for (size_t at = test.find(mark); at != std::string::npos; at = test.find(mark, at)) {
      test.replace(at, mark.size(), alias);
      at += alias.size();
    }
  }
  return test;
}

// Every tender of each order that has a tender among the rows read, whenever and wherever it was
// taken, so the change of an order paid over several shifts is worked out once and lands with
// the tender that handed it back; `in_window` marks the rows read. A tender of a voided order
// whose void wrote no reversal row went back without the drawer being told.
std::string tenders_sql(const std::string& test) {
  return "SELECT p.order_id AS order_id, p.method AS method, p.amount AS amount, (" +
         for_alias(test, "p", "o") +
         ") AS in_window, o.total_amount AS total, o.tax_amount AS tax, o.discount_amount AS "
         "discount, o.subtotal_amount AS subtotal, o.register_id AS order_register, (o.status = 2 "
         "AND NOT EXISTS (SELECT 1 FROM "
         "payments r WHERE r.reversal_of_payment_id = p.id AND r.status = 'reversed' AND r.amount "
         "< 0)) AS unreversed_void FROM payments p JOIN orders o ON o.id = p.order_id WHERE "
         "p.amount > 0 AND p.status <> 'failed' AND p.order_id IN (SELECT w.order_id FROM "
         "payments w JOIN orders wo ON wo.id = w.order_id WHERE w.amount > 0 AND " +
         for_alias(test, "w", "wo") + ") ORDER BY p.order_id, p.created_at, p.rowid";
}

// Money handed back: refunds and the reversals of voids, where and when they were paid out.
std::string handed_back_sql(const std::string& test) {
  return "SELECT p.order_id AS order_id, p.method AS method, p.amount AS amount, p.status AS "
         "status, o.total_amount AS total, o.tax_amount AS tax, o.discount_amount AS discount, "
         "o.subtotal_amount AS subtotal FROM payments p JOIN orders o ON o.id = p.order_id WHERE "
         "p.amount < 0 AND " +
         for_alias(test, "p", "o") + " ORDER BY p.rowid";
}

// A method of 1.0, 1.9 or the text 1 is cash: the code truncated toward zero.
bool is_cash(double method) {
  return std::isfinite(method) && std::trunc(method) == static_cast<double>(kCashMethod);
}

bool flag(const Json& row, std::string_view key) {
  return json_field_i64(row, key).value_or(0) != 0;
}

// The order's tax and discount in `amount` of its money, in proportion to its total.
void share_order(const Json& row, DrawerMovement& movement) {
  movement.order_tax = json_field_f64(row, "tax").value_or(0.0);
  const double total = json_field_f64(row, "total").value_or(0.0);
  if (!(total > 0)) return;
  movement.tax = movement.amount * json_field_f64(row, "tax").value_or(0.0) / total;
  movement.discount = movement.amount * json_field_f64(row, "discount").value_or(0.0) / total;
  movement.subtotal = movement.amount * json_field_f64(row, "subtotal").value_or(0.0) / total;
}

struct OrderTender {
  DrawerMovement movement;
  Json row;
  bool counts = false;
};

void add_order(std::vector<OrderTender>& tenders, double due, std::vector<DrawerMovement>& out) {
  std::vector<TenderTaken> taken;
  taken.reserve(tenders.size());
  for (const OrderTender& tender : tenders) {
    taken.push_back({tender.movement.amount, is_cash(tender.movement.method)});
  }
  const std::vector<double> kept = kept_by_tenders(taken, due);
  for (size_t i = 0; i < tenders.size(); ++i) {
    if (!tenders[i].counts || !(kept[i] > 0)) continue;
    DrawerMovement movement = tenders[i].movement;
    movement.amount = kept[i];
    movement.first_tender = i == 0;
    share_order(tenders[i].row, movement);
    out.push_back(std::move(movement));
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

std::vector<DrawerMovement> read_drawer_movements(const ApiState& state, const DrawerRows& rows) {
  std::vector<DrawerMovement> movements;
  Result<std::vector<Json>> tenders =
      query_rows_json(state.data_dir, tenders_sql(rows.test), rows.params);
  if (tenders.ok() && !tenders->empty()) {
    std::map<std::string, double> fees;  // each register's fiscal fee, read once
    std::string order_id;
    double due = 0;
    std::vector<OrderTender> order;
    for (const Json& row : *tenders) {
      if (!row.is_object()) continue;
      const std::string id(json_field_str(row, "orderId").value_or(""));
      if (id != order_id && !order.empty()) {
        add_order(order, due, movements);
        order.clear();
      }
      order_id = id;
      const std::string order_register(json_field_str(row, "orderRegister").value_or(""));
      auto fee = fees.find(order_register);
      if (fee == fees.end()) {
        fee = fees.emplace(order_register, pos_fee_for_register(state, order_register)).first;
      }
      due = json_field_f64(row, "total").value_or(0.0) + fee->second;
      OrderTender tender;
      tender.movement.order_id = id;
      tender.movement.method = json_field_f64(row, "method").value_or(0.0);
      tender.movement.amount = json_field_f64(row, "amount").value_or(0.0);
      tender.counts = flag(row, "inWindow") && !flag(row, "unreversedVoid");
      tender.row = row;
      order.push_back(std::move(tender));
    }
    if (!order.empty()) add_order(order, due, movements);
  }
  Result<std::vector<Json>> handed =
      query_rows_json(state.data_dir, handed_back_sql(rows.test), rows.params);
  if (handed.ok()) {
    for (const Json& row : *handed) {
      DrawerMovement movement;
      movement.amount = json_field_f64(row, "amount").value_or(0.0);
      if (!(movement.amount < 0)) continue;  // a NaN amount adds to nothing
      movement.kind = json_field_str(row, "status") == std::optional<std::string_view>("reversed")
                          ? DrawerMovement::Kind::void_reversal
                          : DrawerMovement::Kind::refund;
      movement.order_id = std::string(json_field_str(row, "orderId").value_or(""));
      movement.method = json_field_f64(row, "method").value_or(0.0);
      share_order(row, movement);
      movements.push_back(std::move(movement));
    }
  }
  return movements;
}

DrawerTakings sum_drawer_movements(const std::vector<DrawerMovement>& movements) {
  DrawerTakings takings;
  std::set<std::string> orders;
  for (const DrawerMovement& movement : movements) {
    const bool cash = is_cash(movement.method);
    switch (movement.kind) {
      case DrawerMovement::Kind::tender:
        orders.insert(movement.order_id);
        [[fallthrough]];
      case DrawerMovement::Kind::void_reversal:
        // A void takes back a sale: what it hands back comes off the sales, not as a refund.
        takings.total_sales += movement.amount;
        if (cash) takings.cash_sales += movement.amount;
        takings.sales_tax += movement.tax;
        takings.sales_discount += movement.discount;
        takings.sales_subtotal += movement.subtotal;
        if (movement.kind == DrawerMovement::Kind::void_reversal) {
          takings.total_voids -= movement.amount;
          if (cash) takings.cash_voids -= movement.amount;
        }
        break;
      case DrawerMovement::Kind::refund:
        takings.total_refunds -= movement.amount;
        if (cash) takings.cash_refunds -= movement.amount;
        takings.refund_tax -= movement.tax;
        takings.refund_count += 1;
        break;
    }
  }
  takings.order_count = static_cast<int64_t>(orders.size());
  return takings;
}

DrawerTakings read_session_takings(const ApiState& state, const std::string& session_id) {
  return sum_drawer_movements(read_drawer_movements(state, {"{t}.session_id = ?1", {session_id}}));
}

DrawerTakings read_register_takings(const ApiState& state, const std::string& register_id,
                                    const std::string& from, const std::string& to) {
  // A row from before payments named their register was taken at its order's. The time bounds
  // come first, so the read walks the window's rows by their time.
  return sum_drawer_movements(read_drawer_movements(
      state, {"{t}.created_at >= ?2 AND {t}.created_at <= ?3 AND COALESCE({t}.register_id, "
              "{o}.register_id) = ?1",
              {register_id, from, to}}));
}

namespace {
constexpr const char* kRowMarkSql =
    "SELECT COUNT(*) AS n, COALESCE(MAX(rowid), 0) AS last FROM payments WHERE session_id = ?1";

SessionRowMark row_mark_of(const std::vector<Json>& rows) {
  SessionRowMark mark;
  if (rows.empty()) return mark;
  mark.count = json_field_i64(rows.front(), "n").value_or(0);
  mark.last_row = json_field_i64(rows.front(), "last").value_or(0);
  return mark;
}
}  // namespace

std::optional<SessionRowMark> session_row_mark(const ApiState& state,
                                               const std::string& session_id) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, kRowMarkSql, {session_id});
  if (!rows.ok()) return std::nullopt;
  return row_mark_of(*rows);
}

Result<SessionRowMark> session_row_mark_on(sqlite3* db, const std::string& session_id) {
  Result<std::vector<Json>> rows = query_rows_on(db, kRowMarkSql, {session_id});
  if (!rows.ok()) return std::move(rows).error();
  return row_mark_of(*rows);
}

}  // namespace pos
