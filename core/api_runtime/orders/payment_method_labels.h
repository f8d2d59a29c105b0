#pragma once
// The words a receipt prints for how an order was paid; the full label of a method code and the
// code reader they share are the payments module's (payment_method_label, truncated_code).
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/payment_method_labels.h"

namespace pos {

// The methods of a sale paid in several ways, each once in the order taken, joined by " + "
// ("Cash + Card"). Otherwise "Cash" when the order's primary payment method (its first tender with a positive amount),
// truncated toward zero, is 1; "Card" for 2 and 3; null for any other code and when there is no
// primary method. A method of 1.6 is still "Cash" here, though it is not a cash tender.
Json payment_kind_label(const Json& order);

}  // namespace pos
