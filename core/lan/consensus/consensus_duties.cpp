/*
 * Does the periodic work around the consensus node: leader duties that propose log entries or
 * report to the cloud, chores for any till with a node, and the follow-up to applied entries.
 * Leader duties check the role under the node lock and propose under that same lock, so the till
 * cannot lose the lead in between. Logging and network calls come after the lock is released.
 * Nothing is returned to the caller; a duty that cannot run is left for a later pass.
 */
#include "core/lan/consensus/consensus_duties.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <variant>

#include "core/base/time_ids.h"
#include "core/lan/consensus/cluster_status.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/spend_reconciliation.h"
#include "core/lan/pki/lan_enrolment.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/pki_encoding.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/transport/branch_lan_url.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/document_layer.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/sync_outbox.h"

namespace pos {
namespace {

// Claims a wall-clock interval: true for the one caller that moved the timer from the value it
// read to `now`.
bool claim_interval(std::atomic<int64_t>& last, int64_t now, int64_t interval) {
  int64_t seen = last.load();
  if (now - seen < interval) return false;
  // If two callers read the same old time, the exchange succeeds for one; the other finds the
  // value changed and gets false.
  return last.compare_exchange_strong(seen, now);
}

// Runs `duty` on the node under its lock when the node leads; the messages it makes are queued
// once the lock is released.
template <typename Duty>
void as_leader(const ApiState& state, Duty duty) {
  // The duty must not keep the node reference past its return. It does not run at all on a till
  // that is not leading, so callers preset their captured results to empty and log only what the
  // duty filled in.
  ConsensusRuntime& runtime = consensus_runtime(state);
  LanOutbox outbox;
  {
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node || runtime.node->role() != NodeRole::leader) return;
    duty(*runtime.node, outbox);
  }
  queue_lan_messages(runtime, std::move(outbox));
}

// Two ids read as ["a", "b"] and none as []. Each id passes through lan_outside_text, since it
// comes from log entries.
std::string quoted_list(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + lan_outside_text(ids[i]) + "\"";
  }
  return text + "]";
}

// The sync pull cursor: its lastContiguousSeq, else its lastBranchSequence; 0 without either.
int64_t pull_cursor(const ApiState& state) {
  Result<std::optional<Json>> document = read_document(state.data_dir, "sync.pullCursor");
  if (!document.ok() || !*document || !(*document)->is_object()) return 0;
  const Json& cursor = **document;
  auto found = cursor.find("lastContiguousSeq");
  // The fallback is for an absent member only: a lastContiguousSeq of the wrong type gives 0
  // without a look at lastBranchSequence.
  if (found == cursor.end()) found = cursor.find("lastBranchSequence");
  if (found == cursor.end() || !found->is_number_integer()) return 0;
  // A number beyond int64 would turn negative in the cast below, so it counts as no cursor.
  if (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return 0;
  return found->get<int64_t>();
}

bool cloud_known_unreachable(const ApiState& state) {
  Result<std::optional<Json>> document = read_document(state.data_dir, "sync.lastStatus");
  if (!document.ok() || !*document || !(*document)->is_object()) return false;
  auto reachable = (*document)->find("cloudReachable");
  // Only a stored false counts. With no status, an unreadable one or no such flag, the cloud is
  // not known to be away.
  return reachable != (*document)->end() && reachable->is_boolean() && !reachable->get<bool>();
}

// Without a cloud context, PKI state or a readable CA key nothing is adopted and nothing logged.
void adopt_roster_from_log(const ApiState& state, const apply_outcome::RosterChanged& changed) {
  Result<CloudContext> context = lan_cloud_context(state);
  if (!context.ok()) return;
  std::optional<LanPkiState> pki = load_lan_pki_state(state.data_dir);
  if (!pki) return;
  Result<Bytes> ca_key = pki_base64_decode(pki->ca_public_key);
  if (!ca_key.ok()) return;
  // A roster from the log is not taken on the log's word: it is handed over with this till's CA
  // key, tenant and branch. An error is logged as a refusal; a plain false changes nothing and
  // stays silent.
  Result<bool> adopted = adopt_signed_roster(state.data_dir, changed.document, *ca_key, pki->tenant_id, pki->branch_id);
  const std::string epoch = std::to_string(changed.epoch);
  if (!adopted.ok()) {
    log_lan_info(state.data_dir,
                 "refused roster epoch " + epoch + " from the log: " + lan_outside_text(adopted.error().message));
  } else if (*adopted) {
    log_lan_info(state.data_dir, "adopted roster epoch " + epoch + " from the branch log");
  }
}

}  // namespace

std::vector<std::string> select_leases_to_fence(const std::vector<AllocLease>& leases, int64_t current_term,
                                                const std::vector<std::string>& voters) {
  std::vector<std::string> fenced;
  for (const AllocLease& lease : leases) {
    // Leases of the current term are left alone even if the holder is no voter. At term 7, a lease
    // issued in term 6 to a removed till is picked; one issued in term 7, or held by a current
    // voter, is not.
    if (lease.status != "active" || lease.issued_term >= current_term) continue;
    if (std::find(voters.begin(), voters.end(), lease.terminal_id) != voters.end()) continue;
    fenced.push_back(lease.lease_id);
  }
  return fenced;
}

void send_cluster_summary(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  int64_t term = 0;
  {
    // The lock must be released before build_cluster_status, which takes it itself. The role and
    // term read here can therefore be slightly older than those in the summary.
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node || runtime.node->role() != NodeRole::leader) return;
    Result<int64_t> stored = runtime.node->stored_current_term();
    term = stored.ok() ? *stored : 0;
  }
  const int64_t now = node_now_ms();
  const int64_t last = runtime.last_summary_at_ms.load();
  // 0 means none was sent yet, so the first summary goes out whatever the node clock reads.
  if (last != 0 && now - last < kSummaryIntervalMs) return;
  // Stamped before the work, so a null summary, a missing context or a failed send also waits the
  // full interval.
  runtime.last_summary_at_ms.store(now);
  Json summary = build_cluster_status(state);
  if (summary.is_null()) return;
  Result<CloudContext> context = lan_cloud_context(state);
  if (!context.ok()) return;
  const Json body{{"branchId", context->branch_id},
                  {"summary", std::move(summary)},
                  {"term", term},
                  {"terminalId", context->register_id}};
  // The cloud's answer and any failure change nothing here: the next summary is due in 10 s.
  (void)send_credentialed_cloud_json(state, *context, "POST",
                                     branch_lan_url(context->pos_api_base_url, "summary"), body);
}

void publish_roster(const ApiState& state) {
  std::optional<int64_t> published;
  as_leader(state, [&](ConsensusNode& node, LanOutbox& outbox) {
    std::optional<Json> step = node.next_roster_step();
    if (!step) return;
    // A refused proposal leaves published empty, so the log line below appears only for an entry
    // the node accepted.
    if (!node.propose("roster_change", *step, node_now_ms(), outbox).ok()) return;
    const Json& epoch = (*step)["rosterEpoch"];
    // Used for the log line alone: a step without an integer epoch is reported under the node's
    // own.
    published = epoch.is_number_integer() ? epoch.get<int64_t>() : node.roster_epoch();
  });
  if (published) {
    log_lan_info(state.data_dir, "published roster epoch " + std::to_string(*published) + " to the branch log");
  }
}

void fence_leases(const ApiState& state) {
  std::vector<std::string> fenced;
  as_leader(state, [&](ConsensusNode& node, LanOutbox& outbox) {
    Result<int64_t> term = node.stored_current_term();
    Result<AllocState> projected = node.projected_state();
    // Both are needed: the term separates old leases from current ones, the projection lists them.
    if (!term.ok() || !projected.ok()) return;
    // Picked from the log as appended: a fence still replicating is not proposed again.
    for (const std::string& lease_id : select_leases_to_fence(projected->leases, *term, node.voters())) {
      const Json payload{{"leaseId", lease_id}, {"reason", "holder_removed_from_roster"}};
      // Each lease gets its own entry, so one refused proposal does not stop the others, and only
      // accepted ones are logged.
      if (node.propose("lease_fence", payload, node_now_ms(), outbox).ok()) fenced.push_back(lease_id);
    }
  });
  if (!fenced.empty()) {
    log_lan_info(state.data_dir, "fenced " + std::to_string(fenced.size()) +
                                     " lease(s) held by removed terminals: " + quoted_list(fenced));
  }
}

void assign_branch_sequences(const ApiState& state) {
  struct Assigned {
    int64_t first = 0;
    size_t count = 0;
    int64_t seq = 0;
  };
  std::optional<Assigned> assigned;
  as_leader(state, [&](ConsensusNode& node, LanOutbox& outbox) {
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return;
    // Changes that already have a number in the projected log are passed over, so a batch still
    // replicating is not numbered twice. At most kSequenceBatchLimit ids go into one entry; the
    // rest wait for a later pass.
    Result<std::vector<std::string>> unassigned =
        pending_change_ids(state.data_dir, kSequenceBatchLimit, [&](const std::string& change_id) {
          return !projected->sequence_assignments.contains(change_id);
        });
    if (!unassigned.ok() || unassigned->empty()) return;
    const std::vector<std::string>& change_ids = *unassigned;
    const int64_t cursor = pull_cursor(state);
    // At the highest int64 the cursor stays as it is, because adding one would overflow.
    const int64_t after_cursor = cursor < std::numeric_limits<int64_t>::max() ? cursor + 1 : cursor;
    // Numbering starts past what was pulled and past what the log has given out. Cursor 41 with
    // next 40 starts at 42; cursor 41 with next 50 starts at 50; with both at 0 it starts at 1.
    const int64_t first = std::max<int64_t>({after_cursor, projected->next_branch_sequence, 1});
    // The entry holds only the first number, so the order of changeIds matters and must be kept.
    Result<int64_t> seq = node.propose("seq_assign_batch", Json{{"changeIds", change_ids}, {"firstBranchSequence", first}},
                                       node_now_ms(), outbox);
    if (seq.ok()) assigned = Assigned{first, change_ids.size(), *seq};
  });
  if (assigned) {
    log_lan_info(state.data_dir, "assigned branch sequences from " + std::to_string(assigned->first) + " to " +
                                     std::to_string(assigned->count) + " sale(s) (entry " +
                                     std::to_string(assigned->seq) + ")");
  }
}

// Runs on any till with a node, leading or not. The node lock is released before the report, which
// may have to reach the leader.
void submit_lease_spends(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  {
    // A till whose node could not be made has said so once already.
    auto guard = runtime.node_lock.lock();
    // Checked before the interval is claimed, so a till without a node does not use it up. A
    // poisoned lock does not stop the report.
    if (!guard.poisoned() && !runtime.node) return;
  }
  // Claimed before the attempt: a failed report is tried again only after the full interval.
  if (!claim_interval(runtime.last_reconcile_at_ms, now_unix_ms(), kReconcileIntervalMs)) return;
  Result<int64_t> reconciled = report_lease_spends(state);
  if (!reconciled.ok()) {
    log_lan_info(state.data_dir, "reconcile submission skipped: " + lan_outside_text(reconciled.error().message));
  } else if (*reconciled > 0) {
    log_lan_info(state.data_dir,
                 "reconciled " + std::to_string(*reconciled) + " offline sale(s) with the branch leader");
  }
}

void check_log_compaction(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  // Claimed before the checks, so a pass that finds sales waiting or the cloud away also puts the
  // next check off by an interval.
  if (!claim_interval(runtime.last_compaction_check_at_ms, now_unix_ms(), kCompactionIntervalMs)) return;
  // Nothing goes while local sales still wait for the cloud, or while the cloud is known to be away.
  // A store that cannot say counts as one with changes waiting.
  Result<bool> waiting = has_pending_changes(state.data_dir);
  if (!waiting.ok() || *waiting) return;
  if (cloud_known_unreachable(state)) return;
  int64_t upto = 0;
  {
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node) return;
    // The newest kKeptCommittedEntries committed entries stay in the log. A commit seq no higher
    // than that gives 0, and nothing is compacted.
    upto = std::max<int64_t>(runtime.node->commit_seq() - kKeptCommittedEntries, 0);
  }
  if (upto <= 0) return;
  CompactResult compacted;
  {
    auto guard = runtime.node_lock.lock();
    // The lock was free in between, so the node is checked again before it is used.
    if (guard.poisoned() || !runtime.node) return;
    compacted = runtime.node->compact_log(upto);
  }
  if (compacted.compacted) {
    log_lan_info(state.data_dir, "compacted the branch log through seq " + std::to_string(compacted.seq));
  }
}

// Entries are handled in the order given, so of two roster changes the later one is offered last.
// Outcomes of other kinds need nothing here and are passed over.
void act_on_applied_entries(const ApiState& state, const std::vector<std::pair<int64_t, ApplyOutcome>>& applied) {
  for (const auto& [seq, outcome] : applied) {
    if (const auto* changed = std::get_if<apply_outcome::RosterChanged>(&outcome)) {
      adopt_roster_from_log(state, *changed);
    } else if (const auto* unknown = std::get_if<apply_outcome::UnknownKind>(&outcome)) {
      log_lan_info(state.data_dir, "committed entry " + std::to_string(seq) + " has unknown kind '" +
                                       lan_outside_text(unknown->kind) + "' — recorded, not applied");
    }
  }
}

}  // namespace pos
