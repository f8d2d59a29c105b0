#pragma once
// A new block of receipt numbers for this till: from the branch leader while the branch has a
// live quorum, else (or when the leader fails) from the cloud's lease service.
#include <chrono>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Asks the leader for a block and stores it: in-process when this till leads, else over the LAN
// within `limit`.
Status request_receipt_lease_from_leader(const ApiState& state,
                                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The refill of the sale and of the background worker (ReceiptLeaseRefill).
Status refill_receipt_lease(const ApiState& state);

}  // namespace pos
