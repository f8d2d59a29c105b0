/*
 * Plans leases on this till while it leads the branch and writes them to the branch log as grant
 * and return entries. run_lan_action picks a handler by action name; stock decrements and
 * reconciles are handed to functions declared elsewhere. A handler reads the body, then plans and
 * proposes under runtime.node_lock, and queues the gathered outbox messages once the lock is
 * released. The grants then wait for their entry to commit and take the lock a second time to read
 * the lease they answer with. A return answers as soon as its entry is proposed.
 */
#include "core/lan/consensus/lan_leader_actions.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/leader_stock_decrement.h"
#include "core/lan/consensus/spend_reconciliation.h"
#include "core/lan/leases/leader_actions.h"
#include "core/lan/leases/lease_planning.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// Serves as the default scope and as the kind written into a receipt grant; a sequenceName in the
// body changes the scope alone.
constexpr const char* kSequenceName = "receipt_number";

// Carries refusals such as a malformed body, an unknown lease or a node that is not ready;
// versioned carries those that come from planning, the log and the commit wait.
LanActionAnswer bare(uint16_t status, const std::string& code) { return LanActionAnswer{status, lan_bare_error(code)}; }
LanActionAnswer versioned(uint16_t status, const std::string& code) {
  return LanActionAnswer{status, lan_error_body(code)};
}

// The pointer reaches into `body` and is good only as long as that lives. An explicit JSON null is
// found and returned; the typed readers below then turn it down by its type.
const Json* member_of(const Json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(name);
  return found == body.end() ? nullptr : &*found;
}

// A missing member and one of another type look the same to the caller. An empty string counts as
// present, so it passes the "is required" checks.
std::optional<std::string> text_member(const Json& body, const char* name) {
  const Json* value = member_of(body, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An integer that fits a signed 64-bit value; fractions and larger unsigned values do not.
std::optional<int64_t> whole_member(const Json& body, const char* name) {
  const Json* value = member_of(body, name);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // This has to come before the signed read: 9223372036854775808 is an integer to the JSON
  // library, but would turn negative in an int64_t.
  if (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return value->get<int64_t>();
}

// An empty value becomes JSON null, so the member stays in the object instead of vanishing.
Json optional_number(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(); }

// The leadership gate, under the held node lock: an answer when this till cannot act.
std::optional<LanActionAnswer> refuse_unless_leader(const PoisonMutex::Guard& guard, const ConsensusRuntime& runtime) {
  // The order matters: the lock's state is tested before the node is touched, and the node's
  // presence before its role is read.
  if (guard.poisoned() || !runtime.node) return bare(503, "ERR_NOT_READY");
  if (runtime.node->role() != NodeRole::leader) return lan_not_leader_reply(runtime.node->leader_id());
  return std::nullopt;
}

// When `refused` is set, seq and term do not describe an entry; callers look at it first.
struct Proposed {
  std::optional<LanActionAnswer> refused;
  int64_t seq = 0;
  int64_t term = 0;
};

// Proposes under the held lock; the messages it makes go to `outbox`.
Proposed propose_entry(ConsensusNode& node, const std::string& kind, const Json& payload, LanOutbox& outbox) {
  Proposed proposed;
  // By the time propose returns, the entry is stored, the commit has been advanced as far as the
  // known replicas allow, and appends for the peers are in the outbox. A leader that is the only
  // voter can thus have committed already.
  Result<int64_t> seq = node.propose(kind, payload, node_now_ms(), outbox);
  if (!seq.ok()) {
    proposed.refused = versioned(409, seq.error().message);
    return proposed;
  }
  proposed.seq = *seq;
  Result<int64_t> term = node.stored_current_term();
  // Read under the same lock as the proposal, so it is the term the entry was stored under. The
  // seq alone would not tell this entry from one another leader puts at the same place.
  proposed.term = term.ok() ? *term : 0;
  return proposed;
}

// Waits for the grant's entry and reads the lease back from the committed state.
std::variant<AllocLease, LanActionAnswer> committed_lease(const ApiState& state, ConsensusRuntime& runtime,
                                                          const Proposed& proposed, const std::string& lease_id) {
  // Runs without the node lock, which would otherwise be held for up to the whole commit window. A
  // 504 says only that the commit was not seen in time: the entry is still in this till's log and
  // may commit later.
  if (!wait_for_commit(state, proposed.seq, proposed.term, runtime.commit_window)) return versioned(504, "ERR_NOT_COMMITTED");
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned()) return versioned(503, "ERR_NOT_READY");
  // The lock was free during the wait, so the earlier check of the node no longer holds and is
  // made again.
  if (!runtime.node) return versioned(504, "ERR_NOT_COMMITTED");
  // Looks in the applied state, not the projected one. An entry can be committed and not yet
  // applied, as when apply_committed stops at an earlier entry of a newer version; the lease is
  // then missing and the answer is the same 504.
  std::optional<AllocLease> lease = find_lease_in_state(lease_id, runtime.node->state().leases);
  if (!lease) return versioned(504, "ERR_NOT_COMMITTED");
  return *lease;
}

// What a leader's action plans on the node under its lock: the entry to propose (kind, payload),
// or the answer that refuses.
using PlannedEntry = std::variant<std::pair<std::string, Json>, LanActionAnswer>;

// The leader's proposal: under the node lock the leadership gate, `plan` on the node and the
// proposal; with the lock released, the messages it made are queued. Either what was proposed, or
// the answer that refused it.
std::variant<Proposed, LanActionAnswer> propose_as_leader(ConsensusRuntime& runtime,
                                                          const std::function<PlannedEntry(ConsensusNode&)>& plan) {
  // Declared outside the lock's scope so that the messages outlive the guard and can be queued
  // after it is released.
  LanOutbox outbox;
  Proposed proposed;
  {
    auto guard = runtime.node_lock.lock();
    if (auto refused = refuse_unless_leader(guard, runtime)) return *refused;
    PlannedEntry entry = plan(*runtime.node);
    // Leaving here or at the gate above skips the queueing, which loses nothing: the outbox is
    // filled only by the proposal below.
    if (LanActionAnswer* refused = std::get_if<LanActionAnswer>(&entry)) return *refused;
    const auto& [kind, payload] = std::get<std::pair<std::string, Json>>(entry);
    proposed = propose_entry(*runtime.node, kind, payload, outbox);
  }
  queue_lan_messages(runtime, std::move(outbox));
  if (proposed.refused) return *proposed.refused;
  return proposed;
}

LanActionAnswer grant_receipt_block(const ApiState& state, const std::string& terminal_id, const Json& body) {
  const std::string scope = text_member(body, "sequenceName").value_or(kSequenceName);
  std::optional<int64_t> asked = whole_member(body, "blockSize");
  // A size outside 1 to 5000 falls back to the configured one instead of being clamped: 200 is
  // taken as asked, while 0, 5001 or the text "200" give receipt_block_size.
  const int64_t block = asked && *asked >= 1 && *asked <= 5000 ? *asked : receipt_block_size(state);
  // Made before the proposal because it is the key by which the committed lease is found
  // afterwards. Each call makes a new one, so a repeated request is a new grant, not a second
  // answer for the first.
  const std::string lease_id = new_clock_uuid_text();
  const int64_t ttl_ms = receipt_lease_ttl_ms(state);

  ConsensusRuntime& runtime = consensus_runtime(state);
  auto outcome = propose_as_leader(runtime, [&](ConsensusNode& node) -> PlannedEntry {
    // Planned on the log as appended, so a grant still replicating keeps its numbers.
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return versioned(409, projected.error().message);
    ReceiptPlanResult plan = plan_receipt_lease(projected->leases, lease_id, scope, block);
    if (const PlanFailure* failure = std::get_if<PlanFailure>(&plan)) {
      return versioned(409, plan_failure_code(*failure));
    }
    const ReceiptLeasePlan& range = std::get<ReceiptLeasePlan>(plan);
    // The lifetime travels in the entry, and the answer below takes it from the lease, not from
    // the setting again.
    return std::pair{std::string("lease_grant"),
                     Json{{"kind", kSequenceName},          {"leaseId", lease_id},       {"rangeEnd", range.range_end},
                          {"rangeStart", range.range_start}, {"scope", scope},            {"terminalId", terminal_id},
                          {"ttlMs", ttl_ms}}};
  });
  if (LanActionAnswer* refused = std::get_if<LanActionAnswer>(&outcome)) return *refused;
  const Proposed& proposed = std::get<Proposed>(outcome);
  auto lease = committed_lease(state, runtime, proposed, lease_id);
  if (LanActionAnswer* refused = std::get_if<LanActionAnswer>(&lease)) return *refused;
  const AllocLease& granted = std::get<AllocLease>(lease);
  // Range and lifetime come from the committed lease and not from the plan; only the branch prefix
  // is resolved afresh on this till.
  return LanActionAnswer{200, Json{{"branchPrefix", resolve_branch_prefix(state)},
                                   {"leaseId", granted.lease_id},
                                   {"rangeEnd", optional_number(granted.range_end)},
                                   {"rangeStart", optional_number(granted.range_start)},
                                   {"term", proposed.term},
                                   {"ttlMs", granted.ttl_ms},
                                   {"v", 1}}};
}

// Checks run from the outside in: the lease must exist, belong to the caller, be active and
// contain the given number. The 200 means that the return stands in the leader's log; it does not
// wait for the commit.
LanActionAnswer return_receipt_lease(const ApiState& state, const std::string& terminal_id, const Json& body) {
  std::optional<std::string> lease_id = text_member(body, "leaseId");
  if (!lease_id) return bare(400, "leaseId is required");
  const std::optional<int64_t> unused_from = whole_member(body, "unusedFrom");

  ConsensusRuntime& runtime = consensus_runtime(state);
  auto outcome = propose_as_leader(runtime, [&](ConsensusNode& node) -> PlannedEntry {
    // Searches the applied state, so a lease whose grant is still replicating answers 404. The
    // pointer is used only inside this callback, while the node lock is held.
    const AllocLease* lease = lease_by_id(node.state(), *lease_id);
    if (!lease) return bare(404, "lease_not_found");
    // Ownership comes before the status check, so a till asking about another's lease is not told
    // whether that lease is still active.
    if (lease->terminal_id != terminal_id) return bare(403, "ERR_NOT_YOUR_LEASE");
    // A return that does not fit the lease would let the planner hand out numbers already spent,
    // or block the scope's planning for good: only an active lease, and only inside its range.
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return versioned(409, projected.error().message);
    std::optional<AllocLease> pending = find_lease_in_state(*lease_id, projected->leases);
    // Both views must agree. With a first return appended but not applied, the lease is still
    // active in the applied state and no longer in the projected one, so a second return is
    // refused.
    if (lease->status != "active" || !pending || pending->status != "active") return bare(409, "lease_not_active");
    if (unused_from) {
      // unusedFrom may be one past the end, for a block used up entirely. For a lease of 101 to
      // 200, 101 gives back everything, 201 gives back nothing and 202 is refused. A lease without
      // a range, such as a stock share, fits no number and can be returned only without one.
      const bool inside = lease->range_start && lease->range_end && *unused_from >= *lease->range_start &&
                          *unused_from <= *lease->range_end + 1;
      if (!inside) return bare(400, "unusedFrom is out of range");
    }
    return std::pair{std::string("lease_return"), Json{{"leaseId", *lease_id}, {"unusedFrom", optional_number(unused_from)}}};
  });
  if (LanActionAnswer* refused = std::get_if<LanActionAnswer>(&outcome)) return *refused;
  return LanActionAnswer{200, Json{{"ok", true}, {"v", 1}}};
}

// A requester's earlier shares of the key go back before its new one is planned: a share left
// out for good would keep counting against every sale of the branch, its holder's too.
struct StockGrant {
  // The caller keeps this id to look the lease up once the grant has committed.
  std::string lease_id;
  std::string scope;
  int64_t ttl_ms = 0;
};

// Plans everything on a copy first and proposes afterwards, so a refusal in planning leaves the
// log as it was. The result describes the grant, which is the last entry; its commit covers the
// returns before it. The caller holds the node lock throughout, which keeps other proposals from
// coming between plan and entries.
std::variant<Proposed, LanActionAnswer> propose_stock_grant(ConsensusNode& node, const std::string& terminal_id,
                                                            const std::string& product_id,
                                                            const std::string& location_id, double hint,
                                                            const StockGrant& grant, LanOutbox& outbox) {
  Result<AllocState> projected = node.projected_state();
  if (!projected.ok()) return versioned(409, projected.error().message);
  std::vector<Json> returns;
  // The returns are applied to this second copy while the loop walks the first, so the list being
  // walked does not change under it.
  AllocState after = *projected;
  for (const AllocLease& lease : projected->leases) {
    if (lease.kind != "stock" || lease.status != "active" || lease.scope != grant.scope ||
        lease.terminal_id != terminal_id)
      continue;
    Json payload{{"leaseId", lease.lease_id}, {"unusedFrom", nullptr}};
    // Planned as the entry will apply: the next seq past what the copy holds.
    apply_log_entry(after, LogEntry{after.applied_seq + 1, 0, 1, "lease_return", payload});
    returns.push_back(std::move(payload));
  }
  // Planned with the requester's own shares already back. With 10 in stock, 4 leased to this till
  // and 3 to another, the planner sees 3 leased instead of 7.
  std::optional<StockAllotment> allotment = plan_stock_allotment(after, terminal_id, product_id, location_id, hint);
  if (!allotment) return versioned(409, "ERR_NO_STOCK_TO_ALLOT");
  Json payload{{"kind", "stock"},
               {"leaseId", grant.lease_id},
               {"quantity", std::isfinite(allotment->quantity) ? Json(allotment->quantity) : Json()},
               {"scope", grant.scope},
               {"terminalId", terminal_id},
               {"ttlMs", grant.ttl_ms}};
  // The branch level starts where the share's plan started, as a first decrement's would.
  if (!after.stock.contains(grant.scope)) payload["available"] = std::isfinite(hint) ? Json(hint) : Json();
  // The returns are proposed first, so the log applies the entries in the order the plan assumed.
  for (const Json& returned : returns) {
    Proposed proposed = propose_entry(node, "lease_return", returned, outbox);
    if (proposed.refused) return *proposed.refused;
  }
  Proposed proposed = propose_entry(node, "lease_grant", payload, outbox);
  if (proposed.refused) return *proposed.refused;
  return proposed;
}

}  // namespace

LanActionAnswer grant_stock_lease(const ApiState& state, const std::string& terminal_id, const Json& body) {
  std::optional<std::string> product_id = text_member(body, "productId");
  if (!product_id) return bare(400, "productId is required");
  std::optional<std::string> location_id = text_member(body, "locationId");
  // A locationId that is not text is treated like a missing one and gives way to the default
  // location.
  if (!location_id) {
    Result<std::string> fallback = default_location_id(state);
    location_id = fallback.ok() ? *fallback : std::string();
  }
  Result<std::optional<double>> hint_read = read_amount(body, "availableHint", "available hint");
  if (!hint_read.ok()) return bare(400, hint_read.error().message);
  const double hint = hint_read->value_or(0.0);
  const std::string lease_id = new_clock_uuid_text();
  const int64_t ttl_ms = stock_lease_ttl_ms(state);
  // The same key function as the stock decrement uses, so leases and sales of one product at one
  // location draw on one branch level.
  const std::string scope = stock_key(*product_id, *location_id);

  // propose_as_leader is not used here because its plan yields a single entry, while a stock grant
  // may need several returns before it.
  ConsensusRuntime& runtime = consensus_runtime(state);
  LanOutbox outbox;
  std::variant<Proposed, LanActionAnswer> outcome = Proposed{};
  {
    auto guard = runtime.node_lock.lock();
    if (auto refused = refuse_unless_leader(guard, runtime)) return *refused;
    outcome = propose_stock_grant(*runtime.node, terminal_id, *product_id, *location_id, hint,
                                  {lease_id, scope, ttl_ms}, outbox);
  }
  // Queued before the outcome is looked at: if a later proposal is refused, the appends for the
  // returns already stored still go out.
  queue_lan_messages(runtime, std::move(outbox));
  if (LanActionAnswer* refused = std::get_if<LanActionAnswer>(&outcome)) return *refused;
  const Proposed& proposed = std::get<Proposed>(outcome);
  auto lease = committed_lease(state, runtime, proposed, lease_id);
  if (LanActionAnswer* refused = std::get_if<LanActionAnswer>(&lease)) return *refused;
  const AllocLease& granted = std::get<AllocLease>(lease);
  // JSON has no infinity or NaN, so a missing or non-finite quantity is answered as null.
  const bool finite = granted.quantity && std::isfinite(*granted.quantity);
  return LanActionAnswer{200, Json{{"kind", "stock"},
                                   {"leaseId", granted.lease_id},
                                   {"locationId", *location_id},
                                   {"productId", *product_id},
                                   {"quantity", finite ? Json(*granted.quantity) : Json()},
                                   {"scope", granted.scope},
                                   {"ttlMs", granted.ttl_ms},
                                   {"v", 1}}};
}

// The decrement is the one action that is not given the caller's id, as it works from the body's
// lines alone.
LanActionAnswer run_lan_action(const ApiState& state, const std::string& caller_terminal_id,
                               const std::string& action, const Json& body) {
  if (action == "request") return grant_receipt_block(state, caller_terminal_id, body);
  if (action == "return") return return_receipt_lease(state, caller_terminal_id, body);
  if (action == "stock_lease") return grant_stock_lease(state, caller_terminal_id, body);
  if (action == "stock_decrement") return decrement_guarded_stock(state, body);
  if (action == "reconcile") return reconcile_lease_spends(state, caller_terminal_id, body);
  return bare(404, "ERR_UNKNOWN_ACTION");
}

LanActionAnswer handle_lan_action(const ApiState& state, const PeerIdentity& caller, const std::string& action,
                                  const Json& body) {
  // The till acted for is the one in the peer identity; the lease handlers here read no terminal
  // id from the body.
  return run_lan_action(state, caller.terminal_id(), action, body);
}

}  // namespace pos
