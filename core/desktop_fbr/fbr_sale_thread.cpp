#include "core/desktop_fbr/fbr_sale_thread.h"

#include <optional>
#include <utility>

#include "core/desktop_fbr/register_fiscal_config.h"

namespace pos {

void fbr_sale_thread(FbrSaleWork work) {
  submit_order_after_sale(work.state, work.register_id, work.order_id, work.total_amount,
                          work.tax_amount, work.actor_id);
}

void submit_order_after_sale(const ApiState& state, const std::string& register_id,
                             const std::string& order_id, double total_amount, double tax_amount,
                             const std::string& actor_id) {
  std::optional<FiscalSubmissionConfig> config = resolve_register_fiscal_config(state, register_id);
  if (!config) return;
  // placeholder: the fiscal reporting issues record the order's fbr_invoices row (total plus
  // config->pos_fee_amount, tax, actor), defer it while the till is offline and submit it to the
  // authority. Until then a configured sale is neither queued nor sent.
  (void)order_id;
  (void)total_amount;
  (void)tax_amount;
  (void)actor_id;
}

}  // namespace pos
