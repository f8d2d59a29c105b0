#pragma once
// Money as a report shows it: to the cent. Sums of amounts that are each whole cents still pick up
// binary noise (361.28999999999996), which a reader takes for a real fraction of a cent.
#include <cmath>

#include "core/api_runtime/json_fields.h"
#include "core/base/json.h"

namespace pos {

// Cents, halves away from zero, as the sale rounds its tax and the receipt prints it.
inline double report_cents(double amount) { return std::round(amount * 100) / 100; }

// The amount to the cent as a JSON number; null when it is not finite.
inline Json money_json(double amount) {
  return std::isfinite(amount) ? finite_or_null(report_cents(amount)) : Json(nullptr);
}

}  // namespace pos
