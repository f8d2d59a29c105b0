#pragma once
// What a return pays back, on the return's own transaction under the order's lock: nothing
// beyond what the paid sale took in, and the refund kept as a payment row of negative amount on
// the order, where the drawer, the close-out and the payment reports read every refund.
#include <cstdint>
#include <string>

#include "core/base/result.h"

struct sqlite3;

namespace pos {

// The payment method of store credit; a refund in it goes to the customer's balance instead of
// leaving the drawer.
inline constexpr int64_t kStoreCreditMethod = 7;

// One return's refund of an order.
struct Refund {
  std::string order_id;
  double amount = 0;   // above 0
  int64_t method = 1;  // the payment method it is paid back in
  std::string author;  // the signed-in user
  std::string now;
};

// The order read on `db`: 404 "order_not_found" when it is gone; 409 "order_not_returnable"
// unless it is paid; 409 "return_exceeds_sale" when `amount` with what earlier returns refunded
// passes what the sale took in (its total, or less when less was paid), naming what is left.
Status check_refund_within_sale(sqlite3* db, const std::string& order_id, double amount);

// The refund as a payment row of the order under `tenant_id`: amount minus the refund, the
// refund's method, status "refunded", reversing the order's first captured tender of that
// method when it has one.
Status write_refund_payment(sqlite3* db, const std::string& tenant_id, const Refund& refund);

}  // namespace pos
