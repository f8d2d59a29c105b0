#pragma once
// The cloud's receipt-number lease service as the till uses it: a block of receipt numbers drawn
// from the cloud when the branch cannot grant one, and every block handed back when the till gives
// its numbers up.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"

namespace pos {

struct LeaseGrantResponse {
  std::string lease_id;
  int64_t range_start = 0;
  int64_t range_end = 0;  // inclusive
  int64_t ttl_ms = 0;
  std::string branch_prefix;  // absent reads as empty
};

// An object whose other members are skipped; integers must fit in a signed 64-bit value.
Result<LeaseGrantResponse> deserialize_lease_grant_response(const Json& value);

// One POST of `body` with the standard cloud headers; no credential handling.
SyncResult<LeaseGrantResponse> send_lease_grant_request(const std::string& url, const std::string& bearer,
                                                        const std::string& terminal_id, std::optional<Json> body);

// Draws one block of receipt numbers from the cloud and stores it as an active lease of this till
// (a lease id already stored is left as it is). Fails with the cloud call's or the store's text,
// storing nothing.
Status request_receipt_lease_from_cloud(const ApiState& state);

// Hands every receipt-number lease the till holds back to the cloud with its first unspent
// number; the number of leases returned, or the failure text of the lease query or of the cloud
// context. A single lease whose return fails is kept and does not fail the call.
Result<uint64_t> return_receipt_leases_to_cloud(const ApiState& state);

}  // namespace pos
