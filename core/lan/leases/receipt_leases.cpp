#include "core/lan/leases/receipt_leases.h"

#include "core/api_runtime/orders/standalone_receipt_number.h"
#include "core/api_runtime/request_context.h"

namespace pos {

Result<std::string> assign_receipt_number(const ApiState& state, const std::string& prefix,
                                          const std::string& spend_id) {
  // The exact text counts: "TRUE" keeps the till on its own numbers.
  if (read_tenant_setting(state, "lan.receiptSequence.enabled") == "true") {
    return take_receipt_number(state, spend_id);
  }
  return generate_standalone_receipt_number(prefix);
}

Result<std::string> take_receipt_number(const ApiState& state, const std::string& spend_id) {
  // placeholder: the LAN consensus and leases issues fill in the spend from the lease, the
  // sale-time refill and the repeat of a spend id. Until then this till can hold no
  // receipt-number lease, so the sale is refused as a spent-out lease is.
  (void)state;
  (void)spend_id;
  return fail(409, "receipt_numbers_exhausted", kReceiptNumbersExhaustedMessage);
}

}  // namespace pos
