#include "core/lan/leases/cloud_receipt_leases.h"

namespace pos {

// placeholder: the receipt-number lease service fills this in (the lease query, the cloud
// context and one "return" call per lease). Until the till can draw receipt-number leases it
// holds none, so there is nothing to hand back.
Result<uint64_t> return_receipt_leases_to_cloud(const ApiState&) { return uint64_t{0}; }

}  // namespace pos
