#pragma once
// PBKDF2-HMAC over SHA-256 or SHA-512: the store's cipher key and the local passwords are derived
// with it on every open and sign-in, where its many rounds are the whole wait.
#include <cstdint>
#include <span>
#include <string_view>

namespace pos {

enum class Pbkdf2Digest { sha256, sha512 };

// Fills `out` with the key of `password` and `salt` after `iterations` rounds: the same bytes as
// OpenSSL's PKCS5_PBKDF2_HMAC, at two compressions of the digest per round and nothing more.
// False (and `out` zeroed) for no rounds or an empty `out`.
bool pbkdf2_hmac(Pbkdf2Digest digest, std::string_view password, std::span<const uint8_t> salt,
                 uint64_t iterations, std::span<uint8_t> out);

}  // namespace pos
