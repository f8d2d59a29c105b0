#include "core/desktop_fbr/fbr_sale_thread.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/fiscal_order_services.h"
#include "core/desktop_fbr/register_fiscal_config.h"

namespace pos {
namespace {

// The active tenant; when its document cannot be read just now, the tenant the order was stored
// under, so the sale is still queued under the right owner.
std::optional<std::string> sale_tenant_id(const ApiState& state, const std::string& order_id) {
  Result<std::string> tenant_id = current_tenant_id(state);
  if (tenant_id.ok()) return std::move(tenant_id).value();
  std::optional<Json> order = fiscal_load_order_detail(state, order_id);
  return order ? json_field_string(*order, "tenantId") : std::nullopt;
}

}  // namespace

void fbr_sale_thread(FbrSaleWork work) {
  submit_order_after_sale(work.state, work.register_id, work.order_id, work.total_amount,
                          work.tax_amount, work.actor_id);
}

void submit_order_after_sale(const ApiState& state, const std::string& register_id,
                             const std::string& order_id, double total_amount, double tax_amount,
                             const std::string& actor_id) {
  std::optional<FiscalSubmissionConfig> config = resolve_register_fiscal_config(state, register_id);
  if (!config) return;
  std::optional<std::string> tenant_id = sale_tenant_id(state, order_id);
  if (!tenant_id) return;
  (void)ensure_fbr_invoice_row(state, *tenant_id, order_id, total_amount + config->pos_fee_amount, tax_amount,
                               actor_id);
  if (fiscal_terminal_is_offline(state)) {
    // The row stays Pending without a retry time; the pending queue takes it up once it is due.
    append_log_line(state.data_dir, "INFO", "fbr",
                    fmt::format("submit deferred order_id={} register_id={} reason=terminal_offline",
                                order_id, register_id));
    return;
  }
  (void)fiscal_submit_order(state, register_id, order_id);
}

}  // namespace pos
