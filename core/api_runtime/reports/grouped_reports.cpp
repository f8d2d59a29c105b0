/*
 * Turns a list of report orders into summary rows, by customer or by payment method. Both builders
 * work in two steps: a loop adds each order or payment to a totals struct found through group_of,
 * then a second loop writes the structs out as JSON, with money_json applied to the finished sums
 * rather than to each addend. Customer rows stay in first-met order, while payment rows are sorted
 * by label at the end. Nothing is kept between calls.
 */
#include "core/api_runtime/reports/grouped_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/payments/payment_method_labels.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

// Serves as both the grouping key and the name shown, so orders without a customer id share one
// row.
constexpr const char* kWalkInCustomer = "Walk-in customer";

struct CustomerPartyTotals {
  std::string customer;
  uint64_t order_count = 0;
  double subtotal = 0;
  double discount = 0;
  double tax = 0;
  double total = 0;
};

// Refunds are held as a positive magnitude while net keeps the sign, so net equals sales less
// refunds. The order ids form a set so that an order paid twice by the same method counts once in
// that method's row; an order split over two methods counts in both rows.
struct PaymentMethodTotals {
  std::string label;
  double sales = 0;
  double refunds = 0;
  double net = 0;
  double tax = 0;
  uint64_t payment_count = 0;
  std::unordered_set<std::string> order_ids;
};

double number_or_zero(const Json& object, std::string_view key) {
  return json_field_f64(object, key).value_or(0);
}

// Groups kept in the order their keys are first met, so a report over the same orders reads the
// same twice.
template <typename Key, typename Totals>
Totals& group_of(std::unordered_map<Key, size_t>& index, std::vector<Totals>& groups,
                 const Key& key) {
  // The map stores a position, not a pointer, because the vector moves its elements as it grows.
  // For the same reason the returned reference holds only until the next call that adds a group.
  auto [slot, added] = index.try_emplace(key, groups.size());
  if (added) groups.emplace_back();
  return groups[slot->second];
}

// The payment's `method` as read, 0 when it is missing or not a number.
double payment_method_number(const Json& payment) {
  return json_field_f64(payment, "method").value_or(0);
}

// The method whose row carries the order's tax: that of its first tender (its first payment
// above 0), else of its first payment. An order paid with two tenders, or refunded in another
// method, is still one order's tax.
std::optional<int64_t> taxed_method(const Json& payments) {
  for (const Json& payment : payments) {
    if (number_or_zero(payment, "amount") > 0) return truncated_code(payment_method_number(payment));
  }
  // An order with an empty payment list has no method to carry its tax, and front() may not be
  // called on an empty array.
  if (payments.empty()) return std::nullopt;
  return truncated_code(payment_method_number(payments.front()));
}

}  // namespace

std::vector<Json> build_customer_party_rows(const std::vector<Json>& orders) {
  std::unordered_map<std::string, size_t> index;
  std::vector<CustomerPartyTotals> groups;
  for (const Json& order : orders) {
    const std::string key = json_field_string(order, "customerId").value_or(kWalkInCustomer);
    CustomerPartyTotals& totals = group_of(index, groups, key);
    totals.customer = key;
    // A refund's credit lowers the amounts; the sale it returns was counted once already.
    if (!(order.is_object() && order.value("isRefund", false))) totals.order_count += 1;
    // With a sale of 100 and a refund order of -30, the customer shows one order and a total of
    // 70. A customer with only refunds in the list still gets a row, with an order count of 0.
    totals.subtotal += number_or_zero(order, "subtotalAmount");
    totals.discount += number_or_zero(order, "discountAmount");
    totals.tax += number_or_zero(order, "taxAmount");
    totals.total += number_or_zero(order, "totalAmount");
  }
  std::vector<Json> rows;
  rows.reserve(groups.size());
  for (const CustomerPartyTotals& totals : groups) {
    rows.push_back(Json{{"customer", totals.customer},
                        {"discountAmount", money_json(totals.discount)},
                        {"orderCount", totals.order_count},
                        {"phoneNumber", ""},
                        {"subtotalAmount", money_json(totals.subtotal)},
                        {"taxAmount", money_json(totals.tax)},
                        {"totalAmount", money_json(totals.total)}});
  }
  return rows;
}

std::vector<Json> build_payment_method_rows(const std::vector<Json>& orders,
                                            const ApiRequest& request) {
  std::optional<int64_t> method_filter;
  if (std::optional<std::string> text = query_param(request, "paymentMethod")) {
    // Text that does not parse leaves the filter empty, which keeps every method instead of
    // matching none.
    method_filter = parse_signed_number_text(*text);
  }
  std::unordered_map<int64_t, size_t> index;
  std::vector<PaymentMethodTotals> groups;
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    // Orders without an id share the empty key, so together they add one to a method's order
    // count.
    const std::string order_key = json_field_string(order, "id").value_or("");
    const double order_tax = number_or_zero(order, "taxAmount");
    auto payments = order.find("payments");
    if (payments == order.end() || !payments->is_array()) continue;
    // Chosen from all the payments before the filter applies. Otherwise filtering on a second
    // tender's method would move the order's tax to it.
    std::optional<int64_t> tax_method = taxed_method(*payments);
    for (const Json& payment : *payments) {
      const double method_number = payment_method_number(payment);
      const int64_t method = truncated_code(method_number);
      // Skipping before group_of keeps filtered methods from leaving rows of zeros.
      if (method_filter && method != *method_filter) continue;
      const double amount = number_or_zero(payment, "amount");
      PaymentMethodTotals& totals = group_of(index, groups, method);
      if (totals.label.empty()) totals.label = payment_method_label(method_number);
      totals.payment_count += 1;
      totals.order_ids.insert(order_key);
      // A void takes its sale back: it lowers the sales, and is no refund.
      const bool void_reversal = payment.is_object() && payment.value("isVoid", false);
      // A sale of 50 with a refund of -20 gives sales 50, refunds 20, net 30; the same sale with a
      // void of -50 gives 0 in all three.
      if (amount >= 0 || void_reversal) {
        totals.sales += amount;
      } else {
        totals.refunds += std::fabs(amount);
      }
      totals.net += amount;
      // A payment's own tax takes precedence over the order's. Without one, the order's tax is
      // added at the first payment in the chosen method, and the reset stops a later payment in
      // that method from adding it again. For tax 17 on an order paid 60 in one method and then 57
      // in another, the first row gets 17 and the second 0.
      if (payment.is_object() && payment.contains("taxAmount")) {
        totals.tax += number_or_zero(payment, "taxAmount");
      } else if (tax_method == method) {
        totals.tax += order_tax;
        tax_method.reset();
      }
    }
  }
  std::vector<Json> rows;
  rows.reserve(groups.size());
  for (const PaymentMethodTotals& totals : groups) {
    rows.push_back(Json{{"netAmount", money_json(totals.net)},
                        {"orderCount", static_cast<uint64_t>(totals.order_ids.size())},
                        {"paymentCount", totals.payment_count},
                        {"paymentMethod", totals.label},
                        {"refundAmount", money_json(totals.refunds)},
                        {"salesAmount", money_json(totals.sales)},
                        {"taxAmount", money_json(totals.tax)}});
  }
  // Different codes can share a label; the stable sort leaves such rows in first-met order.
  std::stable_sort(rows.begin(), rows.end(), compare_payment_method_rows);
  return rows;
}

bool compare_payment_method_rows(const Json& a, const Json& b) {
  const std::optional<std::string> left = json_field_string(a, "paymentMethod");
  const std::optional<std::string> right = json_field_string(b, "paymentMethod");
  return left < right;
}

}  // namespace pos
