/*
 * Sends one vote to three fake peers through post_to_peer_with_timeout and checks that a reply, a
 * failed connection and a peer that never answers each come back as an outcome of their own. The
 * peers are plain values whose behaviour fake_send acts out, so no socket is opened. The test
 * spawns broadcast_vote on an io_context; it awaits the three posts together and fills a vector
 * owned by the test, which holds the results once run() has returned.
 */
#include "core/api_runtime/blocking_bridges.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <vector>

namespace pos {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct FakePeer {
  std::string terminal_id;
  enum class Behaviour { answers, down, hangs } behaviour;
};

// Answers at once, fails at once, or waits far longer than any limit (until cancelled).
asio::awaitable<Result<Json>> fake_send(FakePeer peer, std::string method, std::string path, Json message) {
  if (peer.behaviour == FakePeer::Behaviour::answers) {
    co_return Json{{"from", peer.terminal_id}, {"method", method}, {"path", path}, {"echo", message}};
  }
  if (peer.behaviour == FakePeer::Behaviour::down) co_return Result<Json>(fail("connect failed"));
  asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
  co_await forever.async_wait(asio::use_awaitable);
  co_return Json("late");
}

// The consensus broadcast's shape: one post per peer, all awaited together.
asio::awaitable<void> broadcast_vote(std::vector<PeerPostOutcome<FakePeer>>& outcomes) {
  using namespace asio::experimental::awaitable_operators;
  const std::string path = "/lan/v1/vote";
  const Json vote = Json{{"term", 3}};
  const std::chrono::milliseconds limit = 50ms;
  auto first = post_to_peer_with_timeout(FakePeer{"T1", FakePeer::Behaviour::answers}, "POST", path, vote,
                                         fake_send, limit);
  auto second = post_to_peer_with_timeout(FakePeer{"T2", FakePeer::Behaviour::down}, "POST", path, vote,
                                          fake_send, limit);
  auto third = post_to_peer_with_timeout(FakePeer{"T3", FakePeer::Behaviour::hangs}, "POST", path, vote,
                                         fake_send, limit);
  // The && operator runs the three posts side by side and resumes when all have finished. The
  // tuple follows the order of the operands, not the order of completion, so a, b and c belong to
  // T1, T2 and T3.
  auto [a, b, c] = co_await (std::move(first) && std::move(second) && std::move(third));
  outcomes = {std::move(a), std::move(b), std::move(c)};
}

TEST(PostToPeerWithTimeout, BroadcastGetsRepliesErrorsAndTimeOuts) {
  asio::io_context context;
  std::vector<PeerPostOutcome<FakePeer>> outcomes;
  // The coroutine keeps a reference to outcomes, so the vector must outlive run(). With detached,
  // an exception in the coroutine is dropped; the size check below would then find the vector
  // empty.
  asio::co_spawn(context, broadcast_vote(outcomes), asio::detached);
  auto started = std::chrono::steady_clock::now();
  context.run();  // ends once every post has an outcome: the hanging request was abandoned
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].peer.terminal_id, "T1");
  ASSERT_TRUE(outcomes[0].outcome.ok());
  EXPECT_EQ((*outcomes[0].outcome)["method"], "POST");
  EXPECT_EQ((*outcomes[0].outcome)["path"], "/lan/v1/vote");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((*outcomes[0].outcome)["echo"], (Json{{"term", 3}}));
  EXPECT_EQ(outcomes[1].peer.terminal_id, "T2");
  ASSERT_FALSE(outcomes[1].outcome.ok());
  EXPECT_EQ(outcomes[1].outcome.error().message, "connect failed");
  EXPECT_EQ(outcomes[2].peer.terminal_id, "T3");
  ASSERT_FALSE(outcomes[2].outcome.ok());
  EXPECT_EQ(outcomes[2].outcome.error().message, "timed out");
  EXPECT_EQ(outcomes[2].outcome.error().code, "peer_timeout");
}

}  // namespace
}  // namespace pos
