#pragma once
// What an existing order does once a write has made it fully paid: the stock leaves the shelf,
// the sold prices are remembered and, when the sale is filed, the after-sale work starts. A payment
// or an update that completes an order runs this after its own transaction has committed, once
// per order.
#include <functional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// The order's stored lines ("SELECT * FROM order_items WHERE order_id = ?1"), as the stock guard
// and the decrement read them; none when the query fails.
std::vector<Json> load_stored_order_lines(const ApiState& state, const std::string& order_id);

// The figures the after-sale work gets for a completed order.
struct PaidSale {
  std::string register_id;
  std::string order_id;
  double total_amount = 0;  // the stored total, without the fiscal POS fee
  double tax_amount = 0;
  std::string actor_id;
  // Whether the completing write stored the sale's fiscal row: the after-sale work files that row
  // and has nothing to do for a register that reports nothing.
  bool files_fiscal_row = false;
};

struct SaleCompletion {
  ApiResponse answer;
  // Whether the after-sale thread started (nothing to start is success); the sale stays paid
  // either way.
  Status after_sale_started;
};

// Re-reads the stored lines, takes their stock and remembers the prices of those that can only
// have been priced as their products (neither reports a failure), builds the answer with
// `build_answer`, then starts the after-sale thread of a filed sale. The answer is built before
// the thread starts so that it never shows what that thread writes.
SaleCompletion complete_paid_sale(const ApiState& state, const PaidSale& sale,
                                  const std::function<ApiResponse()>& build_answer);

}  // namespace pos
