/*
 * Settles the spends tills made from their leases against the leader's replicated state. A
 * follower sends its unsynced spends to the leader, which checks them against its projected state,
 * proposes log entries for the accepted ones, waits for the commit and answers with the committed
 * numbers; the follower then takes the results into its database. A leading till runs the same
 * check and proposal on its own stock spends without the wait. The node lock is held for checking
 * and proposing together, and released for message queueing, commit waits and network calls.
 */
#include "core/lan/consensus/spend_reconciliation.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/consensus_transport.h"
#include "core/lan/leases/leader_actions.h"
#include "core/lan/leases/spend_reconcile.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/lan/transport/peer_registry.h"
#include "core/onboarding/runtime_config.h"

namespace pos {
namespace {

// Reads a list leniently: a body that is not an object, or a missing or non-array member, gives an
// empty list. An item that `parse` turns down is dropped, so one bad item does not stop the others
// from being checked.
template <typename T, typename Parse>
std::vector<T> read_items(const Json& body, const char* name, Parse parse) {
  std::vector<T> items;
  if (!body.is_object()) return items;
  auto found = body.find(name);
  if (found == body.end() || !found->is_array()) return items;
  for (const Json& item : *found)
    if (std::optional<T> read = parse(item)) items.push_back(std::move(*read));
  return items;
}

// The stock key's two ids: the product id before its last ":", the location id after it.
std::pair<std::string, std::string> split_stock_key(const std::string& key) {
  // The last colon is taken because a product id may hold colons itself: "a:b:c" gives "a:b" and
  // "c". A key without a colon is all product id, with an empty location id.
  const size_t colon = key.rfind(':');
  if (colon == std::string::npos) return {key, std::string()};
  return {key.substr(0, colon), key.substr(colon + 1)};
}

// The change id lets the log application recognise a repeated decrement, and the lease id lets it
// take the units off the till's share as well as off the branch level.
Json stock_decrement_payload(const StockSpendSettlement& spend) {
  auto [product_id, location_id] = split_stock_key(spend.scope);
  return Json{{"changeId", spend.change_id},
              {"leaseId", spend.lease_id},
              {"locationId", location_id},
              {"productId", product_id},
              {"qty", spend.quantity}};
}

// `last_seq` keeps the last position that was proposed, even when a later proposal sets `failure`.
struct Proposal {
  std::optional<std::string> failure;
  int64_t last_seq = 0;  // 0: nothing proposed
};

// Under the held node lock: the sequence batch, then one decrement per stock spend.
Proposal propose_settlement(ConsensusNode& node, const ReconcileCheck& check, LanOutbox& outbox) {
  Proposal proposal;
  auto propose = [&](const char* kind, const Json& payload) {
    // After the first failure the remaining calls do nothing, so no later spend is proposed past a
    // failed one.
    if (proposal.failure) return;
    Result<int64_t> seq = node.propose(kind, payload, node_now_ms(), outbox);
    if (!seq.ok()) {
      proposal.failure = seq.error().message;
      return;
    }
    proposal.last_seq = *seq;
  };
  if (!check.accepted_change_ids.empty()) {
    // One entry numbers the whole batch by position: a first number of 41 with three new change
    // ids gives 41, 42 and 43.
    propose("seq_assign_batch",
            Json{{"changeIds", check.accepted_change_ids}, {"firstBranchSequence", check.first_branch_sequence}});
  }
  for (const StockSpendSettlement& spend : check.accepted_stock_spends) propose("stock_decrement", stock_decrement_payload(spend));
  return proposal;
}

// A log position with the term it was written in, the pair that wait_for_commit takes.
struct Proposed {
  int64_t seq = 0;
  int64_t term = 0;
};

// A duplicate whose change id the projected state numbers or decremented, and the committed one
// not yet.
bool matches_uncommitted(const ReconcileCheck& check, const AllocState& projected, const AllocState& committed) {
  auto recorded = [](const AllocState& state, const std::string& change_id) {
    return state.sequence_assignments.contains(change_id) || state.stock_spends.contains(change_id);
  };
  // Only duplicates are tested: newly accepted spends get an entry of their own to wait for, and
  // rejected ones have none. A change id counts as recorded if it has either a sequence number or
  // a stock decrement.
  return std::any_of(check.verdicts.begin(), check.verdicts.end(), [&](const SpendVerdict& verdict) {
    return verdict.status == SpendStatus::duplicate && recorded(projected, verdict.change_id) &&
           !recorded(committed, verdict.change_id);
  });
}

}  // namespace

std::map<int64_t, int64_t> collect_seq_term_map(ConsensusStore& store, int64_t commit_seq,
                                                const std::vector<ReconcileLogEntry>& entries) {
  std::map<int64_t, int64_t> terms;
  for (const ReconcileLogEntry& entry : entries) {
    // Positions above the commit point are left out, since those entries may still be replaced. A
    // position reported twice is looked up once.
    if (entry.seq > commit_seq || terms.contains(entry.seq)) continue;
    Result<std::optional<int64_t>> term = store.log_term_at(entry.seq);
    // A failed read and a position the log does not hold both leave the entry out of the map.
    if (term.ok() && *term) terms[entry.seq] = **term;
  }
  return terms;
}

Result<int64_t> report_lease_spends(const ApiState& state) {
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) return std::move(context).error();
  std::string leader;
  int64_t term = 0;
  int64_t roster_epoch = 0;
  bool leads = false;
  {
    ConsensusRuntime& runtime = consensus_runtime(state);
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned()) return fail("consensus node unavailable");
    if (!runtime.node) return fail("consensus node not started");
    leads = runtime.node->role() == NodeRole::leader;
  }
  // A leader does not report to itself.
  if (leads) return settle_own_stock_spends(state);
  {
    ConsensusRuntime& runtime = consensus_runtime(state);
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned()) return fail("consensus node unavailable");
    if (!runtime.node) return fail("consensus node not started");
    // The role is tested again because the lock was released in between. A till that became leader
    // meanwhile reports 0 and leaves its spends for a later call.
    if (runtime.node->role() == NodeRole::leader) return int64_t{0};
    if (!runtime.node->leader_id()) return fail("branch has no leader");
    leader = *runtime.node->leader_id();
    Result<int64_t> stored = runtime.node->stored_current_term();
    term = stored.ok() ? *stored : 0;
    roster_epoch = runtime.node->roster_epoch();
  }
  Result<std::vector<Json>> rows = unsynced_lease_spends(state.data_dir);
  if (!rows.ok()) return std::move(rows).error();
  // With nothing unsynced, the call ends before it looks up an address or opens a connection.
  if (rows->empty()) return int64_t{0};
  Json spends = build_spend_report_items(*rows);
  std::optional<boost::asio::ip::tcp::endpoint> address =
      resolve_peer_address(lan_runtime(state).peers, leader, now_unix_ms());
  if (!address) return fail("leader " + leader + " has no known address");
  Result<std::shared_ptr<const LanTlsConfig>> tls = load_lan_client_tls(state.data_dir);
  if (!tls.ok()) return std::move(tls).error();
  // `entries` is sent empty: this submission reports spends and no log positions to compare. The
  // spends go along with the term and roster epoch read under the lock above.
  const Json submission{{"entries", Json::array()}, {"from", context->register_id}, {"rosterEpoch", roster_epoch},
                        {"spends", std::move(spends)}, {"term", term},  {"v", 1}};
  Result<LanPeerReply> reply = submit_reconcile_to_leader(LeaderAddress{leader, *address}, *tls, submission);
  if (!reply.ok()) return fail(reply.error().message);
  // Another status returns before apply_reconcile_results, so the local rows keep their unsynced
  // state.
  if (reply->reply_status != 200) {
    return fail("leader answered " + std::to_string(reply->reply_status) + ": " + reply->reply_body.dump());
  }
  return apply_reconcile_results(state.data_dir, reply->reply_body);
}

// Works in three steps: check and propose under the lock, wait for the commit without it, then
// lock again to read the numbers that committed.
LanActionAnswer reconcile_lease_spends(const ApiState& state, const std::string& caller_terminal_id, const Json& body) {
  const std::vector<ReconcileSpend> spends = read_items<ReconcileSpend>(body, "spends", parse_lease_spend);
  const std::vector<ReconcileLogEntry> entries = read_items<ReconcileLogEntry>(body, "entries", parse_reconcile_entry);

  ConsensusRuntime& runtime = consensus_runtime(state);
  ReconcileCheck check;
  Proposal proposal;
  std::optional<Proposed> wait_for;
  int64_t term = 0;
  LanOutbox outbox;
  {
    // The check and the proposals share one hold of the lock, so no other entry can take a number
    // or stock between them.
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node) return LanActionAnswer{503, lan_bare_error("ERR_NOT_READY")};
    ConsensusNode& node = *runtime.node;
    if (node.role() != NodeRole::leader) return lan_not_leader_reply(node.leader_id());
    std::map<int64_t, int64_t> leader_terms;
    if (runtime.store) leader_terms = collect_seq_term_map(*runtime.store, node.commit_seq(), entries);
    // The projected state also counts entries not yet committed. A spend sent again while its
    // first entry is still under way is therefore met as a duplicate and not numbered twice.
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return LanActionAnswer{409, lan_error_body(projected.error().message)};
    Result<int64_t> stored_term = node.stored_current_term();
    if (!stored_term.ok()) return LanActionAnswer{409, lan_error_body(stored_term.error().message)};
    term = *stored_term;
    check = validate_reconcile_submission(*projected, term, leader_terms, caller_terminal_id, spends, entries);
    proposal = propose_settlement(node, check, outbox);
    // A spend matched only by entries not yet committed waits for them as for a batch of its own:
    // a leader change may drop them, and the number it would be told goes to another change.
    if (!proposal.failure && proposal.last_seq == 0 && matches_uncommitted(check, *projected, node.state())) {
      // Waiting for the last projected entry covers the earlier ones, as the log commits in order.
      // If its term cannot be read there is nothing to wait on, and the answer is
      // ERR_NOT_COMMITTED.
      const int64_t last = projected->applied_seq;
      Result<std::optional<int64_t>> last_term =
          runtime.store ? runtime.store->log_term_at(last) : Result<std::optional<int64_t>>(std::nullopt);
      if (!last_term.ok() || !*last_term) return LanActionAnswer{504, lan_error_body("ERR_NOT_COMMITTED")};
      wait_for = Proposed{last, **last_term};
    }
  }
  // This runs before the failure test because entries proposed ahead of a failed one are already
  // in the log and their messages still have to go out.
  queue_lan_messages(runtime, std::move(outbox));
  // A failed proposal settled nothing: the till keeps its spends and submits them again.
  if (proposal.failure) return LanActionAnswer{409, lan_error_body(*proposal.failure)};
  // The last entry's commit implies that of the batch's earlier entries, so one wait is enough for
  // all of them.
  if (proposal.last_seq > 0) wait_for = Proposed{proposal.last_seq, term};
  if (wait_for && !wait_for_commit(state, wait_for->seq, wait_for->term, runtime.commit_window)) {
    return LanActionAnswer{504, lan_error_body("ERR_NOT_COMMITTED")};
  }

  std::map<std::string, int64_t> committed;
  {
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned()) return LanActionAnswer{503, lan_bare_error("ERR_NOT_READY")};
    // Numbers are read from the committed state after the wait, not from the earlier projection,
    // so the till is told numbers the branch has agreed on.
    if (runtime.node) committed = runtime.node->state().sequence_assignments;
  }
  Json discarded = Json::array();
  for (int64_t seq : check.divergent_seqs) discarded.push_back(seq);
  // `truncateFrom` is null when the check found no divergent entry.
  return LanActionAnswer{200, Json{{"discardedEntries", std::move(discarded)},
                                   {"results", build_reconcile_results(check.verdicts, committed)},
                                   {"truncateFrom", check.first_divergent_seq ? Json(*check.first_divergent_seq) : Json()},
                                   {"v", 1}}};
}

// Because it does not wait for commits, a spend usually takes two calls: one proposes its
// decrement, and a later one finds it in the committed state and marks the row.
Result<int64_t> settle_own_stock_spends(const ApiState& state) {
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) return std::move(context).error();
  Result<std::vector<Json>> rows = unsynced_lease_spends(state.data_dir);
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty()) return int64_t{0};

  ConsensusRuntime& runtime = consensus_runtime(state);
  Json results = Json::array();
  LanOutbox outbox;
  {
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned()) return fail("consensus node unavailable");
    if (!runtime.node) return fail("consensus node not started");
    ConsensusNode& node = *runtime.node;
    // Only a leader may propose; a till that lost the role reports 0 and its spends stay unsynced.
    if (node.role() != NodeRole::leader) return int64_t{0};
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return std::move(projected).error();
    Result<int64_t> term = node.stored_current_term();
    if (!term.ok()) return std::move(term).error();
    // Only spends from stock shares: receipt-number spends of the leader stay unreported.
    std::vector<ReconcileSpend> stock;
    for (const Json& item : build_spend_report_items(*rows)) {
      std::optional<ReconcileSpend> spend = parse_lease_spend(item);
      if (!spend) continue;
      // The lease tells a stock spend from a receipt-number spend. A spend whose lease the
      // projected state does not hold is passed over and stays unsynced.
      const AllocLease* lease = lease_by_id(*projected, spend->lease_id);
      if (lease && lease->kind == "stock") stock.push_back(std::move(*spend));
    }
    ReconcileCheck check = validate_reconcile_submission(*projected, *term, {}, context->register_id, stock, {});
    // With this list empty, propose_settlement adds no "seq_assign_batch" entry and proposes stock
    // decrements alone.
    check.accepted_change_ids.clear();
    (void)propose_settlement(node, check, outbox);
    const AllocState& committed = node.state();
    // Rejections are final at once and need no commit. An accepted spend gets a result only when
    // the committed state holds its change id; otherwise it is left out here, stays unsynced and
    // comes up again in a later call.
    for (const SpendVerdict& verdict : check.verdicts) {
      if (verdict.status == SpendStatus::rejected) {
        results.push_back(Json{{"accepted", false}, {"changeId", verdict.change_id}, {"reason", verdict.reason},
                               {"spendId", verdict.spend_id}});
      } else if (committed.stock_spends.contains(verdict.change_id)) {
        results.push_back(Json{{"accepted", true}, {"changeId", verdict.change_id}, {"spendId", verdict.spend_id}});
      }
    }
  }
  queue_lan_messages(runtime, std::move(outbox));
  return apply_reconcile_results(state.data_dir, Json{{"results", std::move(results)}});
}

}  // namespace pos
