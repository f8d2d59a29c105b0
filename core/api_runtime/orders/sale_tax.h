#pragma once
// The tax of a sale is the till's: each line at its product's catalog rate (in the per-line mode)
// or at the rate the tenant's universal mode gives it, whatever rates and tax the body states. A
// body that states less than that, on a line's `taxRate` or in the order's tax, asks for
// `price.override`; a key holder's lower figures stand in the per-line mode, while a universal
// mode's tax is always the till's. Both the new sale and the change of an open one pass here.
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_catalog.h"
#include "core/api_runtime/orders/sale_overrides.h"
#include "core/base/result.h"

namespace pos {

// What the till works out for a sale's lines.
struct TillTax {
  bool universal = false;     // a universal tax mode: the tax and the total are always the till's
  std::vector<double> rates;  // each line's rate, in the lines' order
  double tax = 0;             // each line's tax and their sum rounded to cents
};

// The till's tax of `lines`. For an open order changed with its cart as it stands (`standing`
// with the same lines), the rates and tax stored with it, which passed this check then; else the
// rates of `catalog` (read for these lines), where a failed read counts as no rate.
TillTax till_sale_tax(const ApiState& state, const std::vector<Json>& lines,
                      const StandingSale* standing, const SaleCatalog& catalog);

// Whether the body states less tax than the till: a line of `items` (the body's lines as sent, in
// the order of the till's rates) whose `taxRate` is below the till's rate for it, or the body's
// `taxAmount` (else `tax`, else `taxTotal`) below the till's tax. A member not sent states nothing.
bool sale_tax_below_till(const Json& body, const std::vector<Json>& items, const TillTax& till);

// The tax the sale stores: 403 "permission_required" (price.override) when the body states less
// than the till and the signed-in user lacks the key. Otherwise the lines' `taxRate` become the
// till's and the tax is the till's, except for a key holder's lower figures in the per-line mode:
// the lines keep the rates sent and the tax is the body's (order_tax_from_body).
Result<double> settle_sale_tax(const ApiState& state, const Json& body,
                               const std::vector<Json>& items, std::vector<Json>& lines,
                               const TillTax& till);

}  // namespace pos
