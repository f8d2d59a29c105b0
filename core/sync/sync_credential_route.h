#pragma once
// GET /api/sync/credential: a fresh sync key fetched with the signed-in session and stored, answered
// with the tenant and the key's version. The key itself never leaves the till: the answer carries
// it masked.
#include "core/api_runtime/route_table.h"

namespace pos {

inline constexpr const char* kSyncKeyMask = "********";

// 401 "invalid_session" without a session token, 503 "sync_not_configured" without a POS API URL,
// 502 "sync_credential_fetch_failed" / "sync_credential_invalid" when no key comes back.
ApiResponse get_sync_credential(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
