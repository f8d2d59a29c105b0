/*
 * Reads the lease settings with their defaults and builds the small replies and lookups that LAN
 * lease actions share.
 */
#include "core/lan/leases/leader_actions.h"

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

constexpr int64_t kMsPerHour = 3'600'000;

// The default of 72 hours gives 259,200,000 ms. The upper bound of 8760 hours gives 31,536,000,000
// ms, which needs 64 bits.
int64_t lease_ttl_ms(const ApiState& state, const char* key, int64_t default_hours) {
  return read_lease_setting(read_tenant_setting(state, key), 1, 8760).value_or(default_hours) * kMsPerHour;
}

}  // namespace

std::optional<int64_t> read_lease_setting(const std::optional<std::string>& text, int64_t low, int64_t high) {
  if (!text) return std::nullopt;
  std::optional<int64_t> value = parse_signed_number_text(*text);
  // An out-of-range value is dropped, not clamped, so a block size of 6000 ends as the default 500
  // and not as 5000.
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

int64_t receipt_block_size(const ApiState& state) {
  return read_lease_setting(read_tenant_setting(state, "lan.lease.receiptBlockSize"), 1, 5000).value_or(500);
}

int64_t receipt_lease_ttl_ms(const ApiState& state) { return lease_ttl_ms(state, "lan.lease.numberTtlHours", 72); }

int64_t stock_lease_ttl_ms(const ApiState& state) { return lease_ttl_ms(state, "lan.lease.stockTtlHours", 24); }

LanActionAnswer lan_not_leader_reply(const std::optional<std::string>& leader_id) {
  Json body = lan_error_body("ERR_NOT_LEADER");
  // The key is present even without a known leader, with null as its value.
  body["leaderId"] = leader_id ? Json(*leader_id) : Json();
  return LanActionAnswer{409, std::move(body)};
}

std::optional<AllocLease> find_lease_in_state(const std::string& lease_id, const std::vector<AllocLease>& leases) {
  for (const AllocLease& lease : leases)
    if (lease.lease_id == lease_id) return lease;
  return std::nullopt;
}

Json lan_bare_error(const std::string& code) { return Json{{"error", code}}; }

}  // namespace pos
