#pragma once
// The restaurant floor plan on stores made before its current form: the floor area table and the
// layout columns of dining tables, brought in on first use.
#include <filesystem>

#include "core/base/result.h"

namespace pos {

// Creates restaurant_floor_areas and its location index in the scope's store when they are
// missing; the store's text of the first statement that fails.
Status ensure_floor_area_schema(const std::filesystem::path& scope_dir);

// Adds the layout columns (floor and area names, position, size, rotation, shape) that the
// scope's dining_tables lacks, in a fixed order; the first refused addition ends it with the
// store's text, the columns after it untried. A store without dining_tables fails on the first.
Status migrate_dining_table_layout(const std::filesystem::path& scope_dir);

}  // namespace pos
