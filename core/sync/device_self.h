#pragma once
// What the cloud knows of this device and its tenant (the device operation "self").
#include <optional>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// The answer of "self" fetched with the stored device credential; nothing when the till holds no
// device credential (callers then use their other source); an error text otherwise, such as the
// refusal of a revoked credential.
Result<std::optional<Json>> fetch_device_self(const ApiState& state);

// {"industry_code", "selected_modules"} copied from the answer's "tenant" object ("industry" and
// "selectedModules"), each null when missing: the shape of a governance database tenant row.
Json device_self_industry_modules(const Json& answer);

}  // namespace pos
