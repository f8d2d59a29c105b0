/*
 * Joins the kept settings to the tenant's authority in one expression; the temporary pointer keeps
 * the document alive until resolve_fiscal_config has returned.
 */
#include "core/desktop_fbr/register_fiscal_config.h"

#include <utility>

#include "core/desktop_fbr/pos_settings.h"

namespace pos {

std::optional<FiscalSubmissionConfig> resolve_register_fiscal_config(const ApiState& state,
                                                                     const std::string& register_id) {
  return resolve_fiscal_config(*kept_pos_settings_or_builtin(state, register_id),
                               tenant_revenue_authority(state));
}

}  // namespace pos
