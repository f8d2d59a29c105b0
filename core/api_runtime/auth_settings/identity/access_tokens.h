#pragma once
// The tokens of the login session. The access token is an HS256 JSON Web Token when the setting
// JWT_SECRET has a value, else an opaque random text; the refresh token is always opaque.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

struct LocalUser;

inline constexpr const char* kOpaqueAccessTokenPrefix = "native-access-";
inline constexpr const char* kRefreshTokenPrefix = "native-refresh-";
inline constexpr int64_t kDefaultTokenLifetimeSeconds = 480 * 60;

// The signing settings as they stand now (JWT_SECRET, JWT_ISSUER, JWT_AUDIENCE,
// JWT_EXPIRATION_MINUTES through lookup_env_value, with their defaults).
struct TokenSigningSettings {
  std::optional<std::string> secret;
  std::string issuer;
  std::string audience;
  int64_t lifetime_seconds = kDefaultTokenLifetimeSeconds;
};
TokenSigningSettings read_token_signing_settings();

// The signed token when a secret is set, else the opaque one. Never fails.
std::string issue_access_token(const LocalUser& user);
std::string new_opaque_access_token();
std::string new_refresh_token();

// RFC 4648 section 5 alphabet, no padding.
std::string encode_base64url(const uint8_t* data, size_t size);
std::string encode_base64url(std::string_view bytes);
std::optional<std::string> decode_base64url(std::string_view text);

// Equality of two secrets in time that does not depend on where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

// The issue time to store beside a token issued now: Unix seconds of the till's clock.
int64_t token_issue_time_now();

// Whether the session's stored access token may still be used: a signed token by its signature
// and `exp`; an opaque one while less than the token lifetime (JWT_EXPIRATION_MINUTES, 480 minutes
// by default) has passed since `issued_at`. An opaque token without an issue time has expired.
bool access_token_still_valid(std::string_view token, std::optional<int64_t> issued_at);

// True for a token in the signed form ("header.claims.signature").
bool is_signed_access_token(std::string_view token);
// A signed token whose signature fits the current secret and whose `exp` lies after now; an
// opaque token always passes (it is only ever compared with the stored one).
bool access_token_signature_and_expiry_valid(std::string_view token);

// A sign-in took the till's single session from the holder of `token`: remembered (as a digest,
// for the life of the process, the newest few only) so a later request with it can be told why
// it was refused.
void remember_replaced_access_token(std::string_view token);
bool access_token_was_replaced(std::string_view token);

}  // namespace pos
