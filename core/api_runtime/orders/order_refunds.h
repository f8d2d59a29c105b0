#pragma once
// What a return pays back, on the return's own transaction under the order's lock: each unit at
// its share of what the sale took, nothing beyond what the paid sale took in, and the refund kept
// as a payment row of negative amount on the order, where the drawer, the close-out and the
// payment reports read every refund.
#include <cstdint>
#include <string>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

struct sqlite3;

namespace pos {

// The payment method of store credit; a refund in it goes to the customer's balance instead of
// leaving the drawer.
inline constexpr int64_t kStoreCreditMethod = 7;

// What one unit of a sold line brought in, to the cent, tax included in `total`.
struct UnitShare {
  double total = 0;
  double tax = 0;
};

// The unit share of `line` (one of the order's `items`) in `order` (load_order_detail): the line's
// total less its share of the order's discount (by line totals), plus its share of the order's
// tax (by each line's rate times its total; by line totals where no line carries a rate), over
// the line's quantity. Units so priced can fall a few cents short of what the sale took (charges,
// tips, rounding): the return that brings back the last unit takes what is left.
UnitShare unit_share(const Json& order, const Json& line);

// What a paid sale took in (its total, or less when less was paid: tendered beyond the total was
// change) and what its returns paid back so far, their tax apart, read on `db`.
struct SaleRefunds {
  double took_in = 0;
  double tax = 0;  // the order's tax
  double refunded = 0;
  double tax_refunded = 0;
  double left() const { return took_in - refunded; }
};

// 404 "order_not_found" when the order is gone; 409 "order_not_returnable" unless it is paid.
Result<SaleRefunds> read_sale_refunds(sqlite3* db, const std::string& order_id);

// One return's refund of an order.
struct Refund {
  std::string order_id;
  double amount = 0;   // above 0
  int64_t method = 1;  // the payment method it is paid back in
  std::string author;  // the signed-in user
  std::string now;
  std::string register_id;  // where it is paid out, whichever register sold the order
};

// The order read on `db`: read_sale_refunds' refusals, and 409 "return_exceeds_sale" when
// `amount` with what earlier returns refunded passes what the sale took in, naming what is left.
Status check_refund_within_sale(sqlite3* db, const std::string& order_id, double amount);

// Stored value goes back as stored value: while the order's gift-card and store-credit tenders
// (method 7) have not had back what they paid, in refunds of that method, a refund in any other
// method is refused with 400 "refund_to_stored_value", saying where the refund goes back and how
// much of it.
Status check_refund_method(sqlite3* db, const std::string& order_id, int64_t method);

// The refund as a payment row of the order under `tenant_id`: amount minus the refund, the
// refund's method and that method's provider (as a tender of it carries, so a settlement batch of
// the provider takes it), status "refunded", reversing the order's first captured tender of that
// method when it has one.
Status write_refund_payment(sqlite3* db, const std::string& tenant_id, const Refund& refund);

}  // namespace pos
