#pragma once
// The route table of the login session, user management and settings family.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> auth_settings_routes();

}  // namespace pos
