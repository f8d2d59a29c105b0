/*
 * Settles a newly paid order from a single load of its stored lines: the same rows feed the stock
 * decrement and then the price memory, after which the answer is built and the after-sale thread
 * may start. Only that last step can report a failure to the caller.
 */
#include "core/api_runtime/orders/sale_completion.h"

#include <utility>

#include "core/api_runtime/orders/after_sale_thread.h"
#include "core/api_runtime/orders/remembered_prices.h"
#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

std::vector<Json> load_stored_order_lines(const ApiState& state, const std::string& order_id) {
  auto rows =
      query_rows_json(state.data_dir, "SELECT * FROM order_items WHERE order_id = ?1", {order_id});
  // A failed query looks the same as an order without lines, so the stock and price steps then
  // receive an empty list.
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

SaleCompletion complete_paid_sale(const ApiState& state, const PaidSale& sale,
                                  const std::function<ApiResponse()>& build_answer) {
  std::vector<Json> lines = load_stored_order_lines(state, sale.order_id);
  decrement_sale_stock(state, lines);
  remember_sale_prices(state, stored_lines_priced_as_products(state, lines));
  SaleCompletion completion{build_answer(), Status{}};
  if (!sale.files_fiscal_row) return completion;
  completion.after_sale_started =
      spawn_after_sale_thread(state, sale.register_id, sale.order_id, sale.total_amount,
                              sale.tax_amount, sale.actor_id);
  return completion;
}

}  // namespace pos
