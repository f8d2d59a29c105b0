#pragma once
// The two reports that group the report orders instead of listing them: one row per customer, and
// one row per payment method (under "payment-method-breakdown" and "daily-closing").
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/report_document.h"
#include "core/base/json.h"

namespace pos {

inline constexpr ReportColumn kCustomerPartyColumns[] = {
    {"customer", "Customer / party", "", "", false},
    {"phoneNumber", "Phone", "", "", false},
    {"orderCount", "Orders", "number", "right", true},
    {"subtotalAmount", "Subtotal", "money", "right", true},
    {"discountAmount", "Discount", "money", "right", true},
    {"taxAmount", "Tax", "money", "right", true},
    {"totalAmount", "Total", "money", "right", true},
};
inline constexpr std::string_view kCustomerPartyTotals[] = {
    "orderCount", "subtotalAmount", "discountAmount", "taxAmount", "totalAmount"};

inline constexpr ReportColumn kPaymentMethodColumns[] = {
    {"paymentMethod", "Payment method", "", "", false},
    {"paymentCount", "Payments", "number", "right", true},
    {"orderCount", "Orders", "number", "right", true},
    {"salesAmount", "Sales", "money", "right", true},
    {"refundAmount", "Refunds", "money", "right", true},
    {"netAmount", "Net", "money", "right", true},
    {"taxAmount", "Tax", "money", "right", true},
};
inline constexpr std::string_view kPaymentMethodTotals[] = {
    "paymentCount", "orderCount", "salesAmount", "refundAmount", "netAmount", "taxAmount"};

// One row per trimmed `customerId` ("Walk-in customer" without one): {customer, discountAmount,
// orderCount, phoneNumber (""), subtotalAmount, taxAmount, totalAmount}, in the order the
// customers are first met.
std::vector<Json> build_customer_party_rows(const std::vector<Json>& orders);

// One row per payment method code: {netAmount, orderCount, paymentCount, paymentMethod (its label),
// refundAmount, salesAmount, taxAmount}, sorted by label. A `paymentMethod` query parameter that
// is a decimal integer keeps only that method's payments. An order's tax counts once, in the
// method of its first tender (its first payment above 0, else its first payment), however many
// tenders and refunds in other methods it holds.
std::vector<Json> build_payment_method_rows(const std::vector<Json>& orders,
                                            const ApiRequest& request);

// True when `a`'s label sorts before `b`'s in byte order (a missing label first).
bool compare_payment_method_rows(const Json& a, const Json& b);

}  // namespace pos
