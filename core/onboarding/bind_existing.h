#pragma once
// Binding this till to a tenant that already exists in the cloud: after the setup code, the chosen
// store and register are bound in the cloud, the tenant is laid down in the till's own store with
// the device credential, and the tenant's users are imported. Also the cloud's login answer that
// the shell's bind command reads.
#include <cstdint>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

namespace pos {

// POST /api/onboarding/bind-existing {tenantId, storeId, registerId, ...}: 200 with the onboarding
// status, state "Bound".
ApiResponse handle_onboarding_bind_existing(const ApiState& state, const ApiRequest& request,
                                            const RouteArgs& args);

// The cloud's login answer.
struct BindResult {
  std::string token;
  std::string refresh_token;
  std::string tenant_id;
  std::string user_id;
  int32_t role = 0;
};

// All five members required and none given twice; `role` a JSON integer within the signed 32-bit
// range. Other members are ignored. Fails with the reader's text.
Result<BindResult> bind_result_from_json_text(const std::string& text);

}  // namespace pos
