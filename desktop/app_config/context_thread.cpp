/*
 * Runs a builder on a separate pthread and brings back its Context, or an error if the thread
 * cannot start or the builder throws. The handle owns a heap-allocated state that the thread
 * reaches through a raw pointer, so the state must stay alive until the join. The thread writes
 * the result and the other side reads it only after pthread_join, which is why no lock is needed.
 */
#include "desktop/app_config/context_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace pos::app_config {

struct ContextThreadState {
  ContextBuilder body;
  std::string name;
  pthread_t thread{};
  // Joining the same pthread twice is undefined, so join_once checks this flag first.
  bool joined = false;
  std::optional<Context> context;  // empty after the body threw
};

namespace {

// Linux allows 15 bytes plus the terminator; a cut never splits a UTF-8 sequence.
std::string system_thread_name(const std::string& name) {
  // "generated webshell context creation" becomes "generated websh"; a longer name would make
  // pthread_setname_np fail and leave the thread's name unchanged.
  size_t size = std::min<size_t>(name.size(), 15);
  while (size > 0 && size < name.size() && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  return name.substr(0, size);
}

void* run_context_thread(void* raw) {
  auto* state = static_cast<ContextThreadState*>(raw);
  pthread_setname_np(pthread_self(), system_thread_name(state->name).c_str());
  // Whatever leaves the builder is its panic; it must not unwind out of the thread.
  try {
    state->context.emplace(state->body());
  } catch (...) {
    state->context.reset();
  }
  return nullptr;
}

void join_once(ContextThreadState& state) {
  if (state.joined) return;
  pthread_join(state.thread, nullptr);
  state.joined = true;
}

}  // namespace

ContextThread::ContextThread(std::unique_ptr<ContextThreadState> state) : state_(std::move(state)) {}
ContextThread::ContextThread(ContextThread&&) noexcept = default;
ContextThread& ContextThread::operator=(ContextThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far still uses its state, so it has to finish before the assignment frees
    // that state.
    if (state_) join_once(*state_);
    state_ = std::move(other.state_);
  }
  return *this;
}
ContextThread::~ContextThread() {
  if (state_) join_once(*state_);
}

Result<ContextThread> spawn_context_thread(const std::string& name, std::size_t stack_size, ContextBuilder body) {
  auto state = std::make_unique<ContextThreadState>();
  state->body = std::move(body);
  state->name = name;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return fail(kContextThreadSpawnFailure);
  int created = pthread_attr_setstacksize(&attributes, stack_size);
  // Body and name are already set, since the new thread may read them before pthread_create
  // returns.
  if (created == 0) created = pthread_create(&state->thread, &attributes, run_context_thread, state.get());
  pthread_attr_destroy(&attributes);
  if (created != 0) return fail(kContextThreadSpawnFailure);
  return ContextThread(std::move(state));
}

Result<Context> join_context_thread(ContextThread thread) {
  // The handle must not be a moved-from one, whose state is null. Being a by-value parameter, it
  // keeps the state alive until the context has been moved out.
  ContextThreadState& state = *thread.state_;
  join_once(state);
  if (!state.context) return fail(kContextPanicMessage);
  return std::move(*state.context);
}

void exit_context_panicked() {
  std::fputs(kContextPanicMessage, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(kContextPanicExitCode);
}

Context create_app_context_or_exit(ContextBuilder builder) {
  Result<ContextThread> thread = spawn_context_thread(kContextThreadName, kContextThreadStackSize, std::move(builder));
  if (!thread) {
    std::fprintf(stderr, "%s\n", thread.error().message.c_str());
    std::fflush(stderr);
    std::exit(kContextPanicExitCode);
  }
  Result<Context> context = join_context_thread(std::move(*thread));
  if (!context) exit_context_panicked();
  return std::move(context).value();
}

}  // namespace pos::app_config
