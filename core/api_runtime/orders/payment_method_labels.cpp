#include "core/api_runtime/orders/payment_method_labels.h"

#include "core/api_runtime/orders/receipt_renderings.h"
#include "core/api_runtime/payments/payment_method_labels.h"

namespace pos {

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
