#pragma once
// The tenant listing routes: the till knows exactly one tenant, its own, and lists it or finds it
// by id. Both only read. Also the entry of the cloud's tenant search list.
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

namespace pos {

struct PublicTenant {
  std::string id;
  std::string name;
  std::string industry;
};

// GET /api/onboarding/tenants[?search=text]: the local tenant record when the search text (case
// ignored) occurs in its tenant id, display name or business name; 200 with an array.
ApiResponse handle_onboarding_list_tenants(const ApiState& state, const ApiRequest& request,
                                           const RouteArgs& args);
// GET /api/onboarding/tenants/{tenantId}: 200 with the record whose id or tenant id is exactly the
// id, else 404 with an empty body.
ApiResponse handle_onboarding_get_tenant(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);

// The cloud's tenant list: an array of {id, name, industry}, every member a required text. The
// whole list fails on one malformed entry, with the reader's text.
Result<std::vector<PublicTenant>> public_tenants_from_json_text(const std::string& text);

}  // namespace pos
