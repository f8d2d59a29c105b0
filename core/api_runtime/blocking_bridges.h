#pragma once
// Where the asynchronous LAN clients meet a time limit: a request to a peer races it. (Blocking code
// reaches the cloud through block_on_cloud_io, core/cloud/cloud_io.h.)
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kPeerTimedOutText = "timed out";
inline constexpr const char* kPeerTimeoutCode = "peer_timeout";
inline constexpr std::chrono::milliseconds kPeerPostLimit{2000};

namespace peer_bridge_detail {
template <typename Awaitable>
struct AwaitedReply;
template <typename Reply>
struct AwaitedReply<boost::asio::awaitable<Result<Reply>>> {
  using type = Reply;
};
}  // namespace peer_bridge_detail

template <typename Peer, typename Reply = Json>
struct PeerPostOutcome {
  Peer peer;
  Result<Reply> outcome;  // the peer's reply, its request error, or "timed out" (code "peer_timeout")
};

// Sends `message` to `peer` at `path` with `send` (peer, method, path, message) -> awaitable of
// Result<Reply>, racing it against `limit`. A request that loses the race is cancelled, which drops
// its connection; a slow peer therefore delays its caller by at most `limit`.
template <typename Peer, typename Message, typename SendFn,
          typename Reply = typename peer_bridge_detail::AwaitedReply<
              std::invoke_result_t<SendFn&, Peer&, const std::string&, std::string&, Message>>::type>
boost::asio::awaitable<PeerPostOutcome<Peer, Reply>> post_to_peer_with_timeout(
    Peer peer, std::string method, std::string path, Message message, SendFn send,
    std::chrono::milliseconds limit = kPeerPostLimit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // Both awaitables are named before the race: temporaries inside a co_await are fragile here.
  const std::string& sent_method = method;
  boost::asio::awaitable<Result<Reply>> request = send(peer, sent_method, path, std::move(message));
  boost::asio::awaitable<void> expiry = timer.async_wait(boost::asio::use_awaitable);
  std::variant<Result<Reply>, std::monostate> raced = co_await (std::move(request) || std::move(expiry));
  if (raced.index() == 0) co_return PeerPostOutcome<Peer, Reply>{std::move(peer), std::get<0>(std::move(raced))};
  co_return PeerPostOutcome<Peer, Reply>{std::move(peer), Result<Reply>(fail(0, kPeerTimeoutCode, kPeerTimedOutText))};
}

}  // namespace pos
