#include "core/api_runtime/route_table_fixed_answers.h"

#include "core/api_runtime/api_response.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {

// Fixed by design: liveness only says the API answers; it reads nothing.
ApiResponse health_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return health_response();
}

// Fixed by design: the version and runtime of this build, not of any store.
ApiResponse health_meta_route(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return health_meta_response(state);
}

// Fixed by design: the local store is always SQLite; only the cloud setting varies.
ApiResponse health_detail_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  Json body = Json::object();
  body["ok"] = true;
  body["service"] = "quorvel-pos-api";
  body["mode"] = "desktop";
  body["runtime"] = "desktop-native";
  body["checks"] = Json{{"database", Json{{"ok", true}, {"dialect", "sqlite"}}},
                        {"governanceDatabase", Json{{"configured", cloud_backend_configured()}}}};
  body["traceId"] = new_clock_uuid_text();
  return json_response(200, body);
}

// Fixed by design: reports this till does not compute answer an empty list.
ApiResponse empty_list_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_list_response(200, Json::array());
}

// Fixed by design: barcode scanners are the desktop shell's; the API finds nothing itself.
ApiResponse barcode_lookup_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"found", false}, {"product", nullptr}});
}

// Fixed by design: the desktop shell opens the drawer; the API only acknowledges.
ApiResponse drawer_open_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200,
                       Json{{"accepted", true},
                            {"message", "Cash drawer open command dispatched to desktop shell."}});
}

// Fixed by design: the desktop shell prints; the API only acknowledges.
ApiResponse printer_test_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(
      200, Json{{"accepted", true}, {"message", "Print test dispatched to desktop shell."}});
}

// Fixed by design: the desktop shell detects printers; the API lists none.
ApiResponse printer_detect_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200,
                       Json{{"printers", Json::array()},
                            {"ports", Json::array()},
                            {"message", "Printer detection is handled by the desktop shell."}});
}

// Fixed by design: staff come from the onboarding draft; a local till imports none.
ApiResponse governance_staff_sync_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"importedStaffCount", 0}});
}

// Fixed by design: the till keeps no schedule that could overlap.
ApiResponse overlap_check_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"hasOverlap", false}});
}

// Fixed by design: connecting to a tenant takes a setup code now.
ApiResponse setup_code_required_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return error_response(410, "setup_code_required",
                        "Connecting a till now uses a setup code from your administrator.");
}

// Fixed by design: the till acknowledges a split with a new order id and keeps no split.
ApiResponse table_split_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"newOrderId", new_clock_uuid_text()}});
}

// Until moving a check is built, the till says so: an acknowledgement would let a screen show a
// check on a table it never reached.
ApiResponse table_move_not_built_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return error_response(501, "table_move_not_built",
                        "Moving a check to another table is not available on this till yet.");
}

// Likewise for merging: no lines move, so the answer must not claim they did.
ApiResponse table_merge_not_built_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return error_response(501, "table_merge_not_built", "Merging checks is not available on this till yet.");
}

// Fixed by design: the till does not compute food cost; the report is empty.
ApiResponse food_cost_report_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"items", Json::array()},
                                 {"totalFoodCost", 0},
                                 {"totalSales", 0},
                                 {"foodCostPercent", 0}});
}

// Fixed by design: the till does not record tips; the report is empty.
ApiResponse tips_report_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"items", Json::array()}, {"totalTips", 0}});
}

}  // namespace pos
