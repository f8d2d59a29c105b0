#pragma once
// The login session's routes: open it (login), renew its tokens (refresh), close it (logout) and
// report its user (GET /api/auth/me and GET /api/users/me).
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

ApiResponse login(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse refresh_session(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse logout(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse get_current_user(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
