#pragma once
// What a list of tenders adds up to, as order creation and order payment count it.
#include "core/api_runtime/json_fields.h"

namespace pos {

// The unrounded sum of the `amount` of the tender objects of a JSON array: a number, or a text that
// parses in full as a floating-point number; anything else adds 0, and a value that is not an array
// sums to 0.
double sum_tender_amounts(const Json& tenders);

// sum_tender_amounts of the body's `payments`; 0 when the body is not an object or `payments` is
// missing or not an array.
double sum_body_tender_amounts(const Json& body);

}  // namespace pos
