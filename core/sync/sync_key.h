#pragma once
// The tenant's onboarding sync key: the test every reader and writer of it applies, its place in
// the tenant row and the cached document "sync.credential", and the fetch of a fresh one with the
// login session (never again with a session the cloud refused).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/cloud/sync_credential.h"

namespace pos {

inline constexpr const char* kLegacySyncJwtText =
    "The cloud API returned a legacy sync JWT instead of an onboarding sync key. Deploy the latest pos.api worker.";

// Exactly two "." characters: the three-part form of a signed token.
bool has_token_shape(std::string_view value);
// At least 32 bytes and not of the three-part form.
bool passes_key_test(std::string_view value);

std::optional<std::string> read_onboarding_key(const std::filesystem::path& scope_dir, const std::string& tenant_id);
// A value failing the key test is skipped silently.
Status store_onboarding_key(const std::filesystem::path& scope_dir, const std::string& tenant_id,
                            const std::string& key);
// Clears three-part values from the cached credential and the current tenant's row; never fails.
void load_cloud_sync_key(const std::filesystem::path& scope_dir);
std::optional<SyncCredential> read_cached_sync_credential(const std::filesystem::path& scope_dir);

// Only a SHA-256 digest of the refused token is kept.
bool is_refused_session_token(const std::string& access_token);
void remember_refused_session_token(const std::string& access_token);

// Asks the cloud for the key with the session token; from any thread.
Result<SyncCredential> run_sync_credential_request(const std::string& api_base, const std::string& access_token);
// The stored key, else the cached credential, else a fetched one (always fetched when forced),
// stored in the tenant row and the cached document.
Result<std::string> ensure_sync_credential(const ApiState& state, const std::string& api_base,
                                           const std::string& access_token, bool force_refresh);

}  // namespace pos
