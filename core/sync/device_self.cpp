/*
 * Asks the cloud what it knows of this till, answering from the process-wide cache while the last
 * answer is fresh. The stored credential is read first and, if revoked, refused without a request.
 * A 200 fills the cache and a 401 revokes the credential, while other failures leave both as they
 * were.
 */
#include "core/sync/device_self.h"

#include <algorithm>
#include <utility>

#include "core/base/time_ids.h"
#include "core/cloud/device_request.h"
#include "core/sync/device_credential.h"
#include "core/sync/device_enrolment.h"

namespace pos {
namespace {

// An answer at most this old, fetched with the same credential, is reused.
constexpr int64_t kFreshForMs = 59'999;

}  // namespace

Result<std::optional<Json>> fetch_device_self(const ApiState& state) {
  std::optional<StoredDeviceCredential> stored = read_device_credential(state);
  if (!stored) return std::optional<Json>{};
  if (stored->revoked) return fail(kDeviceCredentialRevokedText);

  const int64_t now = now_unix_ms();
  DeviceSelfCache& cache = DeviceSelfCache::instance();
  if (std::optional<DeviceSelfCache::Entry> cached = cache.get();
      cached && cached->credential == stored->credential && std::max<int64_t>(now - cached->fetched_at_ms, 0) <= kFreshForMs) {
    return std::optional<Json>{std::move(cached->answer)};
  }
  // The cache's lock is never held across the request: two callers that both miss both ask.
  Result<DeviceReply> reply = run_device_cloud_request({device_api_url("self"), stored->credential, std::nullopt, "GET"});
  if (!reply.ok()) return std::move(reply).error();
  if (reply->status == 200) {
    // The body is copied here because the next line moves it out.
    cache.put({stored->credential, now, reply->body});
    return std::optional<Json>{std::move(reply->body)};
  }
  // Only this status revokes; a 403 or a 500 just becomes an error text.
  if (reply->status == 401) {
    revoke_device_credential(state);
    return fail(kDeviceCredentialRevokedText);
  }
  return fail(device_reply_error_text(reply->status, reply->body));
}

Json device_self_industry_modules(const Json& answer) {
  Json row = {{"industry_code", nullptr}, {"selected_modules", nullptr}};
  if (!answer.is_object()) return row;
  auto tenant = answer.find("tenant");
  if (tenant == answer.end() || !tenant->is_object()) return row;
  if (auto industry = tenant->find("industry"); industry != tenant->end()) {
    row["industry_code"] = *industry;
  }
  if (auto modules = tenant->find("selectedModules"); modules != tenant->end()) {
    row["selected_modules"] = *modules;
  }
  return row;
}

}  // namespace pos
