#pragma once
// What a sale asks of the branch's LAN cluster: a number from this till's receipt-number lease,
// and whether the branch still has the stock the sale's lines take. The LAN module answers; the
// start-up hands its answers to the API state (`SaleServices::lan`). Without them the till answers
// alone: it can hold no lease, and no other till shares its stock.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Why the guard refused one line. `code` is "ERR_INSUFFICIENT" when the branch has too little
// stock; any other ERR_ code means the decrement could not be confirmed.
struct StockGuardFailure {
  std::string code;
  std::string product_id;
  std::string product_name;  // as the line carried it; may be blank
  double available = 0;      // what the branch or the lease still had; 0 when unknown
  double requested = 0;
};

struct SaleLanAnswers {
  // The lease-drawn number for `spend_id` (the id of the order being created). Asked only while
  // the tenant runs one LAN receipt sequence.
  std::function<Result<std::string>(const ApiState&, const std::string& spend_id)>
      leased_receipt_number;
  // Nothing when the sale may go ahead. `lines` are the sale's lines (objects with `productId` or
  // `product_id` and `quantity`); `order_id` names the sale's spends.
  std::function<std::optional<StockGuardFailure>(const ApiState&, const std::vector<Json>& lines,
                                                 const std::string& order_id)>
      guard_sale_stock;
};

// The branch stock guard that a sale paid in full passes before it is stored, so that two tills
// of a branch cannot both sell the last unit of a scarce product: the LAN's verdict, else nothing.
std::optional<StockGuardFailure> guard_sale_stock(const ApiState& state,
                                                  const std::vector<Json>& lines,
                                                  const std::string& order_id);

// The LAN's lease-drawn number for `spend_id`; without the LAN's answers the refusal of a spent
// lease (409 "receipt_numbers_exhausted"), since no lease can be held.
Result<std::string> leased_receipt_number(const ApiState& state, const std::string& spend_id);

// 409 "insufficient_stock" for "ERR_INSUFFICIENT", else 503 "stock_guard_unavailable", with a
// sentence the cashier can act on and the refusal's productId, available and requested.
ApiResponse stock_guard_refusal_response(const StockGuardFailure& refusal);

}  // namespace pos
