#pragma once
// Register sessions: the cash-drawer shift of one register, opened with a float and closed with a
// counted amount (register_close_out.h). Sessions are found by id or by register and status,
// never by tenant, and a register may hold several open sessions: the current one is the newest.
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/registersessions/open {registerId?, openingFloat?, openingCash?}: 200 with the new
// session's summary. The register is the body's, else the till's own; 400 "register_id_required"
// without either. The float is taken as sent (not rounded, sign not checked).
ApiResponse open_register_session(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// GET /api/registersessions/current?registerId=: the newest open session of the register, or
// null. There is no fallback to the till's own register.
ApiResponse get_current_register_session(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);
// GET /api/registersessions/recent?registerId=&limit=: the register's closed sessions, the latest
// closing first; `limit` 1..20, 5 when absent or not an integer.
ApiResponse list_recent_register_sessions(const ApiState& state, const ApiRequest& request,
                                          const RouteArgs& args);

// The register a movement of money for an order of `order_register` happens at: the request's
// `registerId`, else the till's own register, else the order's. The movement counts in that
// register's drawer, whichever register rang the order up.
std::string movement_register_id(const ApiState& state, const ApiRequest& request,
                                 std::string_view order_register);

// 409 "register_session_required" when a movement at `register_id` needs an open session and the
// register has none. An indexed look-up, kept until a commit changes the sessions.
Status require_movement_session(const ApiState& state, const std::string& register_id);

// Whether a sale must be rung up inside an open session: never when the tenant works without
// register sessions; otherwise unless the setting session.requireOpenSession is exactly "false".
// A settings read that fails keeps the rule on.
bool register_session_required(const ApiState& state);

}  // namespace pos
