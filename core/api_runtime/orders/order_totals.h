#pragma once
// The money of a new order: subtotal, tax, discount, service and delivery charges, total and
// amount paid, and the tenant's tax mode with the rate it gives a line: the catalog's in the
// per-line mode, or one universal rate combined with the catalog's, in which case the total is
// the till's whatever the front end sent. The sale's tax itself is worked out in sale_tax.h.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

enum class TaxMode { per_line, universal_override, universal_fallback, universal_exempt };

struct TaxSettings {
  TaxMode mode = TaxMode::per_line;
  double universal_rate = 0;  // a fraction in 0..1
};

// The settings from rows of `key` and `value` (tax.mode, tax.universalRate), a later row winning.
// A mode text other than the three exact universal names is the per-line mode; a rate that
// parses outside 0..1 (or is NaN) is 0, one that does not parse keeps the previous value.
TaxSettings tax_settings_from_rows(const std::vector<Json>& rows);

// The current tenant's tax settings; the per-line mode at rate 0 when they cannot be read.
TaxSettings load_tax_settings(const ApiState& state);

// The rate a line is taxed at under a universal mode: override always the universal rate;
// fallback the catalog rate when usable (known, finite, not negative), else the universal rate;
// exempt 0 for a usable catalog rate of exactly 0, else the universal rate.
double universal_line_rate(const TaxSettings& settings, std::optional<double> catalog_rate);

// The rate the till taxes a line at from its own records: in the per-line mode the product's
// usable catalog rate (0 for none), in a universal mode universal_line_rate.
double till_line_rate(const TaxSettings& settings, std::optional<double> catalog_rate);

// The tax in the per-line mode: the body's `taxAmount`, else `tax`, else `taxTotal` (numbers or
// numeric texts, unrounded), else the sum of the lines' own taxes (sum_line_tax).
double order_tax_from_body(const Json& body, const std::vector<Json>& lines);

// The unrounded sum of the lines' `lineTotal` (a number or numeric text; anything else adds 0).
double sum_line_totals(const std::vector<Json>& lines);

// The money members of an order body (subtotal, tax, discount, charges, total, amount paid, in
// every spelling the order routes read) and the quantity, price and total members of each of its
// `items` through read_amount: 400 "invalid_amount" for the first that is not finite or too
// large ("The quantity of line 2 must be a number.").
Status check_order_amounts(const Json& body);

struct OrderAmounts {
  double subtotal = 0;
  double tax = 0;
  double discount = 0;
  double service_charge = 0;
  double delivery_charge = 0;
  double total = 0;
  double amount_paid = 0;
};

// max(subtotal + tax - discount + service + delivery, 0) to the cent, 0 when that is NaN: the
// total the till works out of an order's figures (its own `total` is not read).
double computed_order_total(const OrderAmounts& amounts);

// The service and delivery charges of an order, as the till settles them (order_charges.h).
struct OrderCharges {
  double service = 0;
  double delivery = 0;
};

// The amounts an order stores at its tax (settle_sale_tax), `universal` for a universal mode's,
// with the till's `charges`, whatever the body states; a discount the body does not state is
// `kept`'s (an open order's own when it is changed, none for a new one). The subtotal is the
// body's, else the lines' sum, and never above that sum to the cent when there are lines. Only
// the tax is rounded; the computed total is max(subtotal + tax - discount + service + delivery, 0)
// to the cent, 0 when that is NaN, and is the total in a universal mode; in the per-line mode the
// body's `totalAmount`, else `total`, is taken as sent when it is not above the computed one, but
// only while the charges are the ones the body meant (its own figures, or `kept`'s where it states
// none): a total worked out with other charges is not this order's, and the computed one stands.
// The amount paid is left 0: it is what the order's tenders keep (settle_tenders), never a figure
// of the body. Never fails.
OrderAmounts order_amounts_at_tax(const Json& body, const std::vector<Json>& lines, double tax,
                                  bool universal, const OrderCharges& charges,
                                  const OrderAmounts& kept = {});

}  // namespace pos
