#pragma once
// The display words of a numeric payment method code. The full label is what reports print; the
// short cash/card word of a receipt (`payment_kind_label`) sits with the receipt in
// core/api_runtime/orders/payment_method_labels.h and reads the code the same way.
#include <cstdint>
#include <string>

namespace pos {

// A method code as the tables read it: truncated toward zero, saturating at the limits; NaN is 0.
int64_t truncated_code(double code);

// "Cash", "Credit card", "Debit card", "JazzCash", "EasyPaisa", "Stripe", "Store credit" for 1 to
// 7, "Method <n>" from 8 up, "Unspecified" for 0 and below. These words number methods their own
// way: 7 is "Store credit" here although the built-in provider with method 7 is the gift card.
std::string payment_method_label(double code);

// Whether `code` is one of the till's own payment methods, 1 to 7, each with a label of its own.
bool is_known_payment_method(int64_t code);

// The till's payment methods as a sentence names them: "1 Cash, 2 Credit card, ... or 7 Store
// credit".
std::string known_payment_methods_text();

}  // namespace pos
