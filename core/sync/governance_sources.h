#pragma once
// The two cloud sources of a tenant's governance records, bundled so that a caller (or a test)
// can put its own in place.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/governance_d1.h"
#include "core/sync/device_self.h"

namespace pos {

struct GovernanceSources {
  std::function<Result<std::optional<Json>>(const ApiState&)> fetch_device_self =
      pos::fetch_device_self;
  std::function<Result<std::vector<Json>>(const std::string&, const std::string&, const Json&)>
      query_governance_d1 = pos::query_governance_d1;
};

}  // namespace pos
