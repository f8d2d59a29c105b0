#pragma once
// The fiscal side of one fully paid sale, run on a thread of its own so the cashier never waits
// for the revenue authority: the sale's invoice is recorded and submitted, or left for the retry
// pass while the till is offline.
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// What a per-sale thread carries: its own copy of the request state and the sale's figures
// (major units, the fiscal POS fee not included).
struct FbrSaleWork {
  ApiState state;
  std::string register_id;
  std::string order_id;
  double total_amount = 0;
  double tax_amount = 0;
  std::string actor_id;
};

// The thread body: submit_order_after_sale with the carried values. Reports nothing.
void fbr_sale_thread(FbrSaleWork work);

// Resolves the register's fiscal configuration; with none (reporting off or incomplete) it ends
// there, writing nothing and logging nothing.
void submit_order_after_sale(const ApiState& state, const std::string& register_id,
                             const std::string& order_id, double total_amount, double tax_amount,
                             const std::string& actor_id);

}  // namespace pos
