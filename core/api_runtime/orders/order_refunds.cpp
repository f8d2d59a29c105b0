#include "core/api_runtime/orders/order_refunds.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Refunds are compared in whole cents: a sale of 3 at 33.33 refunded a unit at a time must not
// be refused its last unit for a fraction of a cent.
constexpr double kCent = 0.005;

}  // namespace

Status check_refund_within_sale(sqlite3* db, const std::string& order_id, double amount) {
  Result<std::vector<Json>> orders = query_rows_on(
      db,
      "SELECT status, total_amount, amount_paid, (SELECT COALESCE(SUM(total_amount), 0) FROM "
      "returns WHERE original_order_id = ?1) AS refunded FROM orders WHERE id = ?1",
      {order_id});
  if (!orders.ok()) return std::move(orders).error();
  if (orders->empty()) return fail(404, "order_not_found", "");
  const Json& order = orders->front();
  if (order_status_code(order) != kOrderPaid) {
    return fail(409, "order_not_returnable", "Only a paid sale can be returned.");
  }
  // Tendered beyond the total was change handed back; it was never the sale's to refund.
  const double took_in = std::min(json_field_f64(order, "totalAmount").value_or(0.0),
                                  json_field_f64(order, "amountPaid").value_or(0.0));
  const double left = took_in - json_field_f64(order, "refunded").value_or(0.0);
  if (amount > left + kCent) {
    return fail(409, "return_exceeds_sale",
                "Only " + two_decimals(std::max(left, 0.0)) +
                    " can still be refunded from this order.");
  }
  return {};
}

Status write_refund_payment(sqlite3* db, const std::string& tenant_id, const Refund& refund) {
  Result<std::vector<Json>> tenders = query_rows_on(
      db,
      "SELECT id FROM payments WHERE order_id = ?1 AND method = ?2 AND amount > 0 AND status = "
      "'captured' ORDER BY rowid LIMIT 1",
      {refund.order_id, std::to_string(refund.method)});
  if (!tenders.ok()) return std::move(tenders).error();
  WriteParam reversed_tender = std::nullopt;
  if (!tenders->empty()) reversed_tender = json_field_string(tenders->front(), "id");
  Result<int64_t> written = execute_on(
      db,
      "INSERT INTO payments (id, tenant_id, order_id, method, amount, status, "
      "reversal_of_payment_id, is_refunded, created_at, created_by) VALUES "
      "(?1,?2,?3,?4,?5,'refunded',?6,0,?7,?8)",
      {new_clock_uuid_text(), tenant_id, refund.order_id, std::to_string(refund.method),
       display_number(-refund.amount), reversed_tender, refund.now, refund.author});
  if (!written.ok()) return std::move(written).error();
  return {};
}

}  // namespace pos
