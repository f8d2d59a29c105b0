#include "core/sync/change_identity.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdint>

#include "core/base/time_ids.h"
#include "platform/hex.h"

namespace pos {

std::string change_fingerprint(const Json& change) {
  // nlohmann's object keeps its members in a std::map, so the compact dump is already canonical.
  // Texts read from the store are valid UTF-8; replacing instead of throwing keeps a stray byte
  // from ending a pass.
  const std::string text = change.dump(-1, ' ', false, Json::error_handler_t::replace);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return encode_hex_lower(digest, length);
}

std::string new_change_id() {
  const uint64_t n = next_unique_clock_ns();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", n & 0xffffffffULL,
                     (n >> 32) & 0xffffULL, (n >> 16) & 0xfffULL,
                     ((n >> 48) & 0x3fffULL) + 0x8000ULL, (n >> 12) & 0xffffffffffffULL);
}

}  // namespace pos
