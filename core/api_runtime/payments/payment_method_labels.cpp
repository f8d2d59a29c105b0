#include "core/api_runtime/payments/payment_method_labels.h"

#include <cmath>
#include <limits>

namespace pos {

int64_t truncated_code(double code) {
  if (std::isnan(code)) return 0;
  if (code >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (code <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(code);
}

std::string payment_method_label(double code) {
  static constexpr const char* kLabels[] = {"Cash",      "Credit card", "Debit card", "JazzCash",
                                            "EasyPaisa", "Stripe",      "Store credit"};
  const int64_t method = truncated_code(code);
  if (method <= 0) return "Unspecified";
  if (method <= 7) return kLabels[method - 1];
  return "Method " + std::to_string(method);
}

}  // namespace pos
