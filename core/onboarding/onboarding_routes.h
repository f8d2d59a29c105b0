#pragma once
// The route table of the onboarding family: the draft, publishing, status, tenants and terminals.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> onboarding_routes();

}  // namespace pos
