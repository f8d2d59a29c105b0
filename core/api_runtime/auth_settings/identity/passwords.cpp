/*
 * Turns a password into a stored text of four colon-separated parts and checks a password against
 * such a text. Hashing writes the round count and the salt next to the key, so checking can repeat
 * the derivation with the text's own parameters instead of the current constants. Checking settles
 * the form of the text first and starts the costly derivation last.
 */
#include "core/api_runtime/auth_settings/identity/passwords.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/base/pbkdf2.h"
#include "core/base/text_helpers.h"
#include "platform/random.h"

namespace pos {
namespace {

// Part of every text hash_local_password writes: if it changed, texts stored under the old tag
// would stop matching.
constexpr std::string_view kSchemeTag = "local-pbkdf2-v1";
constexpr std::string_view kShortSchemeTag = "p2";
// Both sizes apply to new texts; a check takes its lengths from the stored text, so changing them
// leaves older texts usable.
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::optional<std::vector<uint8_t>> derive_key(std::string_view password,
                                               const std::vector<uint8_t>& salt,
                                               uint64_t iterations, size_t key_size) {
  // Stored texts may name any count and salt length; the SP 800-132 lower bounds are not ours.
  std::vector<uint8_t> key(key_size);
  if (!pbkdf2_hmac(Pbkdf2Digest::sha256, password, salt, iterations, key)) return std::nullopt;
  return key;
}

// An optional "+" then decimal digits only, 1..kMaxStoredPasswordIterations.
std::optional<uint32_t> parse_iterations(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit also prevents overflow: the value is at most 10,000,000 before a
    // step, hence at most 100,000,009 after it, however long the text is.
    if (value > kMaxStoredPasswordIterations) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(':', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string hash_local_password(std::string_view password) {
  std::vector<uint8_t> salt = platform::random_bytes(kSaltBytes);
  auto key = derive_key(password, salt, kLocalPasswordIterations, kKeyBytes);
  // Derivation with these fixed parameters only fails when the library cannot allocate.
  if (!key) std::abort();
  // With a 16-byte salt and a 32-byte key the text has 15+1+6+1+32+1+64 = 120 characters.
  return std::string(kSchemeTag) + ":" + std::to_string(kLocalPasswordIterations) + ":" +
         encode_hex_lower(salt) + ":" + encode_hex_lower(*key);
}

bool verify_password_text(std::string_view stored, std::string_view password) {
  auto parts = split_colons(stored);
  if (parts.size() != 4) return false;
  if (parts[0] != kSchemeTag && parts[0] != kShortSchemeTag) return false;
  auto iterations = parse_iterations(parts[1]);
  if (!iterations) return false;
  auto salt = decode_hex(parts[2]);
  auto expected = decode_hex(parts[3]);
  // An empty key must be refused here, since comparing zero bytes reports equality and any
  // password would match.
  if (!salt || !expected || expected->empty()) return false;
  auto derived = derive_key(password, *salt, *iterations, expected->size());
  if (!derived) return false;
  // The time this comparison takes does not depend on where the first differing byte is.
  return CRYPTO_memcmp(derived->data(), expected->data(), expected->size()) == 0;
}

bool verify_local_password(const LocalUser& user, std::string_view password) {
  return verify_password_text(user.password_hash, password);
}

}  // namespace pos
