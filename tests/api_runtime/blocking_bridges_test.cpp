#include "core/api_runtime/blocking_bridges.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/detached.hpp>

#include <stdexcept>
#include <thread>
#include <vector>

namespace pos {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A runtime with one worker thread, as the cloud I/O runtime has.
class RunningContext {
 public:
  RunningContext() : guard_(asio::make_work_guard(context_)), worker_([this] { context_.run(); }) {}
  ~RunningContext() {
    guard_.reset();
    context_.stop();
    worker_.join();
  }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread worker_;
};

Result<std::string> text_error(const std::string& text) { return fail(text); }

TEST(RunOnCloudRuntime, RunsTheTaskToCompletionOnTheRuntime) {
  RunningContext runtime;
  std::thread::id task_thread;
  Result<std::string> result = run_on_cloud_runtime(
      [&]() -> Result<asio::io_context::executor_type> { return runtime.context().get_executor(); },
      [&]() -> asio::awaitable<Result<std::string>> {
        task_thread = std::this_thread::get_id();
        co_return std::string("reply");
      },
      text_error);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "reply");
  EXPECT_NE(task_thread, std::this_thread::get_id());  // the runtime's worker drove it
}

TEST(RunOnCloudRuntime, RuntimeThatCannotStartSendsNothing) {
  bool task_made = false;
  Result<std::string> result = run_on_cloud_runtime(
      []() -> Result<asio::io_context::executor_type> {
        return fail("Failed to start cloud I/O runtime: no threads");
      },
      [&]() -> asio::awaitable<Result<std::string>> {
        task_made = true;
        co_return std::string("never");
      },
      text_error);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Failed to start cloud I/O runtime: no threads");
  EXPECT_FALSE(task_made);
}

TEST(RunOnCloudRuntime, TaskThatThrowsBecomesTheWorkerFailure) {
  RunningContext runtime;
  Result<std::string> result = run_on_cloud_runtime(
      [&]() -> Result<asio::io_context::executor_type> { return runtime.context().get_executor(); },
      []() -> asio::awaitable<Result<std::string>> {
        throw std::runtime_error("boom");
        co_return std::string();
      },
      text_error);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "cloud I/O worker panicked");
}

struct FakePeer {
  std::string terminal_id;
  enum class Behaviour { answers, down, hangs } behaviour;
};

// Answers at once, fails at once, or waits far longer than any limit (until cancelled).
asio::awaitable<Result<Json>> fake_send(FakePeer peer, std::string method, std::string path,
                                        Json message) {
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
  auto first = post_to_peer_with_timeout(FakePeer{"T1", FakePeer::Behaviour::answers}, path, vote,
                                         fake_send, limit);
  auto second = post_to_peer_with_timeout(FakePeer{"T2", FakePeer::Behaviour::down}, path, vote,
                                          fake_send, limit);
  auto third = post_to_peer_with_timeout(FakePeer{"T3", FakePeer::Behaviour::hangs}, path, vote,
                                         fake_send, limit);
  auto [a, b, c] = co_await (std::move(first) && std::move(second) && std::move(third));
  outcomes = {std::move(a), std::move(b), std::move(c)};
}

TEST(PostToPeerWithTimeout, BroadcastGetsRepliesErrorsAndTimeOuts) {
  asio::io_context context;
  std::vector<PeerPostOutcome<FakePeer>> outcomes;
  asio::co_spawn(context, broadcast_vote(outcomes), asio::detached);
  auto started = std::chrono::steady_clock::now();
  context.run();  // ends once every post has an outcome: the hanging request was abandoned
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].peer.terminal_id, "T1");
  ASSERT_TRUE(outcomes[0].outcome.ok());
  EXPECT_EQ((*outcomes[0].outcome)["method"], "POST");
  EXPECT_EQ((*outcomes[0].outcome)["path"], "/lan/v1/vote");
  EXPECT_EQ((*outcomes[0].outcome)["echo"], (Json{{"term", 3}}));
  EXPECT_EQ(outcomes[1].peer.terminal_id, "T2");
  ASSERT_FALSE(outcomes[1].outcome.ok());
  EXPECT_EQ(outcomes[1].outcome.error().message, "connect failed");
  EXPECT_EQ(outcomes[2].peer.terminal_id, "T3");
  ASSERT_FALSE(outcomes[2].outcome.ok());
  EXPECT_EQ(outcomes[2].outcome.error().message, "timed out");
}

}  // namespace
}  // namespace pos
