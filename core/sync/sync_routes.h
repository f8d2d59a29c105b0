#pragma once
// The route table of the sync family: the sync status and a forced cycle, the cloud health, the
// conflict list and its resolution, and the sync key of the signed-in session.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> sync_routes();

}  // namespace pos
