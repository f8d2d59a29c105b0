/*
 * Reads the invoice fee from the register's resolved fiscal configuration, or gives 0 without one.
 */
#include "core/desktop_fbr/pos_fee.h"

#include "core/desktop_fbr/register_fiscal_config.h"

namespace pos {

double pos_fee_for_register(const ApiState& state, const std::string& register_id) {
  auto config = resolve_register_fiscal_config(state, register_id);
  return config ? config->pos_fee_amount : 0.0;
}

}  // namespace pos
