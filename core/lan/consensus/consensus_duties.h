#pragma once
// What the consensus node thread does in every pass besides driving the node. On the leader: the
// cluster summary to the cloud, the newest roster moved into the branch log one voter at a time,
// the leases of tills that left the roster fenced, and the sales waiting in the sync outbox
// numbered. On every till: its lease spends settled with the leader, its log compacted, and the
// committed entries acted on. Each duty decides itself whether it is due; none fails its caller.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/lan/leases/alloc_state.h"

namespace pos {

inline constexpr int64_t kSummaryIntervalMs = 10'000;
inline constexpr int64_t kReconcileIntervalMs = 10'000;
inline constexpr int64_t kCompactionIntervalMs = 600'000;
inline constexpr int64_t kKeptCommittedEntries = 500;
inline constexpr size_t kSequenceBatchLimit = 64;

// The active leases granted before `current_term` whose holder is not among `voters`, in lease
// order.
std::vector<std::string> select_leases_to_fence(const std::vector<AllocLease>& leases, int64_t current_term,
                                                const std::vector<std::string>& voters);

void send_cluster_summary(const ApiState& state);
void publish_roster(const ApiState& state);
void fence_leases(const ApiState& state);
void assign_branch_sequences(const ApiState& state);
void submit_lease_spends(const ApiState& state);
void check_log_compaction(const ApiState& state);
void act_on_applied_entries(const ApiState& state, const std::vector<std::pair<int64_t, ApplyOutcome>>& applied);

}  // namespace pos
