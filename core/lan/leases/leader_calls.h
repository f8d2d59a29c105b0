#pragma once
// What the stock code of this module asks of the branch leader, through the consensus node that
// lives above it: who leads, and one action asked of the leader. The start-up hands in the
// node's answers (LanConsensusHooks).
#include <cstdint>
#include <string>
#include <variant>

#include "core/base/json.h"
#include "core/lan/transport/lan_routes.h"

namespace pos {

// The leader as this till's node knows it, with the node's term and roster epoch.
struct BranchLeader {
  std::string terminal_id;
  int64_t term = 0;
  int64_t roster_epoch = 0;
};

enum class LeaderUnknown { node_unavailable, node_not_started, no_leader };

using BranchLeaderView = std::variant<BranchLeader, LeaderUnknown>;

// Why an action could not be asked of the leader; `text` carries the cause where there is one.
struct LeaderCallFailure {
  enum class Kind { no_address, no_tls, timed_out, failed };
  Kind kind = Kind::failed;
  std::string text;
};

// The leader's answer (status and body), or why there is none.
using LeaderCallOutcome = std::variant<LanActionAnswer, LeaderCallFailure>;

}  // namespace pos
