#include "core/api_runtime/orders/payment_method_labels.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/api_runtime/orders/receipt_renderings.h"

namespace pos {
namespace {

// Truncation toward zero, saturating at the limits; NaN reads 0.
int64_t truncated_code(double code) {
  if (std::isnan(code)) return 0;
  if (code >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (code <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(code);
}

}  // namespace

Json payment_kind_label(const Json& order) {
  Json method = primary_payment_method(order);
  if (!method.is_number()) return nullptr;
  switch (truncated_code(method.get<double>())) {
    case 1:
      return "Cash";
    case 2:
    case 3:
      return "Card";
    default:
      return nullptr;
  }
}

}  // namespace pos
