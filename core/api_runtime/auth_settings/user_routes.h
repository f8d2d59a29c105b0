#pragma once
// The back office's user management: list, show, create and edit local users, and reset a user's
// password. The dispatcher lets only managers in; making or changing an owner takes the owner.
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

ApiResponse list_users(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse get_user(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse create_user(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse update_user(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse reset_user_password(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);

// First and last name joined by one space, a blank part left out; none when both are blank.
std::optional<std::string> join_display_name(std::string_view first, std::string_view last);

}  // namespace pos
