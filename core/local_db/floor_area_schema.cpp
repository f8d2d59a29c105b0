#include "core/local_db/floor_area_schema.h"

namespace pos {

Status ensure_floor_area_schema(const std::filesystem::path&) {
  // placeholder: creating restaurant_floor_areas and its indexes in the scope's store fills this;
  // the floor area listing it prepares is not served yet, so there is nothing to make.
  return {};
}

}  // namespace pos
