#pragma once
// What the leader's answers to the branch's tills share with the tills that ask: the lease
// settings, the not-leader answer and the lookup of a lease in the replicated state. The actions
// themselves run on the consensus node (core/lan/consensus/lan_leader_actions.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/leases/alloc_state.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

// A lease setting's text as a number: exactly a decimal integer with an optional sign, nothing
// trimmed, inside low..high; none otherwise.
std::optional<int64_t> read_lease_setting(const std::optional<std::string>& text, int64_t low, int64_t high);

// `lan.lease.receiptBlockSize` (1..5000), else 500.
int64_t receipt_block_size(const ApiState& state);
// `lan.lease.numberTtlHours` (1..8760, default 72) in milliseconds.
int64_t receipt_lease_ttl_ms(const ApiState& state);
// `lan.lease.stockTtlHours` (1..8760, default 24) in milliseconds.
int64_t stock_lease_ttl_ms(const ApiState& state);

// 409 {"error":"ERR_NOT_LEADER","leaderId":<id or null>,"v":1}.
LanActionAnswer lan_not_leader_reply(const std::optional<std::string>& leader_id);

// A copy of the first lease whose id is `lease_id`, byte for byte.
std::optional<AllocLease> find_lease_in_state(const std::string& lease_id, const std::vector<AllocLease>& leases);

// {"error": code}: the bare form of a LAN action's refusal.
Json lan_bare_error(const std::string& code);

}  // namespace pos
