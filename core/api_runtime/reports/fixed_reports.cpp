/*
 * Answers the ageing report with one constant body; the state, request and route arguments stay
 * unnamed because none is read, so no parameter changes the reply.
 */
#include "core/api_runtime/reports/fixed_reports.h"

#include "core/api_runtime/api_response.h"

namespace pos {

ApiResponse get_ar_aging_report(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"current", 0},
                                 {"days30", 0},
                                 {"days60", 0},
                                 {"days90", 0},
                                 {"items", Json::array()},
                                 {"over90", 0}});
}

}  // namespace pos
