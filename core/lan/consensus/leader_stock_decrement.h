#pragma once
// The leader's stock decrement: a till's batch of sold scarce lines taken off the branch's
// replicated stock in one decision, so that two tills cannot both sell the last units.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/lan/consensus/consensus_node.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

using DecrementLine = LanStockLine;

struct DecrementOutcome {
  enum class Status { applied, duplicate };
  Status status = Status::applied;
  std::optional<int64_t> seq;  // the proposed entry; applied lines only
  double remaining = 0;
  bool duplicate = false;
};

struct DecrementError {
  std::string code;  // "ERR_NOT_LEADER", "ERR_INVALID_QTY", "ERR_INSUFFICIENT" or a proposal's error
  std::string product_id;
  double available = 0;
  double requested = 0;
};

using DecrementResult = std::variant<std::vector<DecrementOutcome>, DecrementError>;

// Under the held node lock: checks the whole batch against the projected state, then proposes one
// "stock_decrement" entry per line not already recorded; the appends for the followers go to
// `outbox`. A refused check proposes nothing.
DecrementResult decrement_stock_as_leader(ConsensusNode& node, const std::vector<DecrementLine>& lines,
                                          int64_t created_at, LanOutbox& outbox);

// The largest seq among the outcomes; none when every line was a duplicate.
std::optional<int64_t> highest_entry_seq(const std::vector<DecrementOutcome>& outcomes);

// The "stock_decrement" action on this till: reads the body's lines, decides them as the leader,
// waits for the commit and answers per line.
LanActionAnswer decrement_guarded_stock(const ApiState& state, const Json& body);

}  // namespace pos
