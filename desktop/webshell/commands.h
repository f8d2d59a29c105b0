#pragma once
// What a command of the page is to the shell: a named call with a JSON object of arguments, the
// window it came from and one reply. Application commands go to one handler; shell and plug-in
// commands ("plugin:<name>|<command>") to the plug-in registered under that name.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos::webshell {

class ShellHost;

// The one reply of a call: a JSON value, or an error text the page's promise rejects with. A
// copyable handle, usable from any thread; the first reply wins and later ones are ignored. When
// the last copy goes away unanswered, the call rejects with "command <name> ended without a reply",
// so a lost task never leaves the page waiting for ever.
class Responder {
 public:
  using Deliver = std::function<void(Result<Json>)>;

  Responder() = default;  // answers nothing: for calls nobody waits for
  Responder(std::string command, Deliver deliver);

  void resolve(Json value) const;
  void reject(std::string message) const;
  void reply(Result<Json> outcome) const;
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;  // exactly as the page sent it
  Json args;         // always an object
  std::string window_label;
  Responder reply;
};

// The application's own commands. Answers false, without replying, for a name it does not know
// (the shell then rejects with "command <name> not found"); true once it has replied or handed
// `call.reply` to work that will. Runs on the main thread: slow work goes to
// ShellHost::spawn_blocking.
using AppCommandHandler = std::function<bool(const CommandCall& call)>;

// Synchronous commands run on the main thread inside the event loop; asynchronous ones on the
// shell's blocking pool, their reply handed back to the main loop.
enum class CommandKind { sync, async };

struct PluginCall {
  ShellHost& host;
  std::string command;  // the full key, "plugin:<name>|<command>"
  std::string window_label;
  const Json& args;
};

struct PluginCommand {
  std::string name;
  CommandKind kind = CommandKind::sync;
  std::function<Result<Json>(const PluginCall& call)> run;
};

struct Plugin {
  std::string name;
  std::vector<PluginCommand> commands;
};

// Argument readers of plug-in commands. A missing key or a value of the wrong JSON type fails with
// "invalid args `<key>` for command `<command>`: ..." naming what was expected.
Result<std::string> arg_string(const PluginCall& call, std::string_view key);
Result<bool> arg_bool(const PluginCall& call, std::string_view key);
Result<double> arg_number(const PluginCall& call, std::string_view key);
// The value under `key` when present and not null.
const Json* arg_optional(const PluginCall& call, std::string_view key);
Error invalid_arg(const PluginCall& call, std::string_view key, std::string_view expected);

}  // namespace pos::webshell
