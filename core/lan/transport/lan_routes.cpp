/*
 * Decides what a till answers to a LAN request whose peer identity is already established. A fixed
 * table maps method and path to a kind of route, and the dispatcher picks a handler by that kind.
 * Handlers check the body and the sender it claims before they call a hook with the router's
 * state, then wrap the result as a status and JSON. The router must be built through the builder
 * here, which fills in missing hooks, because the handlers call them without testing. The stream
 * route just reports that an upgrade may proceed.
 */
#include "core/lan/transport/lan_routes.h"

#include <array>
#include <string_view>

namespace pos {
namespace {

enum class RouteKind { summary, vote, append, action, stream };

struct LanRoute {
  const char* method;
  const char* path;
  RouteKind kind;
  const char* action;  // for the action routes
};

// The array size must equal the number of rows: a spare slot would hold null pointers, which the
// path comparison reads. The action name is what the hook receives and need not match the path, as
// "reconcile" for the submit route shows.
constexpr std::array<LanRoute, 9> kRoutes{{
    {"GET", "/lan/v1/summary", RouteKind::summary, ""},
    {"POST", "/lan/v1/vote", RouteKind::vote, ""},
    {"POST", "/lan/v1/append", RouteKind::append, ""},
    {"POST", "/lan/v1/lease/request", RouteKind::action, "request"},
    {"POST", "/lan/v1/lease/return", RouteKind::action, "return"},
    {"POST", "/lan/v1/reconcile/submit", RouteKind::action, "reconcile"},
    {"POST", "/lan/v1/stock/decrement", RouteKind::action, "stock_decrement"},
    {"POST", "/lan/v1/stock/lease", RouteKind::action, "stock_lease"},
    {"GET", "/lan/v1/stream", RouteKind::stream, ""},
}};

LanRouteAnswer json_answer(uint16_t status, Json body) { return LanRouteAnswer{status, std::move(body), false}; }

LanRouteAnswer handle_summary_route(const LanRouter& router, const PeerIdentity& peer) {
  return json_answer(200, router.hooks.summary_hook(router.state, peer));
}

LanRouteAnswer handle_action_route(const LanRouter& router, const PeerIdentity& peer, const std::string& action,
                                   const std::string& body) {
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return json_answer(400, lan_error_body("ERR_MALFORMED"));
  if (value.is_object()) {
    auto from = value.find("from");
    // `from` is optional on action routes: a body without it, or with an empty or non-string
    // value, goes on to the hook. A non-empty name must equal the certificate's, so a body from
    // "A" sent by peer "B" gets 403.
    if (from != value.end() && from->is_string() && !from->get_ref<const std::string&>().empty() &&
        from->get_ref<const std::string&>() != peer.terminal_id()) {
      return json_answer(403, lan_error_body("ERR_IDENTITY"));
    }
  }
  LanActionAnswer answer = router.hooks.action_hook(router.state, peer, action, value);
  return json_answer(answer.status, std::move(answer.body));
}

const Envelope& envelope_of(const LanMessage& message) {
  // The explicit return type keeps this a reference into the message; without it the lambda would
  // return a copy. The result is valid as long as the message is.
  return std::visit([](const auto& typed) -> const Envelope& { return typed.envelope; }, message);
}

LanRouteAnswer handle_consensus_route(const LanRouter& router, const PeerIdentity& peer, RouteKind kind,
                                      const std::string& body) {
  std::optional<LanMessage> message;
  if (kind == RouteKind::vote) {
    Result<VoteRequest> read = deserialize_vote_request(body);
    if (!read.ok()) return json_answer(400, lan_error_body("ERR_MALFORMED: " + read.error().message));
    message = LanMessage(std::move(read).value());
  } else {
    Result<AppendRequest> read = deserialize_append_request(body);
    if (!read.ok()) return json_answer(400, lan_error_body("ERR_MALFORMED: " + read.error().message));
    message = LanMessage(std::move(read).value());
  }
  // Stricter than the action routes: the envelope's sender must equal the certificate's terminal,
  // so an empty name is refused too. This runs before the hook, which therefore never sees a
  // message under another till's name.
  if (envelope_of(*message).from != peer.terminal_id()) return json_answer(403, lan_error_body("ERR_IDENTITY"));
  std::optional<LanMessage> reply = router.hooks.consensus_hook(router.state, peer, *message);
  if (!reply) return json_answer(503, lan_error_body("ERR_NOT_READY"));
  if (const auto* vote = std::get_if<VoteResponse>(&*reply)) return json_answer(200, serialize_vote_response(*vote));
  if (const auto* append = std::get_if<AppendResponse>(&*reply)) {
    return json_answer(200, serialize_append_response(*append));
  }
  // The two response types above go out without a `type` tag; a hook that returns a request type
  // gets it serialized with one.
  return json_answer(200, serialize_lan_message(*reply));
}

}  // namespace

Json lan_error_body(const std::string& code) { return Json{{"error", code}, {"v", 1}}; }

LanRouteHooks complete_lan_route_hooks(LanRouteHooks hooks) {
  if (!hooks.summary_hook) hooks.summary_hook = [](const ApiState&, const PeerIdentity&) { return Json::object(); };
  if (!hooks.consensus_hook) {
    hooks.consensus_hook = [](const ApiState&, const PeerIdentity&, const LanMessage&) -> std::optional<LanMessage> {
      return std::nullopt;
    };
  }
  if (!hooks.stream_hook) {
    hooks.stream_hook = [](const ApiState&, const PeerIdentity&, int64_t cursor) { return LanStreamBatch{{}, cursor}; };
  }
  if (!hooks.action_hook) {
    hooks.action_hook = [](const ApiState&, const PeerIdentity&, const std::string&, const Json&) {
      return LanActionAnswer{503, lan_error_body("ERR_NOT_READY")};
    };
  }
  return hooks;
}

LanRouter build_lan_router(LanRouteHooks hooks, ApiState state) {
  return LanRouter{complete_lan_route_hooks(std::move(hooks)), std::move(state)};
}

LanRouteAnswer route_lan_request(const LanRouter& router, const PeerIdentity& peer, const std::string& own_terminal_id,
                                 const std::string& method, const std::string& path, const std::string& body,
                                 bool is_upgrade) {
  const LanRoute* found = nullptr;
  bool path_known = false;
  for (const LanRoute& route : kRoutes) {
    if (path != route.path) continue;
    path_known = true;
    if (method == route.method) found = &route;
  }
  // A known path with the wrong method gives 405, an unknown path 404: GET on the vote path is
  // 405. Paths are compared whole, so a trailing slash or a query string makes 404.
  if (found == nullptr) return LanRouteAnswer{static_cast<uint16_t>(path_known ? 405 : 404), std::nullopt, false};
  // An empty own id switches this test off. The result matters for vote, append and action routes,
  // where a till's call to itself is refused before its body is parsed; summary and stream do not
  // consult it.
  const bool from_itself = !own_terminal_id.empty() && peer.terminal_id() == own_terminal_id;
  switch (found->kind) {
    case RouteKind::summary: return handle_summary_route(router, peer);
    case RouteKind::vote:
    case RouteKind::append:
      if (from_itself) return json_answer(403, lan_error_body("ERR_IDENTITY"));
      return handle_consensus_route(router, peer, found->kind, body);
    case RouteKind::action:
      if (from_itself) return json_answer(403, lan_error_body("ERR_IDENTITY"));
      return handle_action_route(router, peer, found->action, body);
    case RouteKind::stream:
      // A plain GET gets the refusal a WebSocket server gives a request that is not an upgrade.
      if (!is_upgrade) return json_answer(426, lan_error_body("ERR_UPGRADE_REQUIRED"));
      // No hook runs here: the true flag marks the answer as an accepted upgrade, for the caller
      // to carry out.
      return LanRouteAnswer{101, std::nullopt, true};
  }
  return LanRouteAnswer{404, std::nullopt, false};
}

std::vector<std::pair<std::string, std::string>> lan_route_table() {
  std::vector<std::pair<std::string, std::string>> table;
  // Built from the table the dispatcher searches, in the same order, so the two cannot drift
  // apart.
  for (const LanRoute& route : kRoutes) table.emplace_back(route.method, route.path);
  return table;
}

}  // namespace pos
