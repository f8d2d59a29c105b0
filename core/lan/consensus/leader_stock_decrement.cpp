/*
 * Decides a batch of stock sales against the branch's replicated levels and writes each accepted
 * line to the log as an entry of its own. decrement_guarded_stock reads the lines, has
 * decrement_stock_as_leader check and propose them under the node lock, then queues the messages
 * and waits for the commit with the lock released. A line's change_id ties a repeat to the sale
 * already recorded, so that it is answered as a duplicate and not taken off again.
 */
#include "core/lan/consensus/leader_stock_decrement.h"

#include <cmath>
#include <map>
#include <utility>

#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/leases/alloc_state.h"
#include "core/lan/leases/leader_actions.h"

namespace pos {
namespace {

// A line without a change id is never seen as recorded, so it is taken off again every time it is
// sent.
bool recorded(const AllocState& state, const DecrementLine& line) {
  return !line.change_id.empty() && state.stock_spends.contains(line.change_id);
}

// What the branch may still sell of the line's key: the replicated level, or the asking till's
// hint where the branch holds none yet, less what the active stock leases hold of it.
double available_in(const AllocState& state, const DecrementLine& line) {
  auto level = state.stock.find(stock_key(line.product_id, line.location_id));
  // A level of 12 with 5 leased leaves 7; with no level yet, a hint of 8 and 2 leased leave 6. The
  // result can fall below zero, and then every positive quantity is refused.
  const double base = level != state.stock.end() ? level->second : line.available_hint;
  return base - leased_stock_quantity(state, line.product_id, line.location_id);
}

Json line_payload(const AllocState& state, const DecrementLine& line) {
  Json payload{{"changeId", line.change_id},
               {"locationId", line.location_id},
               {"productId", line.product_id},
               {"qty", line.qty}};
  // Only a key without a level carries the hint into its entry, as the starting level; once a
  // level exists, the till's hint no longer counts.
  if (!state.stock.contains(stock_key(line.product_id, line.location_id))) {
    payload["available"] = std::isfinite(line.available_hint) ? Json(line.available_hint) : Json();
  }
  return payload;
}

DecrementError refusal(std::string code, const DecrementLine& line, double available = 0) {
  return DecrementError{std::move(code), line.product_id, available, line.qty};
}

}  // namespace

DecrementResult decrement_stock_as_leader(ConsensusNode& node, const std::vector<DecrementLine>& lines,
                                          int64_t created_at, LanOutbox& outbox) {
  // Must come first, since the refusal below reads lines.front().
  if (lines.empty()) return std::vector<DecrementOutcome>{};
  if (node.role() != NodeRole::leader) return refusal("ERR_NOT_LEADER", lines.front());

  // The check pass decides the whole batch before anything is proposed; several lines of one key
  // draw on one running remainder.
  {
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return refusal(projected.error().message, lines.front());
    std::map<std::string, double> remaining;
    for (const DecrementLine& line : lines) {
      // The finite test is needed beside the comparison: NaN compares false with everything and
      // would pass both this bound and the one against the remainder.
      if (!std::isfinite(line.qty) || line.qty <= 0) return refusal("ERR_INVALID_QTY", line);
      // Recorded lines draw nothing from the remainder, because the projected level already lacks
      // their quantity.
      if (recorded(*projected, line)) continue;
      const std::string key = stock_key(line.product_id, line.location_id);
      auto [left, fresh] = remaining.try_emplace(key, 0.0);
      // Computed at a key's first line only. With 5 available and two lines of 3, the first leaves
      // 2 and the second is refused with 2 as its available amount.
      if (fresh) left->second = available_in(*projected, line);
      if (line.qty > left->second) return refusal("ERR_INSUFFICIENT", line, left->second);
      left->second -= line.qty;
    }
  }

  std::vector<DecrementOutcome> outcomes;
  for (const DecrementLine& line : lines) {
    if (node.role() != NodeRole::leader) return refusal("ERR_NOT_LEADER", line);
    // Each line sees the entries proposed for the lines before it.
    Result<AllocState> projected = node.projected_state();
    if (!projected.ok()) return refusal(projected.error().message, line);
    // Also catches a change id that occurs twice in one batch: the check pass counts both lines,
    // and here the second finds the first one's entry.
    if (recorded(*projected, line)) {
      auto level = projected->stock.find(stock_key(line.product_id, line.location_id));
      outcomes.push_back({DecrementOutcome::Status::duplicate, std::nullopt,
                          level != projected->stock.end() ? level->second : 0.0, true});
      continue;
    }
    const double available = available_in(*projected, line);
    if (line.qty > available) return refusal("ERR_INSUFFICIENT", line);
    Result<int64_t> seq = node.propose("stock_decrement", line_payload(*projected, line), created_at, outbox);
    if (!seq.ok()) return refusal(seq.error().message, line);
    outcomes.push_back({DecrementOutcome::Status::applied, *seq, available - line.qty, false});
  }
  return outcomes;
}

std::optional<int64_t> highest_entry_seq(const std::vector<DecrementOutcome>& outcomes) {
  std::optional<int64_t> highest;
  for (const DecrementOutcome& outcome : outcomes)
    if (outcome.seq && (!highest || *outcome.seq > *highest)) highest = outcome.seq;
  // The log commits in order, so waiting for the highest seq covers the lower ones.
  return highest;
}

LanActionAnswer decrement_guarded_stock(const ApiState& state, const Json& body) {
  auto listed = body.is_object() ? body.find("lines") : body.end();
  // The object test stands first so that `listed` is dereferenced only when it points at a member.
  if (!body.is_object() || listed == body.end() || !listed->is_array()) {
    return LanActionAnswer{400, lan_bare_error("lines is required")};
  }
  std::vector<DecrementLine> lines;
  for (const Json& element : *listed) {
    std::optional<DecrementLine> line = read_lan_stock_line(element);
    // One unreadable line refuses the whole batch, before the lock is taken or anything is
    // proposed.
    if (!line) return LanActionAnswer{400, lan_bare_error("ERR_MALFORMED")};
    lines.push_back(std::move(*line));
  }

  ConsensusRuntime& runtime = consensus_runtime(state);
  LanOutbox outbox;
  DecrementResult result;
  int64_t term = 0;
  {
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node) return LanActionAnswer{503, lan_bare_error("ERR_NOT_READY")};
    if (runtime.node->role() != NodeRole::leader) return lan_not_leader_reply(runtime.node->leader_id());
    result = decrement_stock_as_leader(*runtime.node, lines, node_now_ms(), outbox);
    Result<int64_t> stored = runtime.node->stored_current_term();
    term = stored.ok() ? *stored : 0;
  }
  // Done for a refusal too: one that comes in the proposing pass leaves the entries of earlier
  // lines stored, and their appends still have to go out.
  queue_lan_messages(runtime, std::move(outbox));

  if (const DecrementError* refused = std::get_if<DecrementError>(&result)) {
    return LanActionAnswer{static_cast<uint16_t>(refused->code == "ERR_INSUFFICIENT" ? 409 : 503),
                           Json{{"available", finite_or_null(refused->available)},
                                {"error", refused->code},
                                {"productId", refused->product_id},
                                {"requested", finite_or_null(refused->requested)},
                                {"v", 1}}};
  }
  const std::vector<DecrementOutcome>& outcomes = std::get<std::vector<DecrementOutcome>>(result);
  if (std::optional<int64_t> last = highest_entry_seq(outcomes)) {
    // After a timeout the entries remain in this till's log and may still commit. A retry with the
    // same change ids finds them recorded and does not take the stock twice.
    if (!wait_for_commit(state, *last, term, runtime.commit_window)) {
      return LanActionAnswer{504, Json{{"error", "ERR_NOT_COMMITTED"}, {"v", 1}}};
    }
  }
  Json committed = Json::array();
  for (const DecrementOutcome& outcome : outcomes) {
    // Answers carry no product or change id; they follow the order of the request's lines, and the
    // till matches them by position.
    committed.push_back(Json{{"duplicate", outcome.duplicate}, {"remaining", finite_or_null(outcome.remaining)}});
  }
  return LanActionAnswer{200, Json{{"committed", std::move(committed)}, {"v", 1}}};
}

}  // namespace pos
