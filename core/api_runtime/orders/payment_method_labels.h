#pragma once
// The words a receipt prints for how an order was paid.
#include "core/api_runtime/json_fields.h"

namespace pos {

// "Cash" when the order's primary payment method (its first tender with a positive amount),
// truncated toward zero, is 1; "Card" for 2 and 3; null for any other code and when there is no
// primary method. A method of 1.6 is still "Cash" here, though it is not a cash tender.
Json payment_kind_label(const Json& order);

}  // namespace pos
