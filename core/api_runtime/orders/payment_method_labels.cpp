/*
 * Words how an order was paid by collecting the distinct labels of its positive tenders and
 * joining them when there are several; otherwise the order's primary method alone decides.
 */
#include "core/api_runtime/orders/payment_method_labels.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/orders/receipt_renderings.h"
#include "core/api_runtime/payments/payment_method_labels.h"

namespace pos {

Json payment_kind_label(const Json& order) {
  // A sale paid in several ways names each, in the order they were taken.
  std::vector<std::string> kinds;
  if (auto payments = order.find("payments"); payments != order.end() && payments->is_array()) {
    for (const Json& payment : *payments) {
      if (!(json_field_f64(payment, "amount").value_or(0.0) > 0)) continue;
      // A tender without a readable method names nothing.
      const std::optional<double> method = json_field_f64(payment, "method");
      if (!method) continue;
      const int64_t code = truncated_code(*method);
      if (code <= 0) continue;
      std::string kind = code == 1                 ? std::string("Cash")
                         : (code == 2 || code == 3) ? std::string("Card")
                                                    : payment_method_label(static_cast<double>(code));
      // Codes 2 and 3 share one label, so tenders 1, 2 and 3 give "Cash + Card", while 2 and 3
      // alone leave one kind and fall through to the switch.
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
  }
  if (kinds.size() > 1) {
    std::string joined;
    for (const std::string& kind : kinds) joined += (joined.empty() ? "" : " + ") + kind;
    return joined;
  }
  // A sale paid only by code 4 ends here as null, though beside cash its payment_method_label text
  // would be joined in.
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
