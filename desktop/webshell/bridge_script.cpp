/*
 * Builds the two scripts that carry calls between the page and native code, and reads and writes
 * the JSON they exchange. A call leaves the page as a DOM event, the isolated script posts it to
 * the native handler, and the reply returns as another event that settles the promise stored under
 * its id. Native events take a shorter way, through a script that calls the isolated world's
 * deliver function. Both scripts and each delivery must be built from the same BridgeNames, or the
 * two sides listen for different events. The URL helpers at the end decide where the main view may
 * navigate.
 */
#include "desktop/webshell/bridge_script.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "desktop/webshell/shell_config.h"
#include "platform/random.h"

namespace pos::webshell {
namespace {

// A JSON string is also a JavaScript string literal, so dumping the text adds the quotes and
// escapes whatever could end the literal early.
std::string js_string(std::string_view text) { return Json(std::string(text)).dump(); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty, since an empty pattern matches at each position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The quotes come with the value, which is why the placeholders stand bare in the scripts: `var
// CALL = %CALL%` becomes `var CALL = "webshell:call:..."`. A placeholder that a script does not
// use is simply not found.
std::string with_names(std::string script, const BridgeNames& names) {
  script = replace_all(std::move(script), "%CALL%", js_string(names.call_event));
  script = replace_all(std::move(script), "%REPLY%", js_string(names.reply_event));
  script = replace_all(std::move(script), "%EVENT%", js_string(names.event_event));
  script = replace_all(std::move(script), "%HANDLER%", js_string(names.handler));
  return replace_all(std::move(script), "%DELIVER%", js_string(names.deliver_function));
}

// The page's world. What it uses of the page's globals is taken before any page script runs, so a
// page that replaces JSON or dispatchEvent later cannot bend the bridge of another caller.
constexpr std::string_view kPageScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__WEBSHELL_INTERNALS__')) return;
  var CALL = %CALL%, REPLY = %REPLY%, EVENT = %EVENT%;
  var doc = document;
  var listen = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify, parse = JSON.parse;
  var pending = new Map();
  var callbacks = new Map();
  var nextCall = 1, nextCallback = 1;

  listen.call(doc, REPLY, function (event) {
    var reply;
    try { reply = parse(event.detail); } catch (_) { return; }
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
  });
  listen.call(doc, EVENT, function (event) {
    var delivery;
    try { delivery = parse(event.detail); } catch (_) { return; }
    var entry = callbacks.get(delivery.callback);
    if (!entry) return;
    if (entry.once) callbacks.delete(delivery.callback);
    entry.fn(delivery.message);
  });

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') { reject('command name must be a string'); return; }
      var id = nextCall++;
      var detail;
      try { detail = stringify({ id: id, cmd: cmd, args: args === undefined || args === null ? {} : args }); }
      catch (error) { reject('command ' + cmd + ': arguments are not JSON: ' + String(error)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      if (ready) dispatch.call(doc, new Custom(CALL, { detail: detail })); else queued.push(detail);
    });
  }
  // The two worlds' scripts run at document start in an order WebKit does not promise, so calls
  // wait until the isolated world has said it listens: it says so when it starts, and again when
  // this world asks (for when it started first).
  var ready = false, queued = [];
  listen.call(doc, CALL + ':ready', function () {
    if (ready) return;
    ready = true;
    var waiting = queued;
    queued = [];
    for (var i = 0; i < waiting.length; i++) dispatch.call(doc, new Custom(CALL, { detail: waiting[i] }));
  });
  dispatch.call(doc, new Custom(CALL + ':hello'));
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }

  var label = %LABEL%;
  var current = Object.freeze({ label: label });
  Object.defineProperty(window, '__WEBSHELL_INTERNALS__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      metadata: Object.freeze({ currentWindow: current, currentWebview: current })
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// The isolated world: the only holder of the script-message handler.
constexpr std::string_view kIsolatedScript = R"JS((function () {
  'use strict';
  var handler = window.webkit.messageHandlers[%HANDLER%];
  var CALL = %CALL%, REPLY = %REPLY%, EVENT = %EVENT%;
  function send(type, detail) { document.dispatchEvent(new CustomEvent(type, { detail: detail })); }
  document.addEventListener(CALL, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    handler.postMessage(detail).then(function (reply) { send(REPLY, reply); }, function (error) {
      var id = null;
      try { id = JSON.parse(detail).id; } catch (_) {}
      send(REPLY, JSON.stringify({ id: id, ok: false, error: String(error && error.message || error) }));
    });
  });
  window[%DELIVER%] = function (detail) { send(EVENT, detail); };
  document.addEventListener(CALL + ':hello', function () { send(CALL + ':ready', null); });
  send(CALL + ':ready', null);
})();
)JS";

}  // namespace

BridgeNames make_bridge_names() {
  // One token goes into all six names, so the names of one bridge belong together and differ from
  // those of another host.
  std::string token = platform::random_hex(8);
  // Filled by position: the order must follow the fields of BridgeNames, from world to
  // deliver_function. Most are strings of the same shape, so the compiler would not notice a swap.
  return BridgeNames{
      "webshell-bridge-" + token, "webshell_" + token, "webshell:call:" + token, "webshell:reply:" + token,
      "webshell:event:" + token, "__webshellDeliver_" + token,
  };
}

std::string page_bridge_script(const BridgeNames& names, std::string_view window_label) {
  // The label goes in last, after the names, so a label that happened to contain `%CALL%` would
  // stay as written.
  return replace_all(with_names(std::string(kPageScript), names), "%LABEL%", js_string(window_label));
}

std::string isolated_bridge_script(const BridgeNames& names) { return with_names(std::string(kIsolatedScript), names); }

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into an ordinary error.
  Json request = Json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return fail("malformed bridge call");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return fail("malformed bridge call");
  BridgeRequest parsed;
  // The id is kept as raw JSON and not checked, because it is only echoed in the reply. A call
  // without one gets null, which matches no pending promise in the page.
  parsed.id = request.value("id", Json(nullptr));
  parsed.command = cmd->get<std::string>();
  auto args = request.find("args");
  // Missing arguments, or a value such as [1, 2], become an empty object, so args holds an object
  // after a successful parse.
  parsed.args = args != request.end() && args->is_object() ? *args : Json::object();
  return parsed;
}

std::string bridge_reply_text(const Json& id, const Result<Json>& outcome) {
  Json reply{{"id", id}, {"ok", outcome.ok()}};
  if (outcome) {
    reply["value"] = *outcome;
  } else {
    reply["error"] = outcome.error().message;
  }
  // Invalid UTF-8 in a value or error message is replaced by the substitution character. The
  // default dump would throw, and the page's promise would stay pending.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_delivery_script(const BridgeNames& names, uint64_t callback, const Json& message) {
  // The message is encoded twice. The first dump gives JSON text such as
  // {"callback":7,"message":"hi"}; js_string then quotes that text as one literal, because the
  // page expects a string in the event's detail and parses it itself.
  std::string detail =
      Json{{"callback", callback}, {"message", message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "window[" + js_string(names.deliver_function) + "](" + js_string(detail) + ");";
}

bool main_view_may_navigate(std::string_view url) {
  if (origin_of(url) == kPageOrigin) return true;
  for (std::string_view scheme : {"data:", "blob:", "about:"}) {
    // The length is checked first because std::equal reads as many characters from the URL as the
    // scheme has. Only the URL's side is lowered, so the schemes in the list must be lower case;
    // `DATA:text/html` then matches.
    if (url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

std::string origin_of(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") return {};
  std::string_view scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return {};
  }
  std::string_view rest = url.substr(colon + 3);
  // The authority ends at the first slash, question mark or hash, or at the end of the text.
  // Cutting there first keeps an @ in the path from being read as the end of the credentials.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string origin;
  for (char c : scheme) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  origin += "://";
  for (char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

}  // namespace pos::webshell
