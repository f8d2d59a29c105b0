#pragma once
// The fiscal configuration of one register as a sale meets it: the register's settings (or its
// built-in document when they cannot be loaded) resolved for the tenant's revenue authority.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/desktop_fbr/fiscal_config.h"

namespace pos {

// None when fiscal reporting is off or not usable for the register. Loading the settings makes the
// register's settings row when it is missing. Never fails.
std::optional<FiscalSubmissionConfig> resolve_register_fiscal_config(const ApiState& state,
                                                                     const std::string& register_id);

}  // namespace pos
