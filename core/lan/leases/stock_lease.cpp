/*
 * Keeps the till supplied with stock leases: it finds constrained products without a usable lease,
 * asks the branch leader for each, and writes the grants to lan_leases. A run first passes the
 * setting, quorum and spacing checks, and request_for_rows then takes the chosen products one at a
 * time through request_one, whose 200 answer ends in store_stock_lease. The text
 * "product:location" is the scope under which held leases and their unreported spends are looked
 * up. The StockLeaseGate is the state that calls share, and it carries the last start time and the
 * running flag. Skip reasons travel back as optional strings, where an empty optional means
 * nothing to log.
 */
#include "core/lan/leases/stock_lease.h"

#include <cmath>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/lease_planning.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// Measured from start to start: after a run that started at 100'000, a call at 159'999 returns at
// once and one at 160'000 may run.
constexpr int64_t kRunSpacingMs = 60'000;

// A clock set in the hooks replaces the monotonic one for a whole run, both for the spacing and
// for the time passed to held_stock_lease.
int64_t clock_now(const LanConsensusHooks& hooks) {
  return hooks.stock_lease_clock ? hooks.stock_lease_clock() : static_cast<int64_t>(monotonic_now_ms());
}

// Units sold from one of the till's stock leases of the scope that the leader has not yet taken
// in (neither reconciled nor quarantined). A remainder asked back before they are would hand the
// branch those units twice.
bool unreconciled_spend_on(const std::filesystem::path& store, const std::string& stock_scope) {
  // The join filters on kind and scope but not on the lease's status, so unsynced spends of a
  // lease already marked 'returned' still hold the request back. One row is enough to decide,
  // hence LIMIT 1.
  Result<std::vector<Json>> rows = query_rows_json(
      store,
      "SELECT s.spend_id AS spendId FROM lan_lease_spends s JOIN lan_leases l ON l.lease_id = s.lease_id "
      "WHERE l.kind = 'stock' AND l.scope = ?1 AND s.synced = 0 AND NOT EXISTS (SELECT 1 FROM "
      "lan_spend_quarantine q WHERE q.spend_id = s.spend_id) LIMIT 1",
      {stock_scope});
  // A store that cannot say holds the request back too.
  return !rows.ok() || !rows->empty();
}

std::string leader_unknown_reason(LeaderUnknown unknown) {
  switch (unknown) {
    case LeaderUnknown::node_unavailable: return "consensus node unavailable";
    case LeaderUnknown::node_not_started: return "consensus node not started";
    case LeaderUnknown::no_leader: return "branch has no leader";
  }
  // Reached when no case matched, so that such a value still yields a text.
  return "consensus node unavailable";
}

// The text becomes the skip reason in the log. Only no_address needs the leader's terminal id, and
// no_tls passes its text on without a prefix.
std::string call_failure_reason(const LeaderCallFailure& failure, const std::string& leader) {
  switch (failure.kind) {
    case LeaderCallFailure::Kind::no_address: return "leader " + leader + " has no known address";
    case LeaderCallFailure::Kind::no_tls: return failure.text;
    case LeaderCallFailure::Kind::timed_out: return "stock allotment request timed out";
    case LeaderCallFailure::Kind::failed: return "stock allotment request failed: " + failure.text;
  }
  return failure.text;
}

// One product's request; the reason it was skipped, or none.
std::optional<std::string> request_one(const ApiState& state, const LanConsensusHooks& hooks,
                                       const std::string& product_id, const std::string& location_id,
                                       double quantity) {
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) return context.error().message;
  // Hooks that are not set are reported as a node that has not started, before either is called.
  if (!hooks.branch_leader || !hooks.call_leader) return leader_unknown_reason(LeaderUnknown::node_not_started);
  BranchLeaderView view = hooks.branch_leader(state);
  if (const LeaderUnknown* unknown = std::get_if<LeaderUnknown>(&view)) return leader_unknown_reason(*unknown);
  // Refers into view, so view has to live until the last use of leader below, which is in the
  // failure text.
  const BranchLeader& leader = std::get<BranchLeader>(view);

  // JSON has no NaN or infinity, so a quantity that is not finite goes out as null. The epoch and
  // term come from the same view that named the leader, which keeps the request consistent with
  // its addressee.
  const Json body{{"availableHint", std::isfinite(quantity) ? Json(quantity) : Json()},
                  {"from", context->register_id},
                  {"locationId", location_id},
                  {"productId", product_id},
                  {"rosterEpoch", leader.roster_epoch},
                  {"term", leader.term},
                  {"v", 1}};
  LeaderCallOutcome outcome = hooks.call_leader(state, context->register_id, leader.terminal_id, "stock_lease", body);
  if (const LeaderCallFailure* failure = std::get_if<LeaderCallFailure>(&outcome)) {
    return call_failure_reason(*failure, leader.terminal_id);
  }
  const LanActionAnswer& answer = std::get<LanActionAnswer>(outcome);
  // A failure to store comes back as the skip reason, and a stored grant as none.
  if (answer.status == 200) return store_stock_lease(state.data_dir, answer.body);
  // No stock to allot, no longer the leader, a proposal that failed: the next round asks again.
  if (answer.status == 409) return std::nullopt;
  return "leader refused the stock allotment: " + answer.body.dump();
}

// One run over the products. A missing location or a failed query ends it without a log line,
// while a failure for one product is logged and the loop goes on. Each request looks up the leader
// afresh, so a change of leader during the run is picked up at the next product.
void request_for_rows(const ApiState& state, const LanConsensusHooks& hooks, int64_t now) {
  const int64_t threshold = parse_constrained_threshold(read_tenant_setting(state, "lan.constrainedThreshold"));
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return;
  // With a threshold of 5, an ordinary tracked product qualifies at quantity 5 but not at 6, and
  // one flagged track_constrained qualifies at 500. The inner join leaves out products with no
  // inventory row at this location. The threshold is passed as text, and SQLite sorts every number
  // below text, so without the CAST the quantity test would not filter.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT p.id AS productId, COALESCE(il.quantity, 0) AS quantity FROM products p JOIN inventory_levels il "
      "ON il.product_id = p.id AND il.location_id = ?1 WHERE p.is_active = 1 AND COALESCE(p.track_inventory, 1) "
      "!= 0 AND (COALESCE(p.track_constrained, 0) != 0 OR COALESCE(il.quantity, 0) <= CAST(?2 AS INTEGER)) "
      "LIMIT 200",
      {*location, std::to_string(threshold)});
  if (!rows.ok()) return;
  for (const Json& row : *rows) {
    if (!row.is_object()) continue;
    auto id = row.find("productId");
    if (id == row.end() || !id->is_string()) continue;
    const std::string product_id = id->get<std::string>();
    const std::string scope = product_id + ":" + *location;
    std::optional<HeldStockLease> held = held_stock_lease(state.data_dir, scope, now);
    // A lease used down to 0 counts as none, so a new one is asked for.
    if (held && held->remaining > 0) continue;
    // A used-up lease may still have spends on their way to the leader; the product then waits for
    // a later run.
    if (unreconciled_spend_on(state.data_dir, scope)) continue;
    if (std::optional<std::string> reason = request_one(state, hooks, product_id, *location, json_field_f64(row, "quantity").value_or(0))) {
      log_lan_info(state.data_dir,
                   "stock allotment for " + lan_outside_text(product_id) + " skipped: " + lan_outside_text(*reason));
    }
  }
}

}  // namespace

// The function-local static is built once, on first use, even with concurrent callers. Calls that
// leave out the gate argument all share it.
StockLeaseGate& process_stock_lease_gate() {
  static StockLeaseGate gate;
  return gate;
}

// The setting and quorum checks come before the gate is touched, so a call turned away there does
// not use up the 60 s and a run can start as soon as a quorum is back.
void request_stock_lease(const ApiState& state, const LanConsensusHooks& hooks, StockLeaseGate& gate) {
  if (read_tenant_setting(state, "lan.enabled") != std::optional<std::string>("true")) return;
  if (!hooks.lan_has_live_quorum || !hooks.lan_has_live_quorum(state)) return;
  const int64_t now = clock_now(hooks);
  const int64_t last = gate.last_run_ms.load();
  if (last != 0 && now - last < kRunSpacingMs) return;
  // exchange returns the former value: of two callers arriving together, one reads false and goes
  // on, the other reads true and leaves.
  if (gate.running.exchange(true)) return;
  // Stored before the work: the next run starts no earlier than 60 s after this one started.
  gate.last_run_ms.store(now);
  // A run that ends early, for example without a default location, still counts for the spacing.
  request_for_rows(state, hooks, now);
  gate.running.store(false);
}

// Here `scope` is the path of the store, while the lease's scope is the grant's own "scope"
// member. Id, scope and quantity are checked before the first write, so a malformed grant leaves
// the present lease active. Earlier leases are retired before the insert because the UPDATE
// matches by scope alone and would otherwise retire the new row as well.
std::optional<std::string> store_stock_lease(const std::filesystem::path& scope, const Json& grant) {
  // Gives null for a grant that is not an object too, so such a grant is reported as missing its
  // leaseId.
  auto member = [&](const char* name) -> const Json* {
    if (!grant.is_object()) return nullptr;
    auto found = grant.find(name);
    return found == grant.end() ? nullptr : &*found;
  };
  const Json* lease_id = member("leaseId");
  if (!lease_id || !lease_id->is_string()) return std::string("grant is missing leaseId");
  const Json* stock_scope = member("scope");
  if (!stock_scope || !stock_scope->is_string()) return std::string("grant is missing scope");
  const Json* quantity = member("quantity");
  if (!quantity || !quantity->is_number()) return std::string("grant is missing quantity");
  // The leader's number goes through the shared reader, which refuses one out of range.
  Result<std::optional<double>> granted = read_amount(grant, "quantity", "quantity");
  if (!granted.ok() || !granted->has_value()) return std::string("grant has an invalid quantity");
  // A ttlMs that is absent, not an integer or too large leaves 0 here, and the grant is stored all
  // the same. The unsigned check is needed because 2^63 and above would not fit the signed type.
  int64_t ttl_ms = 0;
  if (const Json* ttl = member("ttlMs"); ttl && ttl->is_number_integer()) {
    const bool too_big = ttl->is_number_unsigned() &&
                         ttl->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!too_big) ttl_ms = ttl->get<int64_t>();
  }

  (void)execute_sql(scope,
                    "UPDATE lan_leases SET status = 'returned' WHERE kind = 'stock' AND scope = ?1 AND status = "
                    "'active'",
                    {stock_scope->get<std::string>()});
  // Spends point at the lease row, so a grant met again updates it in place.
  Result<int64_t> stored = execute_sql(
      scope,
      "INSERT INTO lan_leases (lease_id, kind, scope, range_start, range_end, next_unused, quantity, issued_term,\n"
      "  issued_at_mono, ttl_ms, status, branch_prefix)\n"
      "VALUES (?1, 'stock', ?2, NULL, NULL, NULL, ?3, 0, ?4, ?5, 'active', '')\n"
      "ON CONFLICT(lease_id) DO UPDATE SET kind = excluded.kind, scope = excluded.scope, range_start = NULL,\n"
      "  range_end = NULL, next_unused = NULL, quantity = excluded.quantity, issued_term = 0,\n"
      "  issued_at_mono = excluded.issued_at_mono, ttl_ms = excluded.ttl_ms, status = 'active', branch_prefix = ''",
      {lease_id->get<std::string>(), stock_scope->get<std::string>(), display_number(**granted),
       std::to_string(monotonic_now_ms()), std::to_string(ttl_ms)});
  if (!stored.ok()) return "failed to store stock allotment: " + stored.error().message;
  return std::nullopt;
}

}  // namespace pos
