#include "core/desktop_fbr/register_fiscal_config.h"

#include <utility>

#include "core/desktop_fbr/pos_settings.h"

namespace pos {

std::optional<FiscalSubmissionConfig> resolve_register_fiscal_config(const ApiState& state,
                                                                     const std::string& register_id) {
  Result<Json> loaded = load_pos_settings(state, register_id, /*mask=*/false);
  Json settings = loaded.ok() ? std::move(*loaded) : serialize_pos_settings(register_id);
  return resolve_fiscal_config(settings, tenant_revenue_authority(state));
}

}  // namespace pos
