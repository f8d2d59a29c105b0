#pragma once
// Receipt numbers drawn from the till's receipt-number lease, when the branch runs one LAN
// sequence.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// The lease-drawn number for `spend_id`, refilling the lease once at sale time when it is spent.
// A failure carries 409 "receipt_numbers_exhausted" and the text the cashier is shown.
Result<std::string> take_receipt_number(const ApiState& state, const std::string& spend_id);

}  // namespace pos
