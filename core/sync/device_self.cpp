#include "core/sync/device_self.h"

namespace pos {

Result<std::optional<Json>> fetch_device_self(const ApiState&) {
  // placeholder: device enrolment fills this (the stored device credential, its revocation and the
  // one-minute cache of "self"); until a till can enrol it never holds a device credential.
  return std::optional<Json>{};
}

Json device_self_industry_modules(const Json& answer) {
  Json row = {{"industry_code", nullptr}, {"selected_modules", nullptr}};
  if (!answer.is_object()) return row;
  auto tenant = answer.find("tenant");
  if (tenant == answer.end() || !tenant->is_object()) return row;
  if (auto industry = tenant->find("industry"); industry != tenant->end()) {
    row["industry_code"] = *industry;
  }
  if (auto modules = tenant->find("selectedModules"); modules != tenant->end()) {
    row["selected_modules"] = *modules;
  }
  return row;
}

}  // namespace pos
