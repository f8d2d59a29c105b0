#pragma once
// The receipt number of every new order: from the till's receipt-number lease when the branch
// runs one LAN sequence, else made by the till alone.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/orders/standalone_receipt_number.h"
#include "core/base/result.h"

namespace pos {

// Why a lease-drawn number could not be had; order creation refuses the sale with it.
inline constexpr const char* kReceiptNumbersExhaustedMessage =
    "Receipt numbers are exhausted on this terminal. Reconnect to the internet so it can fetch a "
    "new block before taking more sales.";

// Why a number the till makes itself could not be had: all 900 of the second are taken.
inline constexpr const char* kSecondNumbersExhaustedMessage =
    "Every receipt number of this second is in use. Try again in a moment.";

// When the tenant setting `lan.receiptSequence.enabled` is exactly "true", the next number of the
// lease for `spend_id` (the id of the order being created; see leased_receipt_number). Otherwise a number the till makes from
// `time_text` (the new order's `created_at`) with generate_standalone_receipt_number, drawn again
// while it was already given in this process or is stored on an order of the current tenant, so
// no two orders share one. A failure carries 409
// "receipt_numbers_exhausted" and the text the cashier is shown.
Result<std::string> assign_receipt_number(const ApiState& state, const std::string& time_text,
                                          const std::string& spend_id);

// Forgets the numbers this process gave: for a test process whose stores each start empty, one
// after the other.
void forget_given_receipt_numbers_for_tests();

}  // namespace pos
