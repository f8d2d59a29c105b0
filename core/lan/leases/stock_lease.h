#pragma once
// This till's shares of the branch's scarce stock: the background step that asks the leader for
// a stock lease on every constrained product the till holds none for, and the store of a grant.
// The sale stock guard spends from these leases.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/leases/lan_sync_services.h"

namespace pos {

// Paces the step: at most one run at a time, and one start per 60 s of the monotonic clock.
struct StockLeaseGate {
  std::atomic<int64_t> last_run_ms{0};  // 0: never
  std::atomic<bool> running{false};
};

// The executable's one gate.
StockLeaseGate& process_stock_lease_gate();

// The background round's step: with `lan.enabled` exactly "true" and a live quorum, asks the
// leader (through `hooks`) for a lease on each constrained product of the default location that
// the till holds no usable lease for, and stores each grant. Logs each product it had to skip.
void request_stock_lease(const ApiState& state, const LanConsensusHooks& hooks,
                         StockLeaseGate& gate = process_stock_lease_gate());

// Stores a leader's grant as the scope's one active stock lease, retiring the scope's earlier
// ones; the failure text when the grant lacks a member or the store refuses it.
std::optional<std::string> store_stock_lease(const std::filesystem::path& scope, const Json& grant);

}  // namespace pos
