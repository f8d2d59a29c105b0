#pragma once
// The cloud's receipt-number lease service as the till uses it: blocks of receipt numbers handed
// back to the cloud when the till gives them up.
#include <cstdint>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Hands every receipt-number lease the till holds back to the cloud with its first unspent
// number; the number of leases returned, or the failure text of the lease query or of the cloud
// context. A single lease whose return fails is kept and does not fail the call.
Result<uint64_t> return_receipt_leases_to_cloud(const ApiState& state);

}  // namespace pos
