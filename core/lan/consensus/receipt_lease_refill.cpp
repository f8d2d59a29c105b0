/*
 * Obtains the next block of receipt numbers and hands the grant to the local lease store. The
 * refill turns to the leader first when a quorum is live. The leader request has two paths: a
 * direct call of the "request" action when this till leads, and a TLS request to the leader's
 * known address otherwise. Both paths demand status 200 and end in the same store call. An error
 * from the leader path becomes a log line, and the cloud request then decides the result.
 */
#include "core/lan/consensus/receipt_lease_refill.h"

#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/consensus_transport.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/leases/cloud_receipt_leases.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/transport/lan_log.h"
#include "core/onboarding/runtime_config.h"

namespace pos {

Status request_receipt_lease_from_leader(const ApiState& state, std::chrono::milliseconds limit) {
  Result<CloudContext> context = build_cloud_context(state);
  if (!context.ok()) return std::move(context).error();
  std::string leader;
  int64_t roster_epoch = 0;
  int64_t term = 0;
  {
    // One hold of the lock reads leader, roster epoch and term together, so they describe the same
    // moment. The block ends before the TLS load and the network wait, which may last up to
    // `limit` and would keep other users of the node waiting.
    ConsensusRuntime& runtime = consensus_runtime(state);
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned()) return fail("consensus node unavailable");
    if (!runtime.node) return fail("consensus node not started");
    if (!runtime.node->leader_id()) return fail("branch has no leader");
    leader = *runtime.node->leader_id();
    roster_epoch = runtime.node->roster_epoch();
    Result<int64_t> stored = runtime.node->stored_current_term();
    // An unreadable term is sent as 0 instead of ending the request.
    term = stored.ok() ? *stored : 0;
  }
  if (leader == context->register_id) {
    // This till leads: it asks itself, without the network.
    LanActionAnswer answer =
        run_lan_action(state, context->register_id, "request", Json{{"sequenceName", "receipt_number"}});
    if (answer.status != 200) return fail("leader refused the lease request: " + answer.body.dump());
    return store_receipt_lease_grant(state.data_dir, answer.body);
  }
  std::optional<boost::asio::ip::tcp::endpoint> address =
      resolve_peer_address(lan_runtime(state).peers, leader, now_unix_ms());
  if (!address) return fail("leader " + leader + " has no known address");
  Result<std::shared_ptr<const LanTlsConfig>> tls = load_lan_client_tls(state.data_dir);
  if (!tls.ok()) return std::move(tls).error();
  const Json body{{"from", context->register_id},
                  {"rosterEpoch", roster_epoch},
                  {"sequenceName", "receipt_number"},
                  {"term", term},
                  {"v", 1}};
  Result<LanPeerReply> reply = send_lease_request_to_leader(LeaderAddress{leader, *address}, *tls, body, limit);
  if (!reply.ok()) {
    // Only this error code gets the address refused for this leader; other errors do not touch the
    // peer registry here.
    if (reply.error().code == kPeerOtherTerminalCode) {
      refuse_peer_address(lan_runtime(state).peers, leader, *address, reply.error().message, now_unix_ms());
    }
    return fail(reply.error().message);
  }
  if (reply->reply_status != 200) {
    return fail("leader answered " + std::to_string(reply->reply_status) + ": " + reply->reply_body.dump());
  }
  return store_receipt_lease_grant(state.data_dir, reply->reply_body);
}

Status refill_receipt_lease(const ApiState& state) {
  if (lan_has_live_quorum(state)) {
    Status asked = request_receipt_lease_from_leader(state);
    if (asked.ok()) return asked;
    log_lan_info(state.data_dir, "leader refill failed (" + lan_outside_text(asked.error().message) +
                                     ") — falling back to the cloud allocator");
  }
  return request_receipt_lease_from_cloud(state);
}

}  // namespace pos
