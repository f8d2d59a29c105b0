#pragma once
// Tender ids a retried payment request reproduces, so the retry can be recognised from the id
// alone and never stores a second tender.
#include <cstddef>
#include <string>

namespace pos {

// The first 32 lowercase hex digits of SHA-256("tenant|order|key|index"), grouped 8-4-4-4-12. The
// texts are joined unchanged (a "|" inside one is not escaped); `index` is the tender's 0-based
// position in the request.
std::string derive_payment_id(const std::string& tenant_id, const std::string& order_id,
                              const std::string& idempotency_key, size_t index);

}  // namespace pos
