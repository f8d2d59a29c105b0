#pragma once
// Report routes that answer constant figures: every amount the integer 0, every list empty.
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/invoicing/reports/ar-aging: {current, days30, days60, days90, items: [], over90}.
ApiResponse get_ar_aging_report(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);

}  // namespace pos
