/*
 * Gets the till's sync key, keeps it and hands it out. The key lives in two places, a column of
 * the tenant's row and a cached credential document; a request for it clears token-shaped
 * leftovers from both, tries the column, then the document, and only then asks the cloud. What is
 * fetched must pass the key test before it is stored. The digest of the last refused session token
 * is shared by the whole process, so the same token isn't sent again.
 */
#include "core/sync/sync_key.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "core/api_runtime/request_context.h"
#include "core/base/poison_mutex.h"
#include "core/base/time_ids.h"
#include "core/cloud/cloud_io.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/sync_endpoints.h"

namespace pos {
namespace {

constexpr const char* kCachedCredentialKey = "sync.credential";
constexpr size_t kMinimumKeyBytes = 32;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest digest_of(const std::string& text) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// Holds one digest only, so a newly refused token replaces the one before. Keeping the SHA-256
// digest is enough to compare and avoids holding the token itself.
struct RefusedSession {
  PoisonMutex mutex;
  std::optional<Digest> digest;
};

RefusedSession& refused_session() {
  static RefusedSession slot;
  return slot;
}

std::optional<std::string> stored_key_column(const std::filesystem::path& scope_dir, const std::string& tenant_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      scope_dir, "SELECT onboarding_token_plain AS onboardingKey FROM tenants WHERE id = ?1 LIMIT 1", {tenant_id});
  if (!rows.ok() || rows.value().empty()) return std::nullopt;
  const Json& value = rows.value().front()["onboardingKey"];
  // A NULL column isn't text and so counts as no key.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

// Two dots are the mark of a compact JWT, header.payload.signature: "a.b.c" matches, "a.b"
// doesn't.
bool has_token_shape(std::string_view value) { return std::count(value.begin(), value.end(), '.') == 2; }

bool passes_key_test(std::string_view value) { return value.size() >= kMinimumKeyBytes && !has_token_shape(value); }

std::optional<std::string> read_onboarding_key(const std::filesystem::path& scope_dir, const std::string& tenant_id) {
  std::optional<std::string> value = stored_key_column(scope_dir, tenant_id);
  if (!value || !passes_key_test(*value)) return std::nullopt;
  return value;
}

Status store_onboarding_key(const std::filesystem::path& scope_dir, const std::string& tenant_id,
                            const std::string& key) {
  // An unfit key is skipped and still answers success, so test the key first if you need to know
  // it was written, as ensure_sync_credential does.
  if (!passes_key_test(key)) return {};
  Result<int64_t> written =
      execute_sql(scope_dir, "UPDATE tenants SET onboarding_token_plain = ?1, updated_at = ?2 WHERE id = ?3",
                  {key, std::to_string(now_unix_ms()), tenant_id});
  if (!written.ok()) return written.error();
  return {};
}

// Clears session-style tokens from both places where a key is expected. Failures are ignored, and
// the two places are handled apart, so an unreadable document doesn't keep the column from being
// cleared.
void load_cloud_sync_key(const std::filesystem::path& scope_dir) {
  Result<std::optional<Json>> cached = read_document(scope_dir, kCachedCredentialKey);
  if (cached.ok() && cached.value()) {
    Result<SyncCredential> credential = read_sync_credential(*cached.value());
    if (credential.ok() && has_token_shape(credential.value().token)) {
      (void)write_document(scope_dir, kCachedCredentialKey, nullptr);
    }
  }
  ApiState state;
  state.data_dir = scope_dir;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return;
  // Reads the raw column, because read_onboarding_key hides the very values looked for here.
  std::optional<std::string> value = stored_key_column(scope_dir, tenant.value());
  if (value && has_token_shape(*value)) {
    (void)execute_sql(scope_dir, "UPDATE tenants SET onboarding_token_plain = NULL WHERE id = ?1", {tenant.value()});
  }
}

std::optional<SyncCredential> read_cached_sync_credential(const std::filesystem::path& scope_dir) {
  Result<std::optional<Json>> cached = read_document(scope_dir, kCachedCredentialKey);
  if (!cached.ok() || !cached.value()) return std::nullopt;
  Result<SyncCredential> credential = read_sync_credential(*cached.value());
  if (!credential.ok() || credential.value().token.empty()) return std::nullopt;
  return std::move(credential).value();
}

bool is_refused_session_token(const std::string& access_token) {
  RefusedSession& slot = refused_session();
  auto guard = slot.mutex.lock();
  // With a poisoned lock the slot can't be relied on, so the token counts as not refused and the
  // request goes ahead.
  if (guard.poisoned()) return false;
  return slot.digest && *slot.digest == digest_of(access_token);
}

void remember_refused_session_token(const std::string& access_token) {
  RefusedSession& slot = refused_session();
  auto guard = slot.mutex.lock();
  if (!guard.poisoned()) slot.digest = digest_of(access_token);
}

Result<SyncCredential> run_sync_credential_request(const std::string& api_base, const std::string& access_token) {
  // Fails with the refusal text itself, so callers see a remembered refusal without a second
  // request.
  if (is_refused_session_token(access_token)) return fail(kRefusedSessionText);
  const std::string url = sync_endpoint_url(api_base, "credential");
  Result<SyncCredential> fetched =
      block_on_cloud_io([&]() { return fetch_sync_credential(url, access_token); },
                        [](std::string text) -> Result<SyncCredential> { return fail(std::move(text)); });
  // rfind from position 0 is a prefix test: text after the refusal wording doesn't matter. Other
  // failures aren't remembered, so those can be tried again with the same token.
  if (!fetched.ok() && fetched.error().message.rfind(kRefusedSessionText, 0) == 0) {
    remember_refused_session_token(access_token);
  }
  return fetched;
}

Result<std::string> ensure_sync_credential(const ApiState& state, const std::string& api_base,
                                           const std::string& access_token, bool force_refresh) {
  load_cloud_sync_key(state.data_dir);
  Result<std::string> tenant = current_tenant_id(state);
  // A forced refresh skips both local copies and goes straight to the cloud.
  if (!force_refresh && tenant.ok()) {
    if (std::optional<std::string> key = read_onboarding_key(state.data_dir, tenant.value())) return *key;
    // A usable document also refills the column, so the next call finds the key in the first place
    // it looks; a failed refill doesn't matter, as the key is already at hand.
    if (std::optional<SyncCredential> cached = read_cached_sync_credential(state.data_dir);
        cached && passes_key_test(cached->token)) {
      (void)store_onboarding_key(state.data_dir, tenant.value(), cached->token);
      return cached->token;
    }
  }
  Result<SyncCredential> fetched = run_sync_credential_request(api_base, access_token);
  if (!fetched.ok()) return fetched.error();
  // Tested before either write, so a short or token-shaped answer never replaces a stored key.
  if (!passes_key_test(fetched.value().token)) return fail(kLegacySyncJwtText);
  if (!tenant.ok()) return tenant.error();
  if (Status stored = store_onboarding_key(state.data_dir, tenant.value(), fetched.value().token); !stored.ok()) {
    return stored.error();
  }
  // The column is written first. If this write fails the call reports an error, yet the next
  // unforced call already finds the new key in the column.
  if (Status written = write_document(state.data_dir, kCachedCredentialKey, write_sync_credential(fetched.value()));
      !written.ok()) {
    return written.error();
  }
  return fetched.value().token;
}

}  // namespace pos
