/*
 * Turns a numeric payment method code into display words by cutting it to a whole number and
 * looking it up in one label table, which also sets the range of known methods.
 */
#include "core/api_runtime/payments/payment_method_labels.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace pos {

int64_t truncated_code(double code) {
  if (std::isnan(code)) return 0;
  // The literal rounds to 2^63 as a double, one past the largest int64_t, and casting that would
  // be undefined; hence >= here.
  if (code >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (code <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(code);
}

namespace {

// Method n sits at index n - 1, so the order is the numbering: insert in the middle and later
// codes change their words.
constexpr const char* kLabels[] = {"Cash",      "Credit card", "Debit card", "JazzCash",
                                   "EasyPaisa", "Stripe",      "Store credit"};
constexpr int64_t kKnownMethods = static_cast<int64_t>(std::size(kLabels));

}  // namespace

std::string payment_method_label(double code) {
  const int64_t method = truncated_code(code);
  if (method <= 0) return "Unspecified";
  if (method <= kKnownMethods) return kLabels[method - 1];
  return "Method " + std::to_string(method);
}

bool is_known_payment_method(int64_t code) { return code >= 1 && code <= kKnownMethods; }

std::string known_payment_methods_text() {
  std::string text;
  for (int64_t method = 1; method <= kKnownMethods; ++method) {
    if (method > 1) text += method == kKnownMethods ? " or " : ", ";
    text += std::to_string(method) + " " + kLabels[method - 1];
  }
  return text;
}

}  // namespace pos
