/*
 * Decides whether a sale may take its scarce products and books what it takes. The sale is first
 * reduced to its constrained lines, one per product. With a live quorum these are spent from the
 * till's own leases if those cover every line, and otherwise go to the leader in one request;
 * without a quorum only the leases count, and uncovered lines refuse the sale or are flagged. Both
 * lease paths hold one mutex from reading the leases to writing the spends, while the leader call
 * runs without it. An empty result lets the sale go on.
 */
#include "core/lan/leases/sale_stock_guard.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <variant>

#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/lan/leases/lease_planning.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// A lease's check and its spend are one step against every other sale of this till: two sales
// cannot both take a lease's last units.
std::mutex& lease_spend_mutex() {
  // Built on first use, which C++ makes thread-safe. Both lease paths share it, so a sale under
  // quorum and one without also exclude each other.
  static std::mutex mutex;
  return mutex;
}

// The defaults agree with the query's fallbacks: tracked, not constrained, level 0.
struct ProductStock {
  std::string name;
  bool track_constrained = false;
  bool track_inventory = true;
  double level = 0;
};

// The LEFT JOIN keeps a product that has no inventory row at this location, and its level then
// reads as 0. None when the query fails or the product is unknown, and constrained_sale_lines then
// leaves the line unguarded.
std::optional<ProductStock> read_product_stock(const ApiState& state, const std::string& product_id,
                                               const std::string& location_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT p.name AS name, COALESCE(p.track_constrained, 0) AS trackConstrained, COALESCE(p.track_inventory, 1) "
      "AS trackInventory, COALESCE(il.quantity, 0) AS quantity FROM products p LEFT JOIN inventory_levels il ON "
      "il.product_id = p.id AND il.location_id = ?2 WHERE p.id = ?1 LIMIT 1",
      {product_id, location_id});
  if (!rows.ok() || rows->empty() || !rows->front().is_object()) return std::nullopt;
  const Json& row = rows->front();
  ProductStock stock;
  if (auto name = row.find("name"); name != row.end() && name->is_string()) stock.name = name->get<std::string>();
  std::optional<double> constrained = json_field_f64(row, "trackConstrained");
  stock.track_constrained = constrained && *constrained != 0;
  std::optional<double> tracked = json_field_f64(row, "trackInventory");
  // Only a readable 0 turns tracking off. A value that is not a number leaves the product tracked,
  // so the threshold still applies to it.
  stock.track_inventory = !(tracked && *tracked == 0);
  stock.level = json_field_f64(row, "quantity").value_or(0);
  return stock;
}

// The product's own flag wins whatever its level. Otherwise the level must be at or under a
// positive threshold: with 5, a tracked product at 5 is constrained and one at 6 is not; with 0,
// no level constrains.
bool is_constrained(const ProductStock& stock, int64_t threshold) {
  if (stock.track_constrained) return true;
  return threshold > 0 && stock.track_inventory && stock.level <= static_cast<double>(threshold);
}

std::string name_of(const std::vector<StockGuardLine>& lines, const std::string& product_id) {
  for (const StockGuardLine& line : lines)
    if (line.product_id == product_id) return line.product_name;
  return {};
}

// `line` points into the caller's vector, which must stay alive and unchanged while the cover is
// in use. `covered` is true only when `held` has a value.
struct LeaseCover {
  const StockGuardLine* line = nullptr;
  std::optional<HeldStockLease> held;
  bool covered = false;
};

// Only reads, so the caller must hold lease_spend_mutex from here until its spends are written.
// Each line is compared with the whole remainder of its lease, which works because there is one
// line per product: two separate lines of 3 against a remainder of 4 would both pass.
std::vector<LeaseCover> lease_covers(const ApiState& state, const std::vector<StockGuardLine>& lines, int64_t now) {
  std::vector<LeaseCover> covers;
  for (const StockGuardLine& line : lines) {
    LeaseCover cover{&line, held_stock_lease(state.data_dir, line.product_id + ":" + line.location_id, now), false};
    cover.covered = cover.held && cover.held->remaining >= line.quantity;
    covers.push_back(std::move(cover));
  }
  return covers;
}

// Needs `held` to have a value. The change id serves as the spend id, so the same order and
// product are not recorded twice. The full quantity is written even if the lease holds less: 5
// sold against 2 left records 5. The spend time is wall-clock time, unlike the monotonic time that
// selects the lease.
void spend(const ApiState& state, const LeaseCover& cover) {
  record_stock_lease_spend(state.data_dir, cover.held->lease_id, cover.line->change_id, cover.line->quantity,
                           now_unix_ms());
}

void flag_oversell(const ApiState& state, const LeaseCover& cover, const std::string& order_id) {
  const StockGuardLine& line = *cover.line;
  // A remainder can be below 0, so it is clamped before the subtraction. Selling 5 with 2 left
  // gives a shortfall of 3; with no lease, or with -1 left, the shortfall is the full 5.
  const double allotment_remaining = cover.held ? std::max(cover.held->remaining, 0.0) : 0.0;
  const double shortfall = std::max(line.quantity - allotment_remaining, 0.0);
  Result<CloudContext> context = build_cloud_context(state);
  // Without a cloud context the flag is still stored, with an empty terminal id.
  const std::string terminal_id = context.ok() ? context->register_id : std::string();
  // A second flag for the same order and product is dropped by the unique index.
  (void)execute_sql(state.data_dir,
                    "INSERT OR IGNORE INTO lan_flagged_oversell (flag_id, order_id, product_id, location_id,\n"
                    "  product_name, quantity, allotment_remaining, shortfall, lease_id, terminal_id, reason,\n"
                    "  created_at, synced)\n"
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'stock_allotment_exhausted', ?11, 0)",
                    {new_clock_uuid_text(), order_id, line.product_id, line.location_id, line.product_name,
                     display_number(line.quantity), display_number(allotment_remaining), display_number(shortfall),
                     cover.held ? cover.held->lease_id : std::string(), terminal_id, std::to_string(now_unix_ms())});
  invalidate_document_scope(state.data_dir, "catalog");
}

// Without a quorum: every line is checked before anything is written, so a refused sale leaves no
// spend; a sale that goes through spends what its leases hold and flags what they do not cover.
std::optional<StockGuardFailure> sell_from_leases(const ApiState& state, const std::vector<StockGuardLine>& lines,
                                                  const std::string& order_id) {
  // Only the exact text "block" refuses a sale; an unset setting or another text lets it through
  // with flags.
  const bool blocks = read_tenant_setting(state, "lan.policy.stockExhausted") == std::optional<std::string>("block");
  std::lock_guard<std::mutex> hold(lease_spend_mutex());
  const std::vector<LeaseCover> covers = lease_covers(state, lines, static_cast<int64_t>(monotonic_now_ms()));
  if (blocks) {
    for (const LeaseCover& cover : covers) {
      if (cover.covered) continue;
      const double left = cover.held ? std::max(cover.held->remaining, 0.0) : 0.0;
      // The first uncovered line ends the check, so the failure names one product even if several
      // fall short. Returning here is still free of side effects, because no spend has been
      // written.
      return StockGuardFailure{"ERR_INSUFFICIENT", cover.line->product_id, cover.line->product_name, left,
                               cover.line->quantity};
    }
  }
  // Under "block" every cover that gets here is covered, so nothing is flagged. Otherwise a lease
  // that is too small is both spent and flagged, and a line with no lease is only flagged. The
  // covers keep the remainders read before these spends, which is what the flag reports.
  for (const LeaseCover& cover : covers) {
    if (cover.held) spend(state, cover);
    if (!cover.covered) flag_oversell(state, cover, order_id);
  }
  return std::nullopt;
}

// With a quorum: a sale that this till's own stock leases cover is spent from them, since the
// leader's pool no longer holds those units. False when any line is not covered.
bool sell_from_own_shares(const ApiState& state, const std::vector<StockGuardLine>& lines) {
  // All or nothing: one uncovered line leaves every lease untouched, and the whole sale, covered
  // lines included, then goes to the leader. Spending some lines here first would take their units
  // twice. The lock ends with this function, so other sales do not wait on the leader call.
  std::lock_guard<std::mutex> hold(lease_spend_mutex());
  const std::vector<LeaseCover> covers = lease_covers(state, lines, static_cast<int64_t>(monotonic_now_ms()));
  if (!std::all_of(covers.begin(), covers.end(), [](const LeaseCover& cover) { return cover.covered; })) return false;
  for (const LeaseCover& cover : covers) spend(state, cover);
  return true;
}

// Sends all lines in one request and does not fall back on the leases: a missing hook, an unknown
// leader or a failed call each come back as a failure about the first line. The change ids depend
// only on order and product, so asking again for the same order repeats the same ids.
std::optional<StockGuardFailure> ask_leader(const ApiState& state, const LanConsensusHooks& hooks,
                                            const std::vector<StockGuardLine>& lines) {
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok() || !hooks.branch_leader || !hooks.call_leader) return stock_guard_failure(lines, "ERR_NOT_READY");
  BranchLeaderView view = hooks.branch_leader(state);
  if (const LeaderUnknown* unknown = std::get_if<LeaderUnknown>(&view)) {
    return stock_guard_failure(lines, *unknown == LeaderUnknown::no_leader ? "ERR_NOT_LEADER" : "ERR_NOT_READY");
  }
  const BranchLeader& leader = std::get<BranchLeader>(view);
  Json request_lines = Json::array();
  for (const StockGuardLine& line : lines) {
    request_lines.push_back(Json{{"availableHint", finite_or_null(line.stock_level)},
                                 {"changeId", line.change_id},
                                 {"locationId", line.location_id},
                                 {"productId", line.product_id},
                                 {"qty", finite_or_null(line.quantity)}});
  }
  // The epoch and term come from the same view that named the leader, so the request states the
  // leadership the till acted on.
  const Json body{{"from", context->register_id},
                  {"lines", std::move(request_lines)},
                  {"rosterEpoch", leader.roster_epoch},
                  {"term", leader.term},
                  {"v", 1}};
  LeaderCallOutcome outcome = hooks.call_leader(state, context->register_id, leader.terminal_id, "stock_decrement", body);
  if (const LeaderCallFailure* failure = std::get_if<LeaderCallFailure>(&outcome)) {
    // Each listed kind returns, so the std::get after the switch runs only when the outcome holds
    // an answer.
    switch (failure->kind) {
      case LeaderCallFailure::Kind::no_address: return stock_guard_failure(lines, "ERR_NO_LEADER_ADDRESS");
      case LeaderCallFailure::Kind::no_tls: return stock_guard_failure(lines, "ERR_NOT_READY");
      case LeaderCallFailure::Kind::timed_out:
      case LeaderCallFailure::Kind::failed: return stock_guard_failure(lines, "ERR_LEADER_UNREACHABLE");
    }
  }
  const LanActionAnswer& answer = std::get<LanActionAnswer>(outcome);
  return read_stock_decrement_answer(answer.status, answer.body, lines);
}

}  // namespace

// Lines without a product id or a readable positive quantity are skipped, as are products that are
// unknown or not constrained. The result is empty when there is no default location.
std::vector<StockGuardLine> constrained_sale_lines(const ApiState& state, const std::vector<Json>& lines,
                                                   const std::string& order_id) {
  std::vector<StockGuardLine> picked;
  const int64_t threshold = parse_constrained_threshold(read_tenant_setting(state, "lan.constrainedThreshold"));
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return picked;
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id) continue;
    Result<std::optional<double>> quantity = read_amount(line, "quantity", "quantity");
    // Written as a negated comparison so that NaN is dropped too; `<= 0` would let it through.
    if (!quantity.ok() || !*quantity || !(**quantity > 0)) continue;
    // One guard line per product: the change id names the product of the order, so a second line
    // of it would be a duplicate to the leader and an ignored spend on the lease.
    auto same = std::find_if(picked.begin(), picked.end(),
                             [&](const StockGuardLine& seen) { return seen.product_id == *product_id; });
    // Lines of 2 and 3 of one product become a single line of 5, which is then checked as a whole.
    // A product already picked is not read from the store again.
    if (same != picked.end()) {
      same->quantity += **quantity;
      continue;
    }
    std::optional<ProductStock> stock = read_product_stock(state, *product_id, *location);
    if (!stock || !is_constrained(*stock, threshold)) continue;
    // Order "o1" and product "p1" give the change id "o1:p1", which is the leader's changeId on
    // one path and the lease's spend id on the other.
    picked.push_back(StockGuardLine{*product_id, *location, order_id + ":" + *product_id, **quantity, stock->level,
                                    stock->name});
  }
  return picked;
}

std::optional<StockGuardFailure> lan_guard_sale_stock(const ApiState& state,
                                                      const std::vector<Json>& lines,
                                                      const std::string& order_id) {
  // The exact text counts: "TRUE" or " true" leave the till outside the cluster.
  if (read_tenant_setting(state, "lan.enabled") != "true") return std::nullopt;
  if (lines.empty()) return std::nullopt;
  const std::vector<StockGuardLine> constrained = constrained_sale_lines(state, lines, order_id);
  if (constrained.empty()) return std::nullopt;
  const LanConsensusHooks& hooks = lan_consensus_hooks(state);
  // An unset hook counts as no quorum and sends the sale to the leases.
  if (hooks.lan_has_live_quorum && hooks.lan_has_live_quorum(state)) {
    if (sell_from_own_shares(state, constrained)) return std::nullopt;
    return ask_leader(state, hooks, constrained);
  }
  return sell_from_leases(state, constrained, order_id);
}

// Accepts a body of any shape, replacing each missing or wrongly typed member. A 409 with error
// "ERR_INSUFFICIENT", productId "p1" and available 1, for a line of 3, gives available 1 and
// requested 3; a body that is not an object gives "ERR_STOCK_GUARD" about the first line.
std::optional<StockGuardFailure> read_stock_decrement_answer(int status, const Json& answer,
                                                             const std::vector<StockGuardLine>& lines) {
  if (status == 200) return std::nullopt;
  // The pointer leads into `answer` and is null both for a missing member and for a body that is
  // not an object.
  auto member = [&](const char* name) -> const Json* {
    if (!answer.is_object()) return nullptr;
    auto found = answer.find(name);
    return found == answer.end() ? nullptr : &*found;
  };
  StockGuardFailure failure;
  const Json* code = member("error");
  failure.code = code && code->is_string() ? code->get<std::string>() : "ERR_STOCK_GUARD";
  const Json* product = member("productId");
  if (product && product->is_string()) failure.product_id = product->get<std::string>();
  else if (!lines.empty()) failure.product_id = lines.front().product_id;
  failure.product_name = name_of(lines, failure.product_id);
  const Json* available = member("available");
  failure.available = available && available->is_number() ? available->get<double>() : 0;
  const Json* requested = member("requested");
  if (requested && requested->is_number()) {
    failure.requested = requested->get<double>();
  } else {
    // The quantity comes from the line of the product the failure names, which need not be the
    // first. If the leader named a product outside the sale, `requested` keeps its default and the
    // name stays empty.
    for (const StockGuardLine& line : lines) {
      if (line.product_id != failure.product_id) continue;
      failure.requested = line.quantity;
      break;
    }
  }
  return failure;
}

// With no lines only the code is set, so the product fields keep their defaults.
StockGuardFailure stock_guard_failure(const std::vector<StockGuardLine>& lines, const std::string& code) {
  StockGuardFailure failure;
  failure.code = code;
  if (!lines.empty()) {
    failure.product_id = lines.front().product_id;
    failure.product_name = lines.front().product_name;
    failure.requested = lines.front().quantity;
  }
  return failure;
}

}  // namespace pos
