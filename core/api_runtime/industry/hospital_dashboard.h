#pragma once
// The hospital overview: ward occupancy, billed value, payer claims and their approval, discharge
// bills still open, the waiting queue and access audits awaiting review, counted on each request
// from every row of the store.
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// The records the figures are counted from, each list as the store reads it (camelCase rows).
struct HospitalRecords {
  std::vector<Json> beds;
  std::vector<Json> billable_services;
  std::vector<Json> payer_claims;
  std::vector<Json> discharge_bills;
  std::vector<Json> queue_tokens;
  std::vector<Json> privacy_audits;
};

// The dashboard's answer object. Statuses are compared exactly; an amount is a number or a text
// that reads whole as one, else 0; a sum that is not finite is null.
Json hospital_dashboard_figures(const HospitalRecords& records);

// GET /api/hospital/dashboard: 200 with the figures of every row of the store, of any tenant. A
// read that fails counts as no rows; the request itself is not read.
ApiResponse hospital_dashboard(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);

}  // namespace pos
