/*
 * Makes sure a command is answered once, and gives handlers typed access to their arguments.
 * Copies of a Responder share one State, whose flag lets the first reply through and drops later
 * ones.
 */
#include "desktop/webshell/commands.h"

#include <atomic>
#include <utility>

namespace pos::webshell {

// Destroyed with the last Responder copy. If nobody has replied by then, the destructor delivers
// an error, so a handler that drops its responder does not leave the caller waiting.
struct Responder::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> done{false};

  ~State() {
    if (!done.exchange(true) && deliver) deliver(fail("command " + command + " ended without a reply"));
  }
};

Responder::Responder(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::reply(Result<Json> outcome) const {
  // The exchange sets the flag and reads its old value in one step, so of two threads replying at
  // once only one delivers.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(outcome));
}

void Responder::resolve(Json value) const { reply(std::move(value)); }
void Responder::reject(std::string message) const { reply(fail(std::move(message))); }
// A responder without state counts as replied, matching reply(), which does nothing for it.
bool Responder::replied() const { return !state_ || state_->done.load(); }

Error invalid_arg(const PluginCall& call, std::string_view key, std::string_view expected) {
  return fail("invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected " +
              std::string(expected));
}

const Json* arg_optional(const PluginCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> arg_string(const PluginCall& call, std::string_view key) {
  const Json* value = arg_optional(call, key);
  if (!value || !value->is_string()) return invalid_arg(call, key, "a string");
  return value->get<std::string>();
}

Result<bool> arg_bool(const PluginCall& call, std::string_view key) {
  const Json* value = arg_optional(call, key);
  if (!value || !value->is_boolean()) return invalid_arg(call, key, "a boolean");
  return value->get<bool>();
}

Result<double> arg_number(const PluginCall& call, std::string_view key) {
  const Json* value = arg_optional(call, key);
  if (!value || !value->is_number()) return invalid_arg(call, key, "a number");
  return value->get<double>();
}

}  // namespace pos::webshell
