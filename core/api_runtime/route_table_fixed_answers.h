#pragma once
// The routes the dispatcher answers itself, with fixed bodies; none reads the body or query.
#include "core/api_runtime/route_table.h"

namespace pos {

ApiResponse health_route(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
ApiResponse health_meta_route(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
ApiResponse health_detail_route(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);
// 200 with an empty JSON array: reports this till does not compute.
ApiResponse empty_list_route(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);
// The hardware actions belong to the desktop shell; the API only acknowledges them.
ApiResponse barcode_lookup_route(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
ApiResponse drawer_open_route(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
ApiResponse printer_test_route(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);
ApiResponse printer_detect_route(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
ApiResponse governance_staff_sync_route(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs& args);
ApiResponse overlap_check_route(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);
// 410 "setup_code_required": tills connect with a setup code now.
ApiResponse setup_code_required_route(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
ApiResponse table_split_route(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
// 501 "table_move_not_built" and "table_merge_not_built": a check neither moves nor merges yet.
ApiResponse table_move_not_built_route(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);
ApiResponse table_merge_not_built_route(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs& args);
ApiResponse food_cost_report_route(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
ApiResponse tips_report_route(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);

}  // namespace pos
