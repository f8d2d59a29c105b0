#pragma once
// The stored form of a local user's password and its check. The stored text is
// "local-pbkdf2-v1:<iterations>:<salt hex>:<key hex>" (PBKDF2-HMAC-SHA-256); "p2" is accepted as
// another name of the same scheme when checking.
#include <cstdint>
#include <string>
#include <string_view>

namespace pos {

struct LocalUser;

inline constexpr unsigned kLocalPasswordIterations = 100000;
// A stored text naming more rounds than this never matches: one check of it would otherwise run
// for minutes to hours (the count comes with synced staff data, so it is outside input).
inline constexpr uint64_t kMaxStoredPasswordIterations = 10'000'000;

// The stored text for `password` (its UTF-8 bytes, as the caller passes them) under a fresh
// random salt.
std::string hash_local_password(std::string_view password);

// True when `password` matches `stored`; any malformed stored text, an empty one included, is a
// mismatch, and so is one naming more than kMaxStoredPasswordIterations rounds (at once, without
// deriving anything). Runs a full derivation: callers must not hold a lock others wait on.
bool verify_password_text(std::string_view stored, std::string_view password);
bool verify_local_password(const LocalUser& user, std::string_view password);

}  // namespace pos
