/*
 * Carries the node's vote and append requests to the other tills and feeds their answers back to
 * it, and makes the direct calls to the leader. `send_consensus_messages` starts one coroutine per
 * reachable peer, but these advance only while `run_for` drives the I/O context. An answer passes
 * through `take_answer` into the node under its lock, and whatever the node produces goes to the
 * outbox for the next pass. `open_` holds the peers with a request under way and has no lock, so
 * sending and `run_for` belong on the same thread. The leader calls bypass the courier and return
 * their reply directly.
 */
#include "core/lan/consensus/consensus_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <exception>

#include "core/api_runtime/blocking_bridges.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/transport/lan_log.h"
#include "core/lan/transport/lan_runtime.h"

// GCC's inliner pairs Asio's coroutine frame allocation (aligned_new) with the frame's sized
// operator delete and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace pos {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A reply without a peer identity counts as coming from the wrong till.
bool answered_by(const LanPeerReply& reply, const std::string& terminal_id) {
  return reply.peer && reply.peer->terminal_id() == terminal_id;
}

}  // namespace

struct ConsensusCourier::Work {
  // The hint 1 tells Asio that a single thread runs this context.
  asio::io_context io{1};
  // Keeps the context from running out of work. Without it `run_for` would return at once when no
  // request is open, and the node thread would loop without its pause. Declared after `io` so that
  // it is destroyed first.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
};

ConsensusCourier::ConsensusCourier(ApiState state, std::chrono::milliseconds limit)
    : state_(std::move(state)), limit_(limit), work_(std::make_unique<Work>()) {}

// Defined here because `Work` is an incomplete type in the header, and its `unique_ptr` needs the
// full type to delete it.
ConsensusCourier::~ConsensusCourier() = default;

void ConsensusCourier::send_consensus_messages(std::vector<OutgoingLanMessage> messages,
                                               std::shared_ptr<const LanTlsConfig> tls) {
  const int64_t wall_now = now_unix_ms();
  const PeerRegistry& peers = lan_runtime(state_).peers;
  for (OutgoingLanMessage& outgoing : messages) {
    const bool request = std::holds_alternative<VoteRequest>(outgoing.message) ||
                         std::holds_alternative<AppendRequest>(outgoing.message);
    // A message for a busy peer is dropped, not queued. With passes 100 ms apart and a limit of
    // 2000 ms, a silent till could otherwise gather some twenty open requests.
    if (!request || open_.contains(outgoing.to)) continue;
    std::optional<tcp::endpoint> address = resolve_peer_address(peers, outgoing.to, wall_now);
    // A peer without a known address is not marked open, so a later pass can try it again.
    if (!address) continue;
    // Must come before `deliver`, which takes `outgoing.to` by move.
    open_.insert(outgoing.to);
    deliver(std::move(outgoing.to), std::move(outgoing.message), *address, tls);
  }
}

void ConsensusCourier::deliver(std::string to, LanMessage message, tcp::endpoint address,
                               std::shared_ptr<const LanTlsConfig> tls) {
  // Anything that is not a vote is taken as an append, and `std::get` would throw on another kind.
  // The filter in `send_consensus_messages` guarantees one of the two.
  const bool vote = std::holds_alternative<VoteRequest>(message);
  std::string path = vote ? "/lan/v1/vote" : "/lan/v1/append";
  Json body = vote ? serialize_vote_request(std::get<VoteRequest>(message))
                   : serialize_append_request(std::get<AppendRequest>(message));
  // Captures by value, because it runs after `deliver` has returned.
  auto send = [tls, to](const tcp::endpoint& peer, const std::string& method, const std::string& sent_path,
                        std::optional<Json> sent_body) {
    return send_lan_peer_request(peer, to, tls, method, sent_path, std::move(sent_body));
  };
  // The original message travels along with its serialized body, since `take_answer` needs the
  // kind of question to choose the parser. `this` stays valid because the context running the
  // coroutine belongs to the courier.
  auto exchange = [this, to, message = std::move(message), address, path = std::move(path), body = std::move(body),
                   send]() mutable -> asio::awaitable<void> {
    auto done = co_await post_to_peer_with_timeout(address, "POST", std::move(path), std::optional<Json>(std::move(body)),
                                                   send, limit_);
    // Reached on an answer, a failure or a timeout alike, and done before the answer is handled,
    // so the peer is free for the next pass whatever the outcome.
    open_.erase(to);
    take_answer(to, address, message, std::move(done.outcome));
  };
  // A request that failed inside frees its peer for the next pass all the same.
  asio::co_spawn(work_->io, std::move(exchange), [this, to](std::exception_ptr failure) {
    // The exception ends here instead of leaving `run_for` and stopping the node thread. Erasing a
    // peer that is already gone does nothing.
    if (failure) open_.erase(to);
  });
}

void ConsensusCourier::take_answer(const std::string& to, const tcp::endpoint& address, const LanMessage& asked,
                                   Result<LanPeerReply> outcome) {
  // A failed call or one past its limit is lost like a dropped packet; the next heartbeat or
  // election asks again. An address where another till answers is not asked again.
  if (!outcome.ok()) {
    if (outcome.error().code == kPeerOtherTerminalCode) {
      refuse_peer_address(lan_runtime(state_).peers, to, address, outcome.error().message, now_unix_ms());
    }
    return;
  }
  const LanPeerReply& reply = outcome.value();
  if (reply.reply_status != 200) {
    // The `replace` handler substitutes invalid UTF-8 in the body, where the default would throw
    // while the log line is being built.
    log_lan_info(state_.data_dir, "peer " + lan_outside_text(to) + " refused a consensus message: " +
                                      std::to_string(reply.reply_status) + " " +
                                      lan_outside_text(reply.reply_body.dump(-1, ' ', false, Json::error_handler_t::replace)));
    return;
  }
  // The node books the answer under `to`, so a reply from another till would count as the wrong
  // voter's.
  if (!answered_by(reply, to)) return;
  std::optional<LanMessage> answer;
  if (std::holds_alternative<VoteRequest>(asked)) {
    Result<VoteResponse> read = deserialize_vote_response(reply.reply_body);
    if (read.ok()) answer = LanMessage(std::move(read).value());
  } else {
    Result<AppendResponse> read = deserialize_append_response(reply.reply_body);
    if (read.ok()) answer = LanMessage(std::move(read).value());
  }
  if (!answer) return;
  ConsensusRuntime& runtime = consensus_runtime(state_);
  LanOutbox produced;
  {
    auto guard = runtime.node_lock.lock();
    // The node may be absent, and the answer is then dropped. Returning here also skips the
    // outbox.
    if (guard.poisoned() || !runtime.node) return;
    // Uses the monotonic node clock, unlike the address registry above, which works in wall-clock
    // time.
    runtime.node->handle_consensus_message(to, *answer, node_now_ms(), produced);
  }
  // What the answer brings on (the next batch for a follower that fell behind) leaves with the
  // next pass.
  queue_lan_messages(runtime, std::move(produced));
}

// Answers are handled on the calling thread and take the node lock, so the caller must not hold
// it. Requests unfinished after `duration` stay open and continue in the next call.
void ConsensusCourier::run_for(std::chrono::milliseconds duration) { work_->io.run_for(duration); }

namespace {

Result<LanPeerReply> call_leader(const LeaderAddress& leader, std::shared_ptr<const LanTlsConfig> tls,
                                 const std::string& path, const Json& body, std::chrono::milliseconds limit,
                                 const char* timeout_text) {
  Result<LanPeerReply> reply = call_lan_peer(leader.address, leader.terminal_id, std::move(tls), "POST", path, body, limit);
  if (!reply.ok()) {
    // Only the text changes; the timeout code is kept so callers can still recognize it. Other
    // failures pass through as they are.
    if (reply.error().code == kPeerTimeoutCode) return fail(0, kPeerTimeoutCode, timeout_text);
    return reply;
  }
  if (!answered_by(reply.value(), leader.terminal_id)) {
    return fail("the answer to " + path + " came from another till than " + leader.terminal_id);
  }
  // The reply status is not examined, so a refusal by the leader is also returned as a successful
  // result and the caller must check `reply_status`.
  return reply;
}

}  // namespace

// The four leader calls differ in path and timeout wording: this one and the lease request use
// `kLeaderTimeoutText`, the two stock calls `kPeerTimedOutText`.
Result<LanPeerReply> submit_reconcile_to_leader(const LeaderAddress& leader, std::shared_ptr<const LanTlsConfig> tls,
                                                const Json& body, std::chrono::milliseconds limit) {
  return call_leader(leader, std::move(tls), "/lan/v1/reconcile/submit", body, limit, kLeaderTimeoutText);
}

Result<LanPeerReply> request_stock_lease_from_leader(const LeaderAddress& leader,
                                                     std::shared_ptr<const LanTlsConfig> tls, const Json& body,
                                                     std::chrono::milliseconds limit) {
  return call_leader(leader, std::move(tls), "/lan/v1/stock/lease", body, limit, kPeerTimedOutText);
}

Result<LanPeerReply> send_stock_decrement_to_leader(const LeaderAddress& leader,
                                                    std::shared_ptr<const LanTlsConfig> tls, const Json& body,
                                                    std::chrono::milliseconds limit) {
  return call_leader(leader, std::move(tls), "/lan/v1/stock/decrement", body, limit, kPeerTimedOutText);
}

Result<LanPeerReply> send_lease_request_to_leader(const LeaderAddress& leader, std::shared_ptr<const LanTlsConfig> tls,
                                                  const Json& body, std::chrono::milliseconds limit) {
  return call_leader(leader, std::move(tls), "/lan/v1/lease/request", body, limit, kLeaderTimeoutText);
}

}  // namespace pos
