#pragma once
// The consensus node's messages on their way to the other tills, and this till's requests to the
// branch leader, over the LAN peer client.
//
// The courier keeps at most one request open per peer: a pass hands over its messages and goes
// on, answers are fed to the node as they arrive, and a message for a peer whose last request is
// still open is dropped as a lost one would be. One slow or silent till thus never holds up the
// heartbeats to the others. An answer counts only when the certificate it came over names the
// till that was asked.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/consensus/consensus_node.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/lan/transport/lan_tls.h"

namespace pos {

class ConsensusCourier {
 public:
  // `limit` bounds each request; the state names the till (its LAN runtime, node and log).
  ConsensusCourier(ApiState state, std::chrono::milliseconds limit);
  ~ConsensusCourier();
  ConsensusCourier(const ConsensusCourier&) = delete;
  ConsensusCourier& operator=(const ConsensusCourier&) = delete;

  // Starts a POST for every vote or append request whose peer has an address and no open
  // request; answers and other kinds are dropped. Nothing runs until run_for.
  void send_consensus_messages(std::vector<OutgoingLanMessage> messages, std::shared_ptr<const LanTlsConfig> tls);
  // Runs the open requests for `duration`, feeding answers as they come.
  void run_for(std::chrono::milliseconds duration);
  size_t open_requests() const { return open_.size(); }

 private:
  struct Work;
  void deliver(std::string to, LanMessage message, boost::asio::ip::tcp::endpoint address,
               std::shared_ptr<const LanTlsConfig> tls);
  void take_answer(const std::string& to, const boost::asio::ip::tcp::endpoint& address, const LanMessage& asked,
                   Result<LanPeerReply> outcome);

  ApiState state_;
  std::chrono::milliseconds limit_;
  std::set<std::string> open_;  // peers with a request in flight; touched on the runtime's thread only
  std::unique_ptr<Work> work_;  // last: its pending requests go before the rest of the courier
};

inline constexpr std::chrono::milliseconds kLeaderCallLimit{5000};
inline constexpr const char* kLeaderTimeoutText = "leader did not answer in time";

struct LeaderAddress {
  std::string terminal_id;
  boost::asio::ip::tcp::endpoint address;
};

// One POST each to the leader, blocking the caller up to `limit`. A leader that does not answer in
// time fails with the code "peer_timeout" (for the reconcile and lease requests with the text
// "leader did not answer in time"); an answer over another till's certificate fails.
Result<LanPeerReply> submit_reconcile_to_leader(const LeaderAddress& leader, std::shared_ptr<const LanTlsConfig> tls,
                                                const Json& body, std::chrono::milliseconds limit = kLeaderCallLimit);
Result<LanPeerReply> request_stock_lease_from_leader(const LeaderAddress& leader,
                                                     std::shared_ptr<const LanTlsConfig> tls, const Json& body,
                                                     std::chrono::milliseconds limit = kLeaderCallLimit);
Result<LanPeerReply> send_stock_decrement_to_leader(const LeaderAddress& leader,
                                                    std::shared_ptr<const LanTlsConfig> tls, const Json& body,
                                                    std::chrono::milliseconds limit = kLeaderCallLimit);
Result<LanPeerReply> send_lease_request_to_leader(const LeaderAddress& leader, std::shared_ptr<const LanTlsConfig> tls,
                                                  const Json& body, std::chrono::milliseconds limit = kLeaderCallLimit);

}  // namespace pos
