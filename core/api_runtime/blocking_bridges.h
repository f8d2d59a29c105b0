#pragma once
// Where the asynchronous LAN clients meet a time limit: a post to a peer races it. (Blocking code
// reaches the cloud through block_on_cloud_io, core/cloud/cloud_io.h.)
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kPeerTimedOutText = "timed out";
inline constexpr std::chrono::milliseconds kPeerPostLimit{2000};

template <typename Peer>
struct PeerPostOutcome {
  Peer peer;
  Result<Json> outcome;  // the peer's reply, its request error, or "timed out"
};

// Posts `message` to `peer` at `path` with `send` (peer, "POST", path, message) -> awaitable of
// Result<Json>, racing it against `limit`. A request that loses the race is cancelled, which drops
// its connection; a slow peer therefore delays its caller by at most `limit`.
template <typename Peer, typename SendFn>
boost::asio::awaitable<PeerPostOutcome<Peer>> post_to_peer_with_timeout(
    Peer peer, std::string path, Json message, SendFn send,
    std::chrono::milliseconds limit = kPeerPostLimit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // Both awaitables are named before the race: temporaries inside a co_await are fragile here.
  const std::string method = "POST";
  boost::asio::awaitable<Result<Json>> request = send(peer, method, path, std::move(message));
  boost::asio::awaitable<void> expiry = timer.async_wait(boost::asio::use_awaitable);
  std::variant<Result<Json>, std::monostate> raced =
      co_await (std::move(request) || std::move(expiry));
  if (raced.index() == 0) co_return PeerPostOutcome<Peer>{std::move(peer), std::get<0>(std::move(raced))};
  co_return PeerPostOutcome<Peer>{std::move(peer), Result<Json>(fail(kPeerTimedOutText))};
}

}  // namespace pos
