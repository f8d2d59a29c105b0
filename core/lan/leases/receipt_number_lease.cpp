#include "core/lan/leases/receipt_number_lease.h"

#include "core/api_runtime/orders/receipt_numbers.h"

namespace pos {

Result<std::string> take_receipt_number(const ApiState& state, const std::string& spend_id) {
  // placeholder: the LAN consensus and leases issues fill in the spend from the lease, the
  // sale-time refill and the repeat of a spend id. Until then this till can hold no
  // receipt-number lease, so the sale is refused as a spent-out lease is.
  (void)state;
  (void)spend_id;
  return fail(409, "receipt_numbers_exhausted", kReceiptNumbersExhaustedMessage);
}

}  // namespace pos
