/*
 * Hashes a block of bytes held in memory with OpenSSL's one-shot SHA256 and hex-encodes the
 * digest.
 */
#include "core/updater/update_digest.h"

#include <openssl/sha.h>

#include "platform/hex.h"

namespace pos {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return encode_hex_lower(digest, sizeof digest);
}

}  // namespace pos
