/*
 * Creates and checks the tokens that keep a login session, and recalls the ones a later sign-in
 * displaced. With JWT_SECRET set, issuing builds a token of three base64url parts signed with
 * HMAC-SHA256, and checking repeats the signature over the received text before reading the
 * expiry. Without it the token is random text, which carries no expiry, so its age is measured
 * from an issue time the caller stores. The settings are looked up on each call, while the
 * displaced tokens live in a mutex-guarded queue of digests shared by the whole process.
 */
#include "core/api_runtime/auth_settings/identity/access_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <mutex>

#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"
#include "platform/random.h"

namespace pos {
namespace {

// Both written into new tokens and demanded back byte for byte, so changing this text makes every
// signed token already issued fail its check.
constexpr std::string_view kJwtHeader = R"({"alg":"HS256","typ":"JWT"})";
constexpr size_t kOpaqueTokenBytes = 32;
constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<uint8_t, 32> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &size);
  return mac;
}

int64_t now_unix_seconds() { return now_unix_ms() / 1000; }

// The lifetime JWT_EXPIRATION_MINUTES sets, else `fallback`: an opaque token's check needs no
// other setting.
int64_t token_lifetime_seconds(int64_t fallback) {
  if (auto minutes_text = lookup_env_value("JWT_EXPIRATION_MINUTES")) {
    // The bound leaves half the int64_t range free, so adding the lifetime to the current time
    // cannot overflow. "480" gives 28800 seconds; "0" is accepted and makes a token expire the
    // moment it is issued.
    auto minutes = parse_unsigned_number_text(*minutes_text);
    // A lifetime that does not fit the claim's seconds keeps the default.
    if (minutes && *minutes <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 60 / 2)) {
      return static_cast<int64_t>(*minutes) * 60;
    }
  }
  return fallback;
}

}  // namespace

TokenSigningSettings read_token_signing_settings() {
  TokenSigningSettings settings;
  settings.secret = lookup_env_value("JWT_SECRET");
  settings.issuer = lookup_env_value("JWT_ISSUER").value_or("pos-api");
  settings.audience = lookup_env_value("JWT_AUDIENCE").value_or("pos-terminal");
  settings.lifetime_seconds = token_lifetime_seconds(settings.lifetime_seconds);
  return settings;
}

std::string new_opaque_access_token() {
  return kOpaqueAccessTokenPrefix + platform::random_hex(kOpaqueTokenBytes);
}

std::string new_refresh_token() {
  return kRefreshTokenPrefix + platform::random_hex(kOpaqueTokenBytes);
}

std::string issue_access_token(const LocalUser& user) {
  TokenSigningSettings settings = read_token_signing_settings();
  // The secret alone decides the form of the token; the user's details go only into the signed
  // one.
  if (!settings.secret) return new_opaque_access_token();
  int64_t issued_at = now_unix_seconds();
  Json claims = {
      {"TenantId", user.tenant_id},
      {"aud", settings.audience},
      {"email", user.email},
      {"exp", issued_at + settings.lifetime_seconds},
      {"iat", issued_at},
      {"iss", settings.issuer},
      {"name", user.display_name},
      {"role", std::to_string(user.role)},
      {"sub", user.id},
  };
  // The replace handler swaps invalid UTF-8 in a name or email for the replacement character,
  // where the default handler would throw and break the login.
  std::string signing_input = encode_base64url(kJwtHeader) + "." +
                              encode_base64url(claims.dump(-1, ' ', false,
                                                           Json::error_handler_t::replace));
  auto signature = hmac_sha256(*settings.secret, signing_input);
  return signing_input + "." + encode_base64url(signature.data(), signature.size());
}

std::string encode_base64url(const uint8_t* data, size_t size) {
  std::string out;
  // The exact unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((size * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kBase64UrlAlphabet[(group >> 18) & 63]);
    out.push_back(kBase64UrlAlphabet[(group >> 12) & 63]);
    out.push_back(kBase64UrlAlphabet[(group >> 6) & 63]);
    out.push_back(kBase64UrlAlphabet[group & 63]);
  }
  size_t rest = size - i;
  // One byte left over gives two characters and two bytes give three, the missing low bits being
  // zero. The single byte 0xFF becomes 63 and 48, written "_w".
  if (rest > 0) {
    uint32_t group = uint32_t{data[i]} << 16;
    if (rest == 2) group |= uint32_t{data[i + 1]} << 8;
    out.push_back(kBase64UrlAlphabet[(group >> 18) & 63]);
    out.push_back(kBase64UrlAlphabet[(group >> 12) & 63]);
    if (rest == 2) out.push_back(kBase64UrlAlphabet[(group >> 6) & 63]);
  }
  return out;
}

std::string encode_base64url(std::string_view bytes) {
  return encode_base64url(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> decode_base64url(std::string_view text) {
  // A last group of one character holds only 6 bits, too few for a byte, so no encoder produces
  // this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '-') value = 62;
    else if (c == '_') value = 63;
    else return std::nullopt;
    // At most 6 bits are pending before each character; bits already written out may stay in the
    // group, because the mask to 0xff below discards them.
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xff));
    }
  }
  return out;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must match first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_signed_access_token(std::string_view token) {
  // The dot tells the two forms apart, as neither the opaque prefix nor hex digits contain one.
  return token.find('.') != std::string_view::npos;
}

bool access_token_signature_and_expiry_valid(std::string_view token) {
  if (!is_signed_access_token(token)) return true;
  size_t first = token.find('.');
  size_t second = token.find('.', first + 1);
  // Exactly two dots are accepted, so the three slices below are well defined.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return false;
  }
  // The secret in force now signs; a token issued under an earlier secret is no longer good.
  auto secret = lookup_env_value("JWT_SECRET");
  // Once the secret is removed, signed tokens are refused even before they expire.
  if (!secret) return false;
  auto header = decode_base64url(token.substr(0, first));
  // The algorithm is fixed here and never taken from the token; the same header with other spacing
  // is refused too.
  if (!header || *header != kJwtHeader) return false;
  auto signature = decode_base64url(token.substr(second + 1));
  auto expected = hmac_sha256(*secret, token.substr(0, second));
  if (!signature || signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return false;
  }
  // The claims are parsed only after the signature has matched. Parsing without exceptions turns
  // malformed text into a discarded value, which the object test rejects.
  auto claims_text = decode_base64url(token.substr(first + 1, second - first - 1));
  if (!claims_text) return false;
  Json claims = Json::parse(*claims_text, nullptr, false);
  if (!claims.is_object()) return false;
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number_integer()) return false;
  return exp->get<int64_t>() > now_unix_seconds();
}

int64_t token_issue_time_now() { return now_unix_seconds(); }

bool access_token_still_valid(std::string_view token, std::optional<int64_t> issued_at) {
  // A signed token keeps the expiry it was issued with, whereas an opaque one is measured against
  // the lifetime in force now, so changing that setting affects it at once.
  if (is_signed_access_token(token)) return access_token_signature_and_expiry_valid(token);
  if (!issued_at) return false;
  int64_t age = now_unix_seconds() - *issued_at;
  return age < token_lifetime_seconds(kDefaultTokenLifetimeSeconds);
}

namespace {

constexpr size_t kReplacedTokensKept = 16;

std::mutex replaced_mutex;
// Oldest first, read and changed only under replaced_mutex. A 17th entry pushes out the first, and
// a token remembered twice takes two places.
std::deque<std::array<uint8_t, 32>> replaced_digests;

std::array<uint8_t, 32> token_digest(std::string_view token) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace

void remember_replaced_access_token(std::string_view token) {
  if (token.empty()) return;
  auto digest = token_digest(token);
  std::lock_guard lock(replaced_mutex);
  replaced_digests.push_back(digest);
  while (replaced_digests.size() > kReplacedTokensKept) replaced_digests.pop_front();
}

// The access check asks this only after the token has failed to match the stored one, so a hit
// changes the reason given for the refusal and never admits a request.
bool access_token_was_replaced(std::string_view token) {
  if (token.empty()) return false;
  auto digest = token_digest(token);
  std::lock_guard lock(replaced_mutex);
  return std::any_of(replaced_digests.begin(), replaced_digests.end(), [&](const auto& kept) {
    return CRYPTO_memcmp(kept.data(), digest.data(), digest.size()) == 0;
  });
}

}  // namespace pos
