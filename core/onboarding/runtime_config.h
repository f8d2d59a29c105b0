#pragma once
// The cloud context of a request and the runtime configuration as the onboarding routes answer it
// (the record itself is folded in core/sync/runtime_config_record.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/local_db/onboarding_state.h"
#include "core/sync/runtime_config_record.h"

namespace pos {

// Fails only with "POS API URL is not configured".
Result<CloudContext> build_cloud_context(const ApiState& state);

// Every key in declared order, absent values as null.
OrderedJson runtime_config_json(const RuntimeConfig& config);
// 200 with the runtime configuration as the whole body.
ApiResponse onboarding_state_response(const RuntimeConfig& config);

}  // namespace pos
