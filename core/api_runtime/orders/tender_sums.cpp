/*
 * Adds up tender amounts exactly as given, without rounding and without dropping negative ones.
 */
#include "core/api_runtime/orders/tender_sums.h"

namespace pos {

double sum_tender_amounts(const Json& tenders) {
  if (!tenders.is_array()) return 0.0;
  double sum = 0.0;
  // An unreadable amount counts as 0 and does not stop the sum.
  for (const Json& tender : tenders) sum += json_field_f64(tender, "amount").value_or(0.0);
  return sum;
}

double sum_body_tender_amounts(const Json& body) {
  if (!body.is_object()) return 0.0;
  auto payments = body.find("payments");
  return payments == body.end() ? 0.0 : sum_tender_amounts(*payments);
}

}  // namespace pos
