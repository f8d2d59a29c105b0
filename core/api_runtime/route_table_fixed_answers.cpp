#include "core/api_runtime/route_table_fixed_answers.h"

#include "core/api_runtime/api_response.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {

ApiResponse health_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return health_response();
}

ApiResponse health_meta_route(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return health_meta_response(state);
}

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

ApiResponse empty_list_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_list_response(200, Json::array());
}

ApiResponse no_content_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  ApiResponse response;
  response.status = 204;
  return response;
}

ApiResponse barcode_lookup_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"found", false}, {"product", nullptr}});
}

ApiResponse drawer_open_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200,
                       Json{{"accepted", true},
                            {"message", "Cash drawer open command dispatched to desktop shell."}});
}

ApiResponse printer_test_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(
      200, Json{{"accepted", true}, {"message", "Print test dispatched to desktop shell."}});
}

ApiResponse printer_detect_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200,
                       Json{{"printers", Json::array()},
                            {"ports", Json::array()},
                            {"message", "Printer detection is handled by the desktop shell."}});
}

ApiResponse governance_staff_sync_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"importedStaffCount", 0}});
}

ApiResponse overlap_check_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"hasOverlap", false}});
}

ApiResponse setup_code_required_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return error_response(410, "setup_code_required",
                        "Connecting a till now uses a setup code from your administrator.");
}

ApiResponse table_split_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"newOrderId", new_clock_uuid_text()}});
}

ApiResponse table_merge_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_field_response("movedLines", 0);
}

ApiResponse food_cost_report_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"items", Json::array()},
                                 {"totalFoodCost", 0},
                                 {"totalSales", 0},
                                 {"foodCostPercent", 0}});
}

ApiResponse tips_report_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"items", Json::array()}, {"totalTips", 0}});
}

}  // namespace pos
