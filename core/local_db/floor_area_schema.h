#pragma once
// The restaurant floor area table, made on first use by tills that list floor areas.
#include <filesystem>

#include "core/base/result.h"

namespace pos {

// Creates restaurant_floor_areas and its indexes in the scope's store when they are missing.
Status ensure_floor_area_schema(const std::filesystem::path& scope_dir);

}  // namespace pos
