#pragma once
// The periodic care of the till's LAN identity: enrol when there is no certificate, the identity
// changed or the certificate is past half its life, else fetch the branch's newest signed roster.
// At most one attempt runs at a time and at most one starts per 15 minutes; every problem is
// logged and tried again at the next attempt.
#include <cstdint>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"

namespace pos {

inline constexpr uint64_t kLanPkiUpkeepIntervalMs = 900'000;

struct RosterResponse {
  Json roster;  // null when absent
};

Result<RosterResponse> read_roster_response(const Json& value);

// One GET with the standard cloud headers; no credential handling.
SyncResult<RosterResponse> send_roster_request(const std::string& url, const std::string& bearer,
                                               const std::string& terminal_id);

// Success also when there is nothing to fetch (no LAN state), no roster or no newer one.
Status fetch_branch_roster(const ApiState& state);

// Does nothing unless the tenant setting `lan.enabled` is exactly "true".
void lan_pki_upkeep(const ApiState& state);

}  // namespace pos
