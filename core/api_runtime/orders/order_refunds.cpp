/*
 * Prices returned units from the order's stored figures, and checks and records refunds through
 * the `sqlite3` handle the caller passes in. Pricing is pure arithmetic on order JSON, while the
 * checks read the database again each time, so they see what the caller's transaction has written
 * so far. What was already refunded comes from `returns`, but the stored value still owed comes
 * from `payments`, where the negative rows written here count against it. The limit check
 * therefore has to run before the return's own row is inserted, or its amount would count twice.
 */
#include "core/api_runtime/orders/order_refunds.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/payment_provider_keys.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Missing, unreadable, infinite and NaN numbers become 0, so one bad field cannot spread through
// the sums and comparisons below.
double finite_or_zero(std::optional<double> value) {
  return value && std::isfinite(*value) ? *value : 0.0;
}

// A stored line total wins, even when it is 0; quantity times unit price is used only when that
// total is missing or not finite.
double line_total_of(const Json& line) {
  std::optional<double> total = json_field_f64(line, "lineTotal");
  if (total && std::isfinite(*total)) return *total;
  return finite_or_zero(json_field_f64(line, "quantity")) *
         finite_or_zero(json_field_f64(line, "unitPrice"));
}

// Serves only as a weight for splitting the order's tax, so the unit of the rate cancels out. A
// negative rate weighs nothing.
double rated_total_of(const Json& line) {
  return std::max(finite_or_zero(json_field_f64(line, "taxRate")), 0.0) * line_total_of(line);
}

// The provider of the refund's method (?4) for the tenant (?2), worked out as a tender's is.
const std::string kProviderKeyOfMethod = payment_provider_key_sql("?2", "?4");

}  // namespace

// Example: lines of 60 (quantity 2, rate 10) and 40 (rate 0), discount 10, tax 5. The first line
// bears 10 * 60 / 100 = 6 of the discount and all 5 of the tax, so a unit is (60 - 6 + 5) / 2 =
// 29.50, of which 2.50 is tax.
UnitShare unit_share(const Json& order, const Json& line) {
  const double quantity = finite_or_zero(json_field_f64(line, "quantity"));
  // Written as a negated comparison to guard the divisions below: a line with no positive quantity
  // gets a share of zero.
  if (!(quantity > 0)) return {};
  double lines = 0;
  double rated = 0;
  auto items = order.find("items");
  if (items != order.end() && items->is_array()) {
    for (const Json& sold : *items) {
      if (!sold.is_object()) continue;
      lines += line_total_of(sold);
      rated += rated_total_of(sold);
    }
  }
  const double total = line_total_of(line);
  // The discount cannot exceed the lines it is spread over. The inner max keeps the upper bound at
  // or above 0, which std::clamp requires.
  const double discount = std::clamp(finite_or_zero(json_field_f64(order, "discountAmount")), 0.0,
                                     std::max(lines, 0.0));
  const double tax = std::max(finite_or_zero(json_field_f64(order, "taxAmount")), 0.0);
  const double discount_share = lines > 0 ? discount * total / lines : 0.0;
  double tax_share = 0;
  if (rated > 0) {
    tax_share = tax * rated_total_of(line) / rated;
  } else if (lines > 0) {
    tax_share = tax * total / lines;
  }
  UnitShare share;
  share.tax = round_to_cents(tax_share / quantity);
  share.total = round_to_cents((total - discount_share + tax_share) / quantity);
  if (share.total < 0) share.total = 0;
  // Runs after the floor at 0, so a unit worth nothing carries no tax and tax never exceeds the
  // total containing it.
  share.tax = std::min(share.tax, share.total);
  return share;
}

Result<SaleRefunds> read_sale_refunds(sqlite3* db, const std::string& order_id) {
  // Both sums fall back to 0 through COALESCE when the order has no returns yet.
  Result<std::vector<Json>> orders = query_rows_on(
      db,
      "SELECT status, total_amount, amount_paid, tax_amount, (SELECT COALESCE(SUM(total_amount), "
      "0) FROM returns WHERE original_order_id = ?1) AS refunded, (SELECT "
      "COALESCE(SUM(tax_amount), 0) FROM returns WHERE original_order_id = ?1) AS tax_refunded "
      "FROM orders WHERE id = ?1",
      {order_id});
  if (!orders.ok()) return std::move(orders).error();
  if (orders->empty()) return fail(404, "order_not_found", "");
  const Json& order = orders->front();
  if (order_status_code(order) != kOrderPaid) {
    return fail(409, "order_not_returnable", "Only a paid sale can be returned.");
  }
  SaleRefunds sale;
  // Tendered beyond the total was change handed back; it was never the sale's to refund.
  sale.took_in = std::min(finite_or_zero(json_field_f64(order, "totalAmount")),
                          finite_or_zero(json_field_f64(order, "amountPaid")));
  sale.tax = std::max(finite_or_zero(json_field_f64(order, "taxAmount")), 0.0);
  sale.refunded = finite_or_zero(json_field_f64(order, "refunded"));
  sale.tax_refunded = finite_or_zero(json_field_f64(order, "taxRefunded"));
  return sale;
}

Status check_refund_within_sale(sqlite3* db, const std::string& order_id, double amount) {
  Result<SaleRefunds> sale = read_sale_refunds(db, order_id);
  if (!sale.ok()) return std::move(sale).error();
  const double left = sale->left();
  // Compared in whole cents: a sale of 3 at 33.33 refunded a unit at a time must not be refused
  // its last unit for a fraction of a cent.
  if (amount > left + kHalfCent) {
    // Earlier returns may already exceed what was taken in, so the amount named is floored at 0.
    return fail(409, "return_exceeds_sale",
                "Only " + two_decimals(std::max(left, 0.0)) +
                    " can still be refunded from this order.");
  }
  return {};
}

Status check_refund_method(sqlite3* db, const std::string& order_id, int64_t method) {
  if (method == kStoreCreditMethod) return {};
  // Net stored value still to give back: captured method 7 tenders less the refunds already made
  // in that method.
  Result<std::vector<Json>> stored = query_rows_on(
      db,
      "SELECT COALESCE(SUM(CASE WHEN amount > 0 AND status = 'captured' THEN amount ELSE 0 END), 0) "
      "- COALESCE(SUM(CASE WHEN amount < 0 AND status = 'refunded' THEN -amount ELSE 0 END), 0) "
      "AS owed FROM payments WHERE order_id = ?1 AND CAST(method AS INTEGER) = ?2",
      {order_id, std::to_string(kStoreCreditMethod)});
  if (!stored.ok()) return std::move(stored).error();
  const double owed = stored->empty() ? 0.0 : finite_or_zero(json_field_f64(stored->front(), "owed"));
  // A remainder under half a cent is only summing noise and leaves the other methods open.
  if (!(owed >= kHalfCent)) return {};
  // Which stored value paid: the cards the sale drew, else the customer's store credit.
  Result<std::vector<Json>> cards = query_rows_on(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'gift_card_transactions'", {});
  if (!cards.ok()) return std::move(cards).error();
  double on_cards = 0;
  // Querying a table that does not exist would fail the whole check, so its presence is tested
  // first. Without it, everything owed counts as store credit.
  if (!cards->empty()) {
    Result<std::vector<Json>> drawn = query_rows_on(
        db,
        "SELECT COALESCE(SUM(CASE WHEN type = 'Redeem' THEN amount ELSE -amount END), 0) AS drawn "
        "FROM gift_card_transactions WHERE order_id = ?1 AND type IN ('Redeem', 'Refund')",
        {order_id});
    if (!drawn.ok()) return std::move(drawn).error();
    if (!drawn->empty()) on_cards = finite_or_zero(json_field_f64(drawn->front(), "drawn"));
  }
  const bool card = on_cards >= kHalfCent;
  // With 50 owed and 30 net drawn on cards, 20 is left for store credit and the message names
  // both. A negative card balance counts as 0, so it cannot inflate the credit part.
  const bool credit = owed - std::max(on_cards, 0.0) >= kHalfCent;
  std::string where = card && credit ? "onto the gift card and the customer's store credit"
                      : card         ? "onto the gift card"
                                     : "onto the customer's store credit";
  return fail(400, "refund_to_stored_value",
              "This sale was paid with " +
                  std::string(card && credit ? "a gift card and store credit"
                              : card         ? "a gift card"
                                             : "store credit") +
                  ": up to " + two_decimals(owed) + " of its refund goes back " + where +
                  ". Choose Store credit as the refund method.");
}

Status write_refund_payment(sqlite3* db, const std::string& tenant_id, const Refund& refund) {
  // The oldest matching tender by rowid is the one linked; when none matches, the refund is still
  // written, with a null link.
  Result<std::vector<Json>> tenders = query_rows_on(
      db,
      "SELECT id FROM payments WHERE order_id = ?1 AND method = ?2 AND amount > 0 AND status = "
      "'captured' ORDER BY rowid LIMIT 1",
      {refund.order_id, std::to_string(refund.method)});
  if (!tenders.ok()) return std::move(tenders).error();
  WriteParam reversed_tender = std::nullopt;
  if (!tenders->empty()) reversed_tender = json_field_string(tenders->front(), "id");
  // The provider subquery refers to ?2 and ?4 and the session subquery to ?9, so tenant, method
  // and register must keep those positions. An empty register id is bound as NULL, which equals no
  // session's register and leaves the session null too.
  Result<int64_t> written = execute_on(
      db,
      "INSERT INTO payments (id, tenant_id, order_id, method, amount, status, "
      "reversal_of_payment_id, is_refunded, created_at, created_by, register_id, provider_key, "
      "session_id) VALUES (?1,?2,?3,?4,?5,'refunded',?6,0,?7,?8,?9," +
          kProviderKeyOfMethod + "," + open_session_of_register_sql("?9") + ")",
      {new_clock_uuid_text(), tenant_id, refund.order_id, std::to_string(refund.method),
       display_number(-refund.amount), reversed_tender, refund.now, refund.author,
       refund.register_id.empty() ? WriteParam() : WriteParam(refund.register_id)});
  if (!written.ok()) return std::move(written).error();
  return {};
}

}  // namespace pos
