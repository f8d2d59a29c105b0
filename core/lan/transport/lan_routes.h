#pragma once
// The routes a till serves its branch under /lan/v1, and the four shared operations they are built
// from. The listener decides nothing about consensus, leases or status: the start-up hands in the
// hooks (the summary, the consensus node's message handler, the committed log for the stream and
// the leader's actions), and each request reaches one of them with the caller's verified identity.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/lan/transport/lan_messages.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

// Up to 64 stream frames of committed log entries after a cursor, and the new cursor.
struct LanStreamBatch {
  std::vector<Json> frames;
  int64_t cursor = 0;
};

struct LanActionAnswer {
  uint16_t status = 200;
  Json body;
};

// Each may be called from several request tasks at once; each gets the listener's copy of the
// API state.
struct LanRouteHooks {
  std::function<Json(const ApiState&, const PeerIdentity&)> summary_hook;
  // None while no consensus node runs.
  std::function<std::optional<LanMessage>(const ApiState&, const PeerIdentity&, const LanMessage&)> consensus_hook;
  std::function<LanStreamBatch(const ApiState&, const PeerIdentity&, int64_t cursor)> stream_hook;
  std::function<LanActionAnswer(const ApiState&, const PeerIdentity&, const std::string& action, const Json& body)>
      action_hook;
};

// Whatever hook is left empty answers as a till without that part: no consensus node, no frames,
// 503 "ERR_NOT_READY" for an action, an empty object for the summary.
LanRouteHooks complete_lan_route_hooks(LanRouteHooks hooks);

inline constexpr size_t kLanBodyLimit = 2'097'152;

// {"error": code, "v": 1}
Json lan_error_body(const std::string& code);

// What a route answers; the stream route answers by upgrading instead.
struct LanRouteAnswer {
  uint16_t status = 200;
  std::optional<Json> body;  // none: an empty body
  bool upgrade_to_stream = false;
};

struct LanRouter {
  LanRouteHooks hooks;
  ApiState state;
};
LanRouter build_lan_router(LanRouteHooks hooks, ApiState state);

// One request of a connection whose peer is `peer`, served by the till `own_terminal_id` names.
// `is_upgrade` says whether the request asks for a WebSocket upgrade. A consensus message or an
// action whose caller is this till itself is refused 403 "ERR_IDENTITY": an address that leads
// back here (a stale directory or multicast entry) must never make a till follow or answer itself.
LanRouteAnswer route_lan_request(const LanRouter& router, const PeerIdentity& peer, const std::string& own_terminal_id,
                                 const std::string& method, const std::string& path, const std::string& body,
                                 bool is_upgrade);

// The paths of the table, for the tests and the fuzzer.
std::vector<std::pair<std::string, std::string>> lan_route_table();

}  // namespace pos
