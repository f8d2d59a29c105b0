#include "core/lan/leases/sale_stock_guard.h"

#include "core/api_runtime/request_context.h"

namespace pos {

std::optional<StockGuardFailure> lan_guard_sale_stock(const ApiState& state,
                                                      const std::vector<Json>& lines,
                                                      const std::string& order_id) {
  // The exact text counts: "TRUE" or " true" leave the till outside the cluster.
  if (read_tenant_setting(state, "lan.enabled") != "true") return std::nullopt;
  if (lines.empty()) return std::nullopt;
  // placeholder: the LAN consensus and leases issues fill in the constrained-line pick, the
  // leader's "stock_decrement" and the stock-lease path. Until then no cluster and no stock lease
  // can exist on this till, so there is nothing to confirm against and the sale goes ahead.
  (void)order_id;
  return std::nullopt;
}

}  // namespace pos
