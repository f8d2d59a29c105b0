#include "core/api_runtime/industry/floor_area_schema.h"

namespace pos {

Status ensure_floor_area_schema(const ApiState&) {
  // placeholder: creating restaurant_floor_areas and its indexes in the scope's store fills this;
  // the floor area listing it prepares is not served yet, so there is nothing to make.
  return {};
}

}  // namespace pos
