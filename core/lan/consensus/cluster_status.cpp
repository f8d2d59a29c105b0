/*
 * Builds the JSON picture of the branch cluster from the till's own tables, its consensus node and
 * the node's store. The open counts come first, without the node lock, so those queries do not
 * hold up consensus. Everything about the node is then read under one lock, so role, term, leader
 * and quorum belong to the same moment. The counts may be slightly older than the rest.
 */
#include "core/lan/consensus/cluster_status.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/leases/shared_config_queue.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Only the number of rows counts; at most the query's own limit.
int64_t count_open_oversell_flags(const ApiState& state) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT flag_id AS flagId, order_id AS orderId, product_id AS productId, product_name AS productName, "
      "quantity, allotment_remaining AS allotmentRemaining, shortfall, terminal_id AS terminalId, reason, "
      "created_at AS createdAt, resolved_at AS resolvedAt, resolution, resolved_by AS resolvedBy "
      "FROM lan_flagged_oversell WHERE resolved_at IS NULL ORDER BY created_at DESC LIMIT 200",
      {});
  // A failed query gives 0, the same as no open flags, so the status can still be built.
  return rows.ok() ? static_cast<int64_t>(rows->size()) : 0;
}

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// This till, and every voter heard from within twice the upper election timeout: the window of
// the node's live quorum. Each voter once, in roster order.
std::vector<std::string> present_voters(const ConsensusNode& node, int64_t now) {
  // With an upper timeout of 3000 ms the window is 6000 ms: a voter heard exactly 6000 ms ago is
  // present, one heard 6001 ms ago is not. A voter never heard from has no entry and is absent.
  const int64_t window = 2 * node.settings().election_timeout_upper_ms;
  std::vector<std::string> present;
  for (const std::string& voter : node.voters()) {
    if (listed(present, voter)) continue;
    bool here = voter == node.settings().own_terminal_id;
    if (!here) {
      auto heard = node.last_contact().find(voter);
      here = heard != node.last_contact().end() && now - heard->second <= window;
    }
    if (here) present.push_back(voter);
  }
  return present;
}

}  // namespace

// Absent voters are listed as well, with present set to false, so a reader sees who is missing.
Json build_quorum_members(const std::vector<std::string>& voters, const std::vector<std::string>& present) {
  Json members = Json::array();
  for (const std::string& voter : voters) {
    members.push_back(Json{{"present", listed(present, voter)}, {"runtime", "desktop"}, {"terminalId", voter}});
  }
  return members;
}

Json build_cluster_status(const ApiState& state) {
  const int64_t quarantined = count_open_spend_quarantine(state);
  const int64_t flagged = count_open_oversell_flags(state);
  const int64_t pending_config = count_pending_shared_config(state);

  ConsensusRuntime& runtime = consensus_runtime(state);
  auto guard = runtime.node_lock.lock();
  // The counts already read are dropped here: without a node the whole status is null, not a
  // partial object.
  if (guard.poisoned() || !runtime.node) return Json();
  ConsensusNode& node = *runtime.node;
  const std::vector<std::string>& voters = node.voters();
  const std::vector<std::string> present = present_voters(node, node_now_ms());
  Result<int64_t> term = node.stored_current_term();
  // Stays 0 when there is no store or it cannot tell its last entry, so 0 does not prove an empty
  // log.
  int64_t last_seq = 0;
  if (runtime.store) {
    Result<int64_t> stored = runtime.store->last_log_seq();
    if (stored.ok()) last_seq = *stored;
  }
  const std::optional<int64_t> backed = node.witness_backed_term();
  const bool witness_enabled = node.settings().witness_enabled;

  Json status = Json::object();
  // Set once this till heard a second leader of its term or a log that differs from what it
  // committed: it then grants nothing.
  status["branchConflict"] = node.branch_conflict() ? Json(*node.branch_conflict()) : Json();
  status["commitSeq"] = node.commit_seq();
  status["flaggedOversells"] = flagged;
  status["lastLogSeq"] = last_seq;
  status["leaderId"] = node.leader_id() ? Json(*node.leader_id()) : Json();
  status["pendingSharedConfig"] = pending_config;
  status["quarantinedSales"] = quarantined;
  // A majority is half the voters rounded down, plus one: 5 voters need 3, 4 need 3 and 2 need 2.
  // The witness is not counted in have or need.
  status["quorum"] = Json{{"have", static_cast<int64_t>(present.size())},
                          {"members", build_quorum_members(voters, present)},
                          {"need", static_cast<int64_t>(voters.size() / 2) + 1}};
  status["role"] = std::string(node_role_name(node.role()));
  // An unreadable term is reported as 0 and does not fail the status.
  status["term"] = term.ok() ? *term : 0;
  // Eligible needs the setting and an even roster of at least two: 2 or 4 voters qualify, 1 or 3
  // do not. It tells nothing of whether the witness backs this till now; backing and term do, and
  // term is null without a backed one.
  status["witness"] = Json{{"attestedSeq", node.witness_attested_seq()},
                           {"backing", node.witness_backs_current_term()},
                           {"eligible", witness_enabled && voters.size() >= 2 && voters.size() % 2 == 0},
                           {"enabled", witness_enabled},
                           {"term", backed ? Json(*backed) : Json()}};
  return status;
}

}  // namespace pos
