#include "core/api_runtime/reports/z_report.h"

#include <optional>
#include <string>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/reports/refund_totals.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/request_context.h"

namespace pos {

ApiResponse get_z_report(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  const std::string& register_id = args.param("registerId");
  ApiRequest summary_request;
  summary_request.method = "GET";
  summary_request.query = request.query;
  summary_request.query["registerId"] = register_id;
  // Only the totals reach the reply, so neither the order load nor the rollup runs. A blank
  // register would drop out of the filter and count every register's sales.
  SalesTotals totals;
  Json refunds = empty_refund_totals();
  if (query_param(summary_request, "registerId")) {
    totals = compute_sales_totals(state, summary_request, "z-report");
    refunds = refund_totals(state, summary_request, "z-report");
  }
  std::optional<std::string> date = query_param(request, "date");
  return json_response(200, Json{{"cashMovements", Json::array()},
                                 {"date", date ? Json(*date) : Json(nullptr)},
                                 {"refunds", std::move(refunds)},
                                 {"registerId", register_id},
                                 {"sales", summary_from_totals(totals)}});
}

}  // namespace pos
