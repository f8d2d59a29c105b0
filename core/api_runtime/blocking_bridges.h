#pragma once
// Where plain blocking code meets the asynchronous cloud and LAN clients: a synchronous caller's
// thread blocks on the cloud I/O runtime for one request, and a LAN post races a time limit.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kCloudWorkerFailedText = "cloud I/O worker panicked";
inline constexpr const char* kPeerTimedOutText = "timed out";
inline constexpr std::chrono::milliseconds kPeerPostLimit{2000};

namespace bridge_detail {

// The futures of the runtime hold a default value until the task finishes; results need not have
// one, so they travel wrapped.
template <typename T>
boost::asio::awaitable<std::optional<T>> wrap_optional(boost::asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

}  // namespace bridge_detail

// The body of the thread a synchronous cloud sender starts and joins. `runtime` () gives the
// cloud I/O runtime's executor or its start failure; `task` () makes the request's awaitable;
// `error_form` (text) turns a failure text into the sender's error result. Without a runtime no
// request is sent.
template <typename RuntimeFn, typename TaskFn, typename ErrorFn>
auto run_on_cloud_runtime(RuntimeFn runtime, TaskFn task, ErrorFn error_form)
    -> decltype(error_form(std::string())) {
  auto executor = runtime();
  if (!executor.ok()) return error_form(executor.error().message);
  using T = decltype(error_form(std::string()));
  try {
    std::future<std::optional<T>> done = boost::asio::co_spawn(
        *executor, bridge_detail::wrap_optional<T>(task()), boost::asio::use_future);
    std::optional<T> result = done.get();
    if (result) return std::move(*result);
  } catch (...) {
  }
  return error_form(kCloudWorkerFailedText);
}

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
