#pragma once
// The customer a sale names: one the till holds, read once before anything is spent, and the
// segment its promotions and member prices are weighed under.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The sale's customer: its record, nothing when `customer_id` is none, and 400
// "customer_not_found" with a sentence when the till holds no customer of that id.
Result<std::optional<Json>> read_sale_customer(const ApiState& state,
                                               const std::optional<std::string>& customer_id);

// The segment a promotion names for the customer: "tier-" and the loyalty tier its view shows,
// the name the checkout asks the promotion calculation with.
std::string sale_customer_segment(const Json& customer);

}  // namespace pos
