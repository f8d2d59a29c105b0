#pragma once
// What a sale may take off the till's own prices, and who may take more. A line priced below the
// price the till gives it asks for `price.override`; a discount beyond what the promotion
// calculation gives the same cart and coupon asks for `discount.override`. The owner's and the
// manager's default keys hold both, so the checks only ever stop the roles below them. Both the
// new sale (POST /api/orders) and the change of an open one (PUT /api/orders/{id}) pass them.
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_totals.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/base/result.h"

namespace pos {

// A sale's figures hold together: 400 "invalid_amount" for a subtotal, tax, discount or charge
// below 0, a total below 0, or a discount above the lines' total (the subtotal for a sale without
// lines), each with a sentence naming the figure. Reads nothing.
Status check_sale_totals(const OrderAmounts& amounts, const std::vector<Json>& lines);

// What an open order already holds when it is changed: lines, a discount and a tax that passed
// these checks when they were stored, so a tab re-sent as it stands asks for no key again. The
// discount and the tax stand only for that same cart; a changed cart is weighed afresh.
struct StandingSale {
  std::vector<Json> lines;
  double discount = 0;
  double tax = 0;
  // The order itself: the bookings it already holds are its own to sell.
  std::string order_id;
};

// Whether `lines` are the standing lines as stored, in order: the same products, quantities,
// unit prices and line totals (to the cent; quantities to a thousandth).
bool holds_same_cart(const StandingSale& standing, const std::vector<Json>& lines);

// The sale as the checks read it: `items` are the body's lines as sent (for the names a line may
// carry: `variantId`, `menuBoardId`, `dealId`, `appointmentId`, its `modifiers`' ids), `lines`
// the same lines normalised, in the same order; `customer_segment` the segment of the sale's
// customer (a customer the till holds), none without one.
struct SaleUnderCheck {
  const Json* body = nullptr;
  std::vector<Json> items;
  const std::vector<Json>* lines = nullptr;
  const OrderAmounts* amounts = nullptr;
  std::optional<std::string> customer_segment;
  const StandingSale* standing = nullptr;  // none for a new sale
  // When given, receives the till's own prices of the lines and the bookings the sale sells.
  SalePrices* priced = nullptr;
  // The catalog rows the sale names, when the caller read them for its other checks; otherwise
  // the check reads them itself.
  const SaleCatalog* catalog = nullptr;
};

// The till's own unit price of a line, before its modifiers, is what sale_own_prices gives: the
// price source the line names where it applies to the line, else the product's own price; a name
// that points elsewhere is refused with its own code before any key is asked for.
// 403 "permission_required" (require_permission) for a signed-in user without the key a line or
// the discount needs; a store read that fails answers its failure. Writes nothing.
Status check_sale_overrides(const ApiState& state, const SaleUnderCheck& sale);

// A sale is paid when what was paid and its tenders both cover what is due (the total and the
// fiscal fee) and the total is above 0, or when the total is exactly 0 after a discount or
// because its lines cost 0 at the till's own prices (`free_at_own_prices`: a prepaid visit, a
// product priced 0): a refused discount never gets this far, and an empty cart, or one priced 0
// below the till's prices, stays open.
bool sale_is_paid(const OrderAmounts& amounts, double tendered, double due,
                  bool free_at_own_prices = false);

}  // namespace pos
