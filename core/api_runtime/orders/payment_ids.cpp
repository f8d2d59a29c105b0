/*
 * Hashes a tender's tenant, order, idempotency key and position into an id, using no clock or
 * randomness, so equal input gives an equal id.
 */
#include "core/api_runtime/orders/payment_ids.h"

#include <openssl/evp.h>

#include "core/base/text_helpers.h"

namespace pos {

std::string derive_payment_id(const std::string& tenant_id, const std::string& order_id,
                              const std::string& idempotency_key, size_t index) {
  const std::string joined =
      tenant_id + "|" + order_id + "|" + idempotency_key + "|" + std::to_string(index);
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr);
  // Only 16 of the 32 digest bytes are kept, giving 32 hex digits.
  const std::string hex = encode_hex_lower(digest, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace pos
