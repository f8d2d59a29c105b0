#pragma once
// The restaurant floor area table, made on first use by tills that list floor areas.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/result.h"

namespace pos {

// Creates restaurant_floor_areas and its indexes in the state's store when they are missing.
Status ensure_floor_area_schema(const ApiState& state);

}  // namespace pos
