#pragma once
// The start-up step that builds the application context on a thread of its own with an 8 MiB
// stack (std::thread cannot choose its stack, so this is a pthread), and the one way the process
// ends when that fails.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "desktop/app_config/app_context.h"

namespace pos::app_config {

inline constexpr const char* kContextThreadName = "generated webshell context creation";
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr int kContextPanicExitCode = 101;
inline constexpr const char* kContextThreadSpawnFailure = "unable to create thread with 8MiB stack";
inline constexpr const char* kContextPanicMessage = "the generated Webshell `Context` panicked during creation";

using ContextBuilder = std::function<Context()>;

struct ContextThreadState;

// A running context thread; join it exactly once.
class ContextThread {
 public:
  ContextThread(ContextThread&&) noexcept;
  ContextThread& operator=(ContextThread&&) noexcept;
  ~ContextThread();  // a thread never joined is joined here, so its state outlives it

 private:
  friend Result<ContextThread> spawn_context_thread(const std::string&, std::size_t, ContextBuilder);
  friend Result<Context> join_context_thread(ContextThread);
  explicit ContextThread(std::unique_ptr<ContextThreadState> state);
  std::unique_ptr<ContextThreadState> state_;
};

// Starts `body` on a thread with `stack_size` bytes of stack; the system's thread name is `name`
// cut to the 15 bytes it allows. Fails with kContextThreadSpawnFailure when the thread cannot start.
Result<ContextThread> spawn_context_thread(const std::string& name, std::size_t stack_size, ContextBuilder body);

// Waits for the thread; fails when its body threw (the builder's panic).
Result<Context> join_context_thread(ContextThread thread);

// Writes kContextPanicMessage and a line feed to standard error and exits with 101.
[[noreturn]] void exit_context_panicked();

// Builds the context on the context thread and returns it; ends the process with 101 when the
// thread cannot start (with its message) or the builder panics (with kContextPanicMessage).
Context create_app_context_or_exit(ContextBuilder builder = build_app_context);

}  // namespace pos::app_config
