#pragma once
// The page half of the command bridge and the messages it exchanges with the native half.
//
// Two scripts go into the main window's top frame at document start. The page's world gets
// `__WEBSHELL_INTERNALS__` (invoke, the callback plumbing of events, the window's label); it
// reaches native code only through DOM events on its own document. An isolated script world, which
// page scripts cannot enter, holds the only script-message handler: it forwards those events to
// native code and the replies back. Other frames get neither script, and the handler exists in no
// world they can reach; a cross-origin frame cannot dispatch events on the top document either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos::webshell {

// Names of one host's bridge; the DOM event names carry a random token so they never collide with
// the page's own events.
struct BridgeNames {
  std::string world;    // the isolated script world
  std::string handler;  // the script-message handler in that world
  std::string call_event, reply_event, event_event;
  std::string deliver_function;  // the isolated world's entry for events
};
BridgeNames make_bridge_names();

std::string page_bridge_script(const BridgeNames& names, std::string_view window_label);
std::string isolated_bridge_script(const BridgeNames& names);

struct BridgeRequest {
  Json id;  // the page's call id, sent back with the reply
  std::string command;
  Json args;  // an object
};
// A request as the page's script sends it: {"id", "cmd", "args"}.
Result<BridgeRequest> parse_bridge_request(std::string_view text);
// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}.
std::string bridge_reply_text(const Json& id, const Result<Json>& outcome);
// The script, for the isolated world, that hands one event message to page callback `callback`.
std::string event_delivery_script(const BridgeNames& names, uint64_t callback, const Json& message);

// Where the main view may go: the page's origin, and the data:, blob: and about: documents of its
// own frames (they get no bridge, and the page's origin check refuses their calls).
bool main_view_may_navigate(std::string_view url);

// "scheme://host[:port]" of an absolute URL with an authority, scheme and host in lower case;
// empty for any other text (data:, about:, blob: and the like have no origin of their own here).
std::string origin_of(std::string_view url);

}  // namespace pos::webshell
