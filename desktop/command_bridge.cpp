/*
 * Answers the page's calls to the application's own commands from one static table.
 * desktop_invoke_handler finds the row by name and runs it at once or hands it to the blocking
 * pool; run_command then checks the arguments against the row and passes the body's result to the
 * reply. Bodies here fetch required arguments without testing for their presence, relying on that
 * check, so a row's argument list and its body must change together.
 */
#include "desktop/command_bridge.h"

#include <exception>
#include <span>
#include <string>
#include <utility>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/local_api_server.h"
#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/hardware/hardware_commands.h"
#include "core/local_db/store_init.h"
#include "core/onboarding/cloud_onboarding_commands.h"
#include "core/onboarding/local_onboarding_commands.h"
#include "core/onboarding/onboarding_status_view.h"
#include "core/updater/staged_update.h"
#include "desktop/drawer_pulse_guard.h"
#include "desktop/updater_config.h"

namespace pos {
namespace {

using webshell::CommandCall;
using webshell::CommandKind;

// What an argument must be. The record kinds check the fields a record needs when it is decoded
// from the page; unknown keys are ignored everywhere.
enum class ArgType {
  // Must be present and a string. Null counts as absent, while an empty string passes.
  text,
  optional_text,  // absent or null allowed
  hardware_config,
  receipt_bytes,
  draft,
  store_request,
  terminal_request,
  staff_request,
  choose_terminal_request,
};

// One argument of a command: the key looked up in the page's argument object, also named in the
// error, and the check its value must pass.
struct ArgSpec {
  const char* key;
  ArgType type;
};

using Body = Result<Json> (*)(const CommandBridge& bridge, const Json& args);

// One command of the table. The kind decides whether the body runs on the calling thread or
// through the blocking pool. The order of `args` is the order of the checks, so it also decides
// which of several bad arguments is reported.
struct CommandRow {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  // Null: the body is not built yet and the command rejects with "<name> is not available yet".
  Body body;
};

// ---- argument checks ----

Error arg_error(std::string_view command, std::string_view key, std::string_view expected) {
  // For example: invalid args `html` for command `print_html_receipt`: expected a string.
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
              std::string(expected));
}

// The record arguments are read as the bodies read them: a record's own decoder says what is wrong.
template <typename T>
std::optional<std::string> record_problem(const Result<T>& decoded) {
  // The decoded record is dropped here and only an error's message is kept, so a body that needs
  // the record decodes it again.
  if (decoded) return std::nullopt;
  return decoded.error().message;
}

Status check_arg(std::string_view command, const Json& args, const ArgSpec& spec) {
  auto it = args.find(spec.key);
  // A missing key and an explicit null are treated alike from here on. The iterator may be the end
  // of the object, so each case below tests this flag before it reads the value.
  const bool present = it != args.end() && !it->is_null();
  std::optional<std::string> problem;
  switch (spec.type) {
    case ArgType::text:
      if (!present || !it->is_string()) problem = "expected a string";
      break;
    case ArgType::optional_text:
      if (present && !it->is_string()) problem = "expected a string or null";
      break;
    case ArgType::hardware_config:
      if (!present || !it->is_object()) {
        problem = "expected a hardware configuration object";
      } else if (Result<HardwareConfig> config = read_hardware_config(*it); !config) {
        problem = config.error().message;
      }
      break;
    case ArgType::receipt_bytes:
      if (!present) {
        problem = "expected an array of integers 0 to 255";
      } else if (Result<std::vector<uint8_t>> bytes = read_receipt_bytes(*it); !bytes) {
        problem = bytes.error().message;
      }
      break;
    case ArgType::draft:
      // A missing record reaches its decoder as JSON null, so the decoder words that refusal too.
      // The request records below work the same way.
      problem = record_problem(onboarding_draft_from_json(present ? *it : Json()));
      break;
    case ArgType::store_request:
      problem = record_problem(add_draft_store_request_from_json(present ? *it : Json()));
      break;
    case ArgType::terminal_request:
      problem = record_problem(add_draft_terminal_request_from_json(present ? *it : Json()));
      break;
    case ArgType::staff_request:
      problem = record_problem(add_draft_staff_request_from_json(present ? *it : Json()));
      break;
    case ArgType::choose_terminal_request:
      problem = record_problem(choose_this_terminal_request_from_json(present ? *it : Json()));
      break;
  }
  if (problem) return arg_error(command, spec.key, *problem);
  return {};
}

// ---- bodies ----

Result<Json> get_api_port(const CommandBridge&, const Json&) { return Json(bound_api_port()); }

Result<Json> get_industry_code(const CommandBridge&, const Json&) {
  int64_t code = active_industry_code();
  // An unset industry is reported as 1, the same default start_local_services uses for the local
  // API, so the page and the server agree on the industry.
  return Json(code == kIndustryUnset ? 1 : code);
}

Result<Json> desktop_debug_log(const CommandBridge&, const Json& args) {
  // Borrows the string without copying it. get_ref throws on another type, which the row's text
  // check has already ruled out.
  write_app_log(args.at("message").get_ref<const std::string&>());
  return Json(nullptr);
}

Result<Json> check_api_health_body(const CommandBridge& bridge, const Json& args) {
  const std::string& api_url = args.at("apiUrl").get_ref<const std::string&>();
  // Without a data directory only the log line is skipped; the health check still runs.
  if (bridge.hardware.app_data_dir) {
    append_log_line(*bridge.hardware.app_data_dir, "INFO", "command", "check_api_health url=" + api_url);
  }
  return Json(check_api_health(api_url, bridge.health_time_limit));
}

// Adapts commands that return only success or failure: success becomes a JSON null, and an error
// is passed on unchanged.
Result<Json> reply_of(const Status& status) {
  if (!status) return status.error();
  return Json(nullptr);
}

Result<Json> get_hardware_config(const CommandBridge& bridge, const Json&) {
  // The round trip through text turns the command's own JSON value into the plain Json type that
  // every body returns.
  return Json::parse(get_hardware_config_command(bridge.hardware).dump());
}

Result<Json> save_hardware_config(const CommandBridge& bridge, const Json& args) {
  // The argument check decoded this value but kept nothing of it except a possible error message,
  // so it is decoded again here before the save.
  Result<HardwareConfig> config = read_hardware_config(args.at("config"));
  if (!config) return config.error();
  return reply_of(save_hardware_config_command(bridge.hardware, *config));
}

// The job's drawer pulse is kept only where drawer_pulse_guard.h allows it: for a holder of the
// drawer key, or on the first receipt of the cash sale `orderId` names.
Result<Json> print_receipt(const CommandBridge& bridge, const Json& args) {
  Result<std::vector<uint8_t>> bytes = read_receipt_bytes(args.at("bytes"));
  if (!bytes) return bytes.error();
  std::optional<std::string> order_id = printed_order_id(args);
  // Takes over the bytes, so from here on only `job` may be printed. If the guard refuses, the
  // command ends with nothing printed and nothing to release.
  Result<std::vector<uint8_t>> job = guarded_receipt_bytes(std::move(*bytes), order_id);
  if (!job) return job.error();
  Status printed = print_receipt_command(bridge.hardware, *job);
  // Only a failed print releases the pulse, since the sale's receipt did not come out. After a
  // successful one it stays used. thermal_printer_plugin follows the same order of guard, print
  // and release, and the two paths should stay alike.
  if (!printed) release_drawer_pulse(order_id);
  return reply_of(printed);
}

Result<Json> print_html_receipt(const CommandBridge& bridge, const Json& args) {
  return reply_of(print_html_receipt_command(bridge.hardware, args.at("html").get<std::string>(),
                                             args.at("title").get<std::string>()));
}

Result<Json> detect_printers(const CommandBridge& bridge, const Json&) {
  Result<OrderedJson> printers = detect_printers_command(bridge.hardware);
  // A failed detection is passed on as an error and so stays distinct from a successful answer
  // that lists no printers.
  if (!printers) return printers.error();
  return Json::parse(printers->dump());
}

// The page opens the drawer on request only for a user holding the key, as the API's route does;
// a cash sale's own pulse travels inside its receipt job and asks nothing.
Result<Json> open_cash_drawer(const CommandBridge& bridge, const Json&) {
  const int64_t industry = active_industry_code();
  Result<std::filesystem::path> scope = industry_scope_dir(industry);
  if (!scope.ok()) return scope.error();
  // The permission check takes the API's state, so a small one is built with just the data
  // directory and the industry code. Each failure before the last line returns early, so the
  // drawer command runs only once the permission has been granted.
  ApiState state;
  state.data_dir = std::move(*scope);
  state.industry_code = static_cast<uint8_t>(industry);
  if (Status allowed = require_permission(state, "cash.drawer.open"); !allowed) {
    return allowed.error();
  }
  return reply_of(open_cash_drawer_command(bridge.hardware));
}

Result<Json> onboarding_get_status(const CommandBridge& bridge, const Json&) {
  return onboarding_get_status_command(bridge.hardware.app_data_dir);
}

// The onboarding commands build their records in declaration order; the reply is a plain
// JSON value like every other.
template <Result<OrderedJson> (*Command)(const CommandDataDir&, const Json&)>
Result<Json> local_onboarding(const CommandBridge& bridge, const Json& args) {
  // The command is a template argument rather than a captured value, so each instantiation is an
  // ordinary function whose address fits the table's Body pointer. The arguments are passed on
  // whole, and the command picks out its own keys.
  Result<OrderedJson> answer = Command(bridge.hardware.app_data_dir, args);
  if (!answer) return answer.error();
  return Json::parse(answer->dump());
}

Result<Json> stage_update(const CommandBridge&, const Json&) {
  Result<std::optional<std::string>> staged = desktop_stage_update(desktop_updater_config());
  if (!staged) return staged.error();
  // Three outcomes are kept apart: an error is passed on, success without a value answers null,
  // and a staged update answers its string. In the return below, the first star opens the Result
  // and the second the optional.
  if (!*staged) return Json(nullptr);
  return Json(**staged);
}

constexpr CommandKind kSync = CommandKind::sync;
constexpr CommandKind kAsync = CommandKind::async;

// Built on the first call, which C++ makes safe across threads, and never changed afterwards.
// Pointers to its rows therefore stay valid for tasks that run later on the pool. A new row needs
// a unique name, because find_command returns the first match, and an argument list that covers
// what its body reads.
const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = {
      {"get_api_port", kSync, {}, get_api_port},
      {"get_industry_code", kSync, {}, get_industry_code},
      {"desktop_debug_log", kSync, {{"message", ArgType::text}}, desktop_debug_log},
      {"check_api_health", kAsync, {{"apiUrl", ArgType::text}}, check_api_health_body},
      {"desktop_stage_update", kAsync, {}, stage_update},
      {"get_hardware_config", kSync, {}, get_hardware_config},
      {"save_hardware_config", kSync, {{"config", ArgType::hardware_config}}, save_hardware_config},
      {"print_receipt", kAsync, {{"bytes", ArgType::receipt_bytes}, {"orderId", ArgType::optional_text}},
       print_receipt},
      {"print_html_receipt", kAsync, {{"html", ArgType::text}, {"title", ArgType::text}}, print_html_receipt},
      {"detect_printers", kAsync, {}, detect_printers},
      {"open_cash_drawer", kAsync, {}, open_cash_drawer},
      {"onboarding_get_status", kSync, {}, onboarding_get_status},
      {"onboarding_get_draft", kSync, {}, local_onboarding<onboarding_get_draft_command>},
      {"onboarding_save_local_draft", kSync, {{"draft", ArgType::draft}},
       local_onboarding<onboarding_save_local_draft_command>},
      {"onboarding_add_draft_store", kSync, {{"req", ArgType::store_request}},
       local_onboarding<onboarding_add_draft_store_command>},
      {"onboarding_remove_draft_store", kSync, {{"storeId", ArgType::text}},
       local_onboarding<onboarding_remove_draft_store_command>},
      {"onboarding_add_draft_terminal", kSync, {{"storeId", ArgType::text}, {"req", ArgType::terminal_request}},
       local_onboarding<onboarding_add_draft_terminal_command>},
      {"onboarding_remove_draft_terminal", kSync, {{"terminalId", ArgType::text}},
       local_onboarding<onboarding_remove_draft_terminal_command>},
      {"onboarding_add_draft_staff", kSync, {{"storeId", ArgType::text}, {"req", ArgType::staff_request}},
       local_onboarding<onboarding_add_draft_staff_command>},
      {"onboarding_remove_draft_staff", kSync, {{"storeId", ArgType::text}, {"staffId", ArgType::text}},
       local_onboarding<onboarding_remove_draft_staff_command>},
      {"onboarding_choose_this_terminal", kSync, {{"req", ArgType::choose_terminal_request}},
       local_onboarding<onboarding_choose_this_terminal_command>},
      {"onboarding_reset", kSync, {}, local_onboarding<onboarding_reset_command>},
      {"onboarding_publish",
       kAsync,
       {{"apiUrlParam", ArgType::text},
        {"businessName", ArgType::text},
        {"industry", ArgType::text},
        {"adminEmail", ArgType::text},
        {"adminPassword", ArgType::text},
        {"adminDisplayName", ArgType::optional_text}},
       local_onboarding<onboarding_publish_command>},
      {"onboarding_bind_existing",
       kAsync,
       {{"apiUrlParam", ArgType::text}, {"email", ArgType::text}, {"password", ArgType::text}},
       local_onboarding<onboarding_bind_existing_command>},
      {"onboarding_discover", kAsync, {{"apiUrlParam", ArgType::text}, {"query", ArgType::text}},
       local_onboarding<onboarding_discover_command>},
      {"onboarding_list_tenants", kAsync, {{"apiUrlParam", ArgType::text}, {"search", ArgType::optional_text}},
       local_onboarding<onboarding_list_tenants_command>},
      {"onboarding_sync_governance_staff", kAsync, {}, local_onboarding<onboarding_sync_governance_staff_command>},
  };
  return table;
}

// Scans the table in order for an exact, case-sensitive match. The result points into the static
// table, so the caller may keep it; null means the name is not an application command.
const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : command_table()) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

// Reads the arguments, runs the body and replies; a body that throws rejects with its reason.
void run_command(const CommandBridge& bridge, const CommandRow& row, const CommandCall& call) {
  static const Json kNoArgs = Json::object();
  // Arguments that are not an object, such as null or an array, count as an empty object. A
  // command without arguments then still runs, while one with a required text is rejected with
  // "expected a string". The empty object is static so that the reference stays valid.
  const Json& args = call.args.is_object() ? call.args : kNoArgs;
  for (const ArgSpec& spec : row.args) {
    // Stops at the first failed check: a call is answered once, and the body must not run on
    // arguments it cannot read.
    if (Status checked = check_arg(row.name, args, spec); !checked) {
      call.reply.reject(checked.error().message);
      return;
    }
  }
  if (!row.body) {
    call.reply.reject(std::string(row.name) + " is not available yet");
    return;
  }
  // A shell command (the set-up wizard's among them) sets up a store a reset removed.
  UserStoreWork for_user;
  // JSON access in the bodies throws on a missing key or a wrong type. Catching that here gives
  // the page a rejection naming the command, instead of letting the exception escape into the
  // shell or a pool thread.
  try {
    call.reply.reply(row.body(bridge, args));
  } catch (const std::exception& error) {
    call.reply.reject(std::string(row.name) + " failed: " + error.what());
  }
}

}  // namespace

bool desktop_invoke_handler(const CommandBridge& bridge, const CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  // Returns without touching the reply, which leaves the answer to the caller.
  if (!row) return false;
  if (row->kind == CommandKind::sync) {
    run_command(bridge, *row, call);
  } else {
    // The call is copied because the caller's object may be gone when the task runs, and the row
    // pointer refers to the static table. Only the bridge is held by reference; in run() it is
    // declared after the host, beside which it lives until the loop has ended.
    bridge.spawn_blocking([&bridge, row, call] { run_command(bridge, *row, call); });
  }
  return true;
}

// The names are views of string literals in the table, so they stay valid after the returned
// vector is gone.
std::vector<std::string_view> desktop_command_names() {
  std::vector<std::string_view> names;
  for (const CommandRow& row : command_table()) names.push_back(row.name);
  return names;
}

}  // namespace pos
