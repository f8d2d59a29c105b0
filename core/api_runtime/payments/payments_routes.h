#pragma once
// The route table of the payments family: register sessions and their cash movements, gift
// cards, payment providers and settlement batches.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> payments_routes();

}  // namespace pos
