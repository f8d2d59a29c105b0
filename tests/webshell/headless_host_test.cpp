// The headless host and the dispatch every host shares: the setup hook first, commands for
// in-process callers, the permission check, the refusal texts, the blocking pool and quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "desktop/webshell/shell_host.h"

namespace pos::webshell {
namespace {

// The rule of the till's configuration, in small: window "main" at the page's origin, and of the
// plug-in commands only those listed.
ShellConfig test_config() {
  ShellConfig config;
  config.product_name = "Quorvel POS";
  config.version = "1.0.16";
  config.identifier = "quorvel";
  config.check_command = [](std::string_view command, std::string_view window, std::string_view origin) {
    if (window != kMainLabel || origin != kPageOrigin) return false;
    if (!command.starts_with("plugin:")) return true;
    for (std::string_view granted : {"plugin:app|name", "plugin:app|version", "plugin:test|slow", "plugin:test|broken",
                                     "plugin:test|typed", "plugin:process|restart", "plugin:menu|new"}) {
      if (command == granted) return true;
    }
    return false;
  };
  return config;
}

// Runs a headless host on a thread of its own, as the till's main thread would.
class RunningHost {
 public:
  explicit RunningHost(std::unique_ptr<ShellHost> host) : host_(std::move(host)) {}
  ~RunningHost() {
    host_->quit();
    if (thread_.joinable()) thread_.join();
  }
  ShellHost& host() { return *host_; }
  void start() {
    thread_ = std::thread([this] { outcome_.set_value(host_->run()); });
  }
  Status finish() {
    host_->quit();
    thread_.join();
    return outcome_.get_future().get();
  }
  Result<Json> call(std::string command, Json args = Json::object()) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> future = answer->get_future();
    host_->invoke(std::move(command), std::move(args), [answer](Result<Json> outcome) { answer->set_value(std::move(outcome)); });
    return future.get();
  }

 private:
  std::unique_ptr<ShellHost> host_;
  std::thread thread_;
  std::promise<Status> outcome_;
};

std::string error_of(const Result<Json>& outcome) { return outcome ? "resolved: " + outcome->dump() : outcome.error().message; }

TEST(HeadlessHost, RunsTheSetupHookFirstThenServesInProcessCallersUntilQuit) {
  RunningHost running(make_headless_host(test_config()));
  std::atomic<bool> setup_ran{false};
  std::thread::id loop_thread;
  running.host().set_setup_hook([&](ShellHost&) {
    setup_ran = true;
    loop_thread = std::this_thread::get_id();
    return Status{};
  });
  running.host().set_command_handler([&](const CommandCall& call) {
    if (call.name != "test_echo") return false;
    EXPECT_EQ(std::this_thread::get_id(), loop_thread) << "application commands run on the main thread";
    call.reply.resolve(Json{{"args", call.args}, {"setupRan", setup_ran.load()}, {"window", call.window_label}});
    return true;
  });
  running.start();

  Result<Json> echoed = running.call("test_echo", {{"x", 1}});
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(*echoed, (Json{{"args", {{"x", 1}}}, {"setupRan", true}, {"window", "main"}}));
  EXPECT_EQ(*running.call("plugin:app|name"), "Quorvel POS");
  EXPECT_EQ(running.host().window_host(), nullptr);
  EXPECT_TRUE(running.finish());
}

TEST(HeadlessHost, RefusesCallsTheRuleDeniesAndNamesWhatNobodyKnows) {
  RunningHost running(make_headless_host(test_config()));
  int handled = 0;
  running.host().set_command_handler([&](const CommandCall& call) {
    if (call.name == "throws") throw std::runtime_error("the printer caught fire");
    if (call.name != "known") return false;
    ++handled;
    call.reply.resolve(nullptr);
    return true;
  });
  running.start();

  struct Case {
    const char* command;
    const char* error;
  };
  for (const Case& c : {
           Case{"plugin:window|set_title", "command plugin:window|set_title not allowed"},
           Case{"plugin:fs|read_file", "command plugin:fs|read_file not allowed"},
           Case{"plugin:menu|new", "plugin:menu|new is not supported by this shell"},
           Case{"plugin:app|bundle_type", "command plugin:app|bundle_type not allowed"},
           Case{"unknown", "command unknown not found"},
           Case{"throws", "the printer caught fire"},
       }) {
    EXPECT_EQ(error_of(running.call(c.command)), c.error) << c.command;
  }
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(running.call("known"));
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(running.finish());
}

TEST(HeadlessHost, RunsAsynchronousCommandsOnThePoolAndReadsTypedArguments) {
  RunningHost running(make_headless_host(test_config()));
  std::thread::id loop_thread;
  running.host().set_setup_hook([&](ShellHost&) {
    loop_thread = std::this_thread::get_id();
    return Status{};
  });
  ASSERT_TRUE(running.host().register_plugin(Plugin{
      "test",
      {
          {"slow", CommandKind::async,
           [&](const PluginCall&) -> Result<Json> { return Json(std::this_thread::get_id() != loop_thread); }},
          {"broken", CommandKind::async, [](const PluginCall&) -> Result<Json> { return fail("no paper"); }},
          {"typed", CommandKind::sync,
           [](const PluginCall& call) -> Result<Json> {
             Result<bool> on = arg_bool(call, "value");
             if (!on) return std::move(on).error();
             return Json(*on);
           }},
      }}));
  EXPECT_FALSE(running.host().register_plugin(Plugin{"test", {}})) << "one plug-in per name";
  running.start();

  EXPECT_EQ(*running.call("plugin:test|slow"), true) << "off the main thread";
  EXPECT_EQ(error_of(running.call("plugin:test|broken")), "no paper");
  EXPECT_EQ(*running.call("plugin:test|typed", {{"value", true}}), true);
  EXPECT_EQ(error_of(running.call("plugin:test|typed", {{"value", "yes"}})),
            "invalid args `value` for command `plugin:test|typed`: expected a boolean");
  EXPECT_TRUE(running.finish());
}

TEST(HeadlessHost, AFailingSetupHookEndsRunWithItsErrorAndServesNothing) {
  auto host = make_headless_host(test_config());
  host->set_setup_hook([](ShellHost&) -> Status { return fail("no app data dir"); });
  Status ran = host->run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "no app data dir");

  std::promise<Result<Json>> answer;
  host->invoke("plugin:app|name", Json::object(), [&](Result<Json> outcome) { answer.set_value(std::move(outcome)); });
  EXPECT_EQ(error_of(answer.get_future().get()), "command plugin:app|name ended without a reply");
}

TEST(HeadlessHost, RestartEndsTheLoopAndIsRemembered) {
  RunningHost running(make_headless_host(test_config()));
  ASSERT_TRUE(running.host().register_plugin(process_plugin()));
  running.start();
  EXPECT_TRUE(running.call("plugin:process|restart"));
  EXPECT_TRUE(running.finish());
  EXPECT_TRUE(running.host().restart_requested());
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> replies;
  auto record = [&](Result<Json> outcome) { replies.push_back(outcome ? outcome->dump() : "error: " + outcome.error().message); };
  {
    Responder responder("twice", record);
    Responder copy = responder;
    copy.resolve(1);
    responder.reject("late");
    EXPECT_TRUE(responder.replied());
  }
  { Responder forgotten("forgotten", record); }
  EXPECT_EQ(replies, (std::vector<std::string>{"1", "error: command forgotten ended without a reply"}));
}

}  // namespace
}  // namespace pos::webshell
