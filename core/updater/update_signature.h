#pragma once
// Minisign signatures of release installers, checked against the key built into the till.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos {

// Strict standard Base64: the "+" and "/" alphabet, canonical "=" padding, no stray bits.
Result<std::vector<uint8_t>> decode_base64_strict(std::string_view text);

// `signature` and `public_key` are the Base64 texts of a minisign signature file and public-key
// file. Accepts the prehashed ("ED", BLAKE2b-512 of the data) and the legacy ("Ed") algorithm; the
// global signature over the signature and its trusted comment must hold too. Errors begin with
// "base64 decode failed: ", "not valid utf-8: ", "invalid updater public key: ",
// "invalid package signature: " or "signature verification failed: ".
Status verify_update_signature(std::string_view data, std::string_view signature, std::string_view public_key);

// The release a signature's trusted comment names: "version:<semver> file:<name>". The pieces are
// separated by spaces or tabs, in any order; others (minisign's own "timestamp:" and "hashed")
// are passed over. The manifest and the staged record are not signed, so the version a till
// installs is only ever the one read here.
struct SignedRelease {
  std::string version;
  std::string file;
};
Result<SignedRelease> read_release_comment(std::string_view trusted_comment);

// verify_update_signature, then the signed comment's release, which must be `version` and `file`
// exactly. Errors beyond the signature's begin with "the release's signed comment ".
Result<SignedRelease> verify_signed_release(std::string_view data, std::string_view signature,
                                            std::string_view public_key, std::string_view version,
                                            std::string_view file);

}  // namespace pos
