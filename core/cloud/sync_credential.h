#pragma once
// The sync key the cloud issues to a tenant (SyncCredential), and the one request that asks for
// it with the login session of the user who is signed in.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kRefusedSessionText =
    "The cloud refused this till's login session; log in again to resume cloud sync";

struct SyncCredential {
  std::string token;
  int64_t version = 0;
};

// Strictly: an object, `token` a string, `version` absent (0) or a JSON integer in the signed
// 64-bit range; errors name "struct SyncCredential".
Result<SyncCredential> read_sync_credential(const Json& value);
// The same from a body text after which only blanks may follow.
Result<SyncCredential> read_sync_credential_text(std::string_view text);
Json write_sync_credential(const SyncCredential& credential);

// GET `url` on the direct client with the session token as bearer; the credential or the
// failure text. Blocking: run it through block_on_cloud_io.
Result<SyncCredential> fetch_sync_credential(const std::string& url, const std::string& session_token);

}  // namespace pos
