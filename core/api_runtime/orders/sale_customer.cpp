/*
 * Turns a sale's optional customer id into the customer's row, and such a row into the segment
 * name used for pricing.
 */
#include "core/api_runtime/orders/sale_customer.h"

#include <cmath>

#include "core/api_runtime/customers/customer_records.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/text_helpers.h"

namespace pos {

Result<std::optional<Json>> read_sale_customer(const ApiState& state,
                                               const std::optional<std::string>& customer_id) {
  // No id is a success holding nothing, so callers must test the optional as well as the result.
  if (!customer_id) return std::optional<Json>();
  std::optional<Json> customer = load_customer_row(state, *customer_id);
  if (!customer) {
    return fail(400, "customer_not_found",
                "The sale's customer is not on this till; choose the customer again, or sell "
                "without one.");
  }
  return customer;
}

std::string sale_customer_segment(const Json& customer) {
  // A missing or non-finite tier counts as 1.
  const double tier = json_field_f64(customer_to_json(customer), "loyaltyTier").value_or(1.0);
  return "tier-" + display_number(std::isfinite(tier) ? tier : 1.0);
}

}  // namespace pos
