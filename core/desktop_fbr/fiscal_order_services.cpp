/*
 * Forwards to the optional callbacks in `state.sale.fiscal`, so callers need no checks of their
 * own. Both the service block and the callback are tested first, since calling an empty
 * `std::function` throws.
 */
#include "core/desktop_fbr/fiscal_order_services.h"

namespace pos {

std::optional<Json> fiscal_load_order_detail(const ApiState& state, const std::string& order_id) {
  const FiscalOrderServices* services = state.sale.fiscal.get();
  if (services == nullptr || !services->load_order_detail) return std::nullopt;
  return services->load_order_detail(state, order_id);
}

// Without the callback the terminal counts as online.
bool fiscal_terminal_is_offline(const ApiState& state) {
  const FiscalOrderServices* services = state.sale.fiscal.get();
  return services != nullptr && services->terminal_is_offline && services->terminal_is_offline(state.data_dir);
}

bool fiscal_submit_order(const ApiState& state, const std::string& register_id, const std::string& order_id) {
  const FiscalOrderServices* services = state.sale.fiscal.get();
  if (services == nullptr || !services->submit_order_to_authority) return false;
  return services->submit_order_to_authority(state, register_id, order_id);
}

}  // namespace pos
