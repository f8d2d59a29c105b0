/*
 * Finds which till leads the branch and carries one stock action to it. The view is copied out of
 * this till's node under the node lock. The call gets the leader's id as an argument and does not
 * hold that lock while it talks to a peer. Failures come back as distinct kinds, so the caller can
 * tell a missing address from a timeout.
 */
#include "core/lan/consensus/branch_leader_calls.h"

#include <optional>
#include <utility>

#include "core/api_runtime/blocking_bridges.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/consensus_transport.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/transport/peer_registry.h"

namespace pos {

BranchLeaderView read_branch_leader(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned()) return LeaderUnknown::node_unavailable;
  if (!runtime.node) return LeaderUnknown::node_not_started;
  if (!runtime.node->leader_id()) return LeaderUnknown::no_leader;
  // A term the store cannot give becomes 0; the leader and roster epoch are still reported.
  Result<int64_t> term = runtime.node->stored_current_term();
  return BranchLeader{*runtime.node->leader_id(), term.ok() ? *term : 0, runtime.node->roster_epoch()};
}

LeaderCallOutcome call_branch_leader(const ApiState& state, const std::string& own_terminal_id,
                                     const std::string& leader, const std::string& action, const Json& body) {
  // Returns before any address or credential is looked up, so a leading till can act without
  // either.
  if (leader == own_terminal_id) return run_lan_action(state, own_terminal_id, action, body);
  std::optional<boost::asio::ip::tcp::endpoint> address =
      resolve_peer_address(lan_runtime(state).peers, leader, now_unix_ms());
  if (!address) return LeaderCallFailure{LeaderCallFailure::Kind::no_address, {}};
  Result<std::shared_ptr<const LanTlsConfig>> tls = load_lan_client_tls(state.data_dir);
  if (!tls.ok()) return LeaderCallFailure{LeaderCallFailure::Kind::no_tls, tls.error().message};
  const LeaderAddress to{leader, *address};
  Result<LanPeerReply> reply = action == "stock_lease" ? request_stock_lease_from_leader(to, *tls, body)
                                                       : send_stock_decrement_to_leader(to, *tls, body);
  if (!reply.ok()) {
    if (reply.error().code == kPeerTimeoutCode) return LeaderCallFailure{LeaderCallFailure::Kind::timed_out, {}};
    // The registry is told which address was refused and why; the caller still gets the failed
    // kind with the same message.
    if (reply.error().code == kPeerOtherTerminalCode) {
      refuse_peer_address(lan_runtime(state).peers, leader, *address, reply.error().message, now_unix_ms());
    }
    return LeaderCallFailure{LeaderCallFailure::Kind::failed, reply.error().message};
  }
  // Whatever status the reply carries is passed on as an answer and is not judged here.
  return LanActionAnswer{static_cast<uint16_t>(reply->reply_status), std::move(reply->reply_body)};
}

}  // namespace pos
