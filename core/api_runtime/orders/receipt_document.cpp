/*
 * Gathers an order, the business context, the register's fiscal switch and the fiscal invoice row
 * into one flat JSON receipt. The two-argument build_receipt_document looks the row up by the
 * receipt's order id and hands it to the three-argument one, which does the work. The order of
 * steps matters there: the money members are read first, a numbered invoice may then raise the
 * total, and the change and payment status are worked out after that. The helpers keep no state of
 * their own and supply defaults for missing members.
 */
#include "core/api_runtime/orders/receipt_document.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/api_runtime/orders/order_fields.h"
#include "core/base/json_text.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/orders/print_payloads.h"
#include "core/api_runtime/orders/receipt_renderings.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/app/active_industry.h"
#include "core/api_runtime/orders/payment_method_labels.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/desktop_fbr/fbr_invoice_documents.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr const char* kCashierName = "Local Cashier";
constexpr int kPaperWidthMm = 80;

// Takes the first key that reads as a number, and a stored 0 counts as read: `totalAmount` 0
// beside `total` 50 gives 0. A null `second` skips the second lookup.
double first_usable(const Json& order, const char* first, const char* second, double fallback) {
  if (auto value = json_field_f64(order, first)) return *value;
  if (second != nullptr) {
    if (auto value = json_field_f64(order, second)) return *value;
  }
  return fallback;
}

// Copies the text out of the view, so the result does not depend on `order` staying alive. Empty
// text is a value here, not a missing member.
std::optional<std::string> text_member(const Json& order, const char* key) {
  auto text = json_field_str(order, key);
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// The `fbr.enabled` switch of the order register's settings; the built-in document (switch off)
// when they cannot be loaded.
bool register_fiscal_flag(const ApiState& state, const std::string& register_id) {
  std::shared_ptr<const Json> settings = kept_pos_settings_or_builtin(state, register_id);
  if (!settings->is_object()) return false;
  auto fbr = settings->find("fbr");
  if (fbr == settings->end() || !fbr->is_object()) return false;
  auto enabled = fbr->find("enabled");
  return enabled != fbr->end() && enabled->is_boolean() && enabled->get<bool>();
}

struct CashTender {
  std::optional<double> tendered;  // none without a cash payment
  double change = 0;               // before the floor at 0
};

// Sums the tenders by kind. A cash row with `amountPaid` 1000 and `changeAmount` 400 beside a card
// row with `amount` 500 gives tendered 1000 + 500 = 1500 and change 400.
CashTender cash_tender(const Json& payments, double paid, double total) {
  bool any_cash = false;
  double tendered = 0;
  double change = 0;
  double other = 0;  // handed over in every other way
  for (const Json& payment : payments) {
    // A refund paid back by a later return was never handed over at the sale.
    if (json_field_f64(payment, "amount").value_or(0.0) < 0) continue;
    if (!is_cash_payment(payment)) {
      other += json_field_f64(payment, "amount").value_or(0.0);
      continue;
    }
    any_cash = true;
    // A cash row without a readable `amountPaid` counts with its `amount`, as if the customer had
    // handed over exactly that.
    tendered += first_usable(payment, "amountPaid", "amount", 0.0);
    change += json_field_f64(payment, "changeAmount").value_or(0.0);
  }
  // Without cash there is no tendered sum, and the change is what was paid beyond the total. It is
  // negative when less was paid; the caller floors it at 0.
  if (!any_cash) return {std::nullopt, paid - total};
  // What the customer handed over in all: the cash and the card beside it.
  tendered += other;
  return {round_to_cents(tendered), round_to_cents(change)};
}

const char* payment_status(const Json& order, double paid, double total) {
  double status = json_field_f64(order, "status").value_or(0.0);
  // The status is read as a double, hence the comparison within epsilon; a missing status reads 0.
  if (std::fabs(status - static_cast<double>(kOrderVoided)) < std::numeric_limits<double>::epsilon()) {
    return paid > 0 ? "Void" : "Cancelled";
  }
  // The kHalfCent allowance keeps a floating-point remainder from turning a settled order into an
  // unpaid one.
  return total <= paid + kHalfCent ? "Paid" : "Unpaid";
}

}  // namespace

std::string receipt_order_id(const Json& order) {
  // `id` is consulted when `orderId` is absent or not text; an empty `orderId` stands and gives an
  // empty id.
  return text_member(order, "orderId").value_or(text_member(order, "id").value_or(""));
}

std::optional<Json> receipt_fiscal_record(const ApiState& state, const Json& order) {
  std::string order_id = receipt_order_id(order);
  if (order_id.empty()) return std::nullopt;
  return find_fbr_invoice_for_order(state.data_dir, order_id);
}

Json build_receipt_document(const ApiState& state, const Json& order) {
  return build_receipt_document(state, order, receipt_fiscal_record(state, order));
}

Json build_receipt_document(const ApiState& state, const Json& order, const std::optional<Json>& fiscal_record) {
  std::string order_id = receipt_order_id(order);
  BusinessContext business = load_business_context(state);
  double total = first_usable(order, "totalAmount", "total", 0.0);
  // Defaults to the order's own total as read just above, before an invoice can raise it.
  double paid = first_usable(order, "amountPaid", nullptr, total);
  Json payments = array_of(order, "payments");
  auto authority = static_cast<uint64_t>(tenant_revenue_authority(state));
  std::string register_id = text_member(order, "registerId").value_or(kDefaultRegisterId);
  bool fiscal_enabled = register_fiscal_flag(state, register_id);
  std::optional<std::string> receipt_number = text_member(order, "receiptNumber");

  double subtotal = first_usable(order, "subtotalAmount", "subtotal", 0.0);
  double tax = first_usable(order, "taxAmount", "tax", 0.0);
  double discount = first_usable(order, "discountAmount", "discount", 0.0);
  double service_charge = first_usable(order, "serviceChargeAmount", "serviceCharge", 0.0);
  double delivery_charge = first_usable(order, "deliveryChargeAmount", "deliveryCharge", 0.0);
  double tip = first_usable(order, "tipAmount", nullptr, 0.0);
  // The sum of the order's own parts, in whole cents so that floating-point noise does not show up
  // as a fee: (0.1 + 0.2) * 100 comes out slightly above 30 and rounds to 30.
  double base_cents =
      std::round((subtotal + tax - discount + service_charge + delivery_charge + tip) * 100);

  // The revenue authority's fee shows only once the authority has numbered the invoice; until
  // then the receipt carries the order's own total.
  double fee = 0;
  Json invoice_view = nullptr;
  if (fiscal_record) {
    invoice_view = fbr_invoice_view(*fiscal_record, receipt_number);
    // A reference into `invoice_view`, so it has to be used before the view is moved into the
    // receipt.
    const Json& number = invoice_view["invoiceNumber"];
    bool numbered =
        number.is_string() && !trim_unicode(number.get_ref<const std::string&>()).empty();
    if (numbered) {
      double invoice_total = json_field_f64(*fiscal_record, "totalAmount").value_or(0.0);
      // The fee is what the invoice holds above the order's own parts: 1161 against a subtotal of
      // 1000 and tax of 160 gives 1. An invoice below them gives 0, not a negative fee.
      fee = round_to_cents(std::max(invoice_total - base_cents / 100, 0.0));
      // A smaller invoice total, or an unreadable one taken as 0, does not lower the order's
      // total.
      total = std::max(total, invoice_total);
    }
  }

  // Has to follow the invoice step, which may change `total`, and to come before `payments` is
  // moved into the receipt.
  CashTender cash = cash_tender(payments, paid, total);
  // std::max(NaN, 0.0) returns its first argument, so NaN would pass the floor and is caught
  // beforehand.
  double change = std::isnan(cash.change) ? 0.0 : std::max(cash.change, 0.0);

  Json receipt = Json::object();
  receipt["address"] = business.store_address;
  receipt["amountPaid"] = finite_or_null(paid);
  // Null says that there was no cash payment, which a 0 would not.
  receipt["amountTendered"] = cash.tendered ? finite_or_null(*cash.tendered) : Json(nullptr);
  receipt["businessName"] = business.business_name;
  receipt["cashierName"] = kCashierName;
  receipt["change"] = finite_or_null(change);
  receipt["date"] =
      text_member(order, "date").value_or(text_member(order, "createdAt").value_or(""));
  receipt["deliveryCharge"] = finite_or_null(delivery_charge);
  receipt["discount"] = finite_or_null(discount);
  receipt["fbrInvoice"] = std::move(invoice_view);
  auto guest_count = json_field_f64(order, "guestCount");
  receipt["guestCount"] = guest_count ? finite_or_null(*guest_count) : Json(nullptr);
  receipt["id"] = order_id;
  receipt["items"] = collect_receipt_lines(array_of(order, "items"));
  receipt["orderId"] = order_id;
  // A salon sells visits, not takeaway or dine-in: its receipt names no order type, and a visit
  // shows its price, the deposit taken at booking and the balance this sale took.
  const bool salon = active_industry_code() == kSalonIndustry;
  // Outside a salon, an order without a readable type gets 1.
  receipt["orderType"] =
      salon ? Json(nullptr) : finite_or_null(first_usable(order, "orderType", nullptr, 1.0));
  receipt["visit"] = salon ? sold_visits_of(state, order_id) : Json(nullptr);
  receipt["paperWidthMm"] = kPaperWidthMm;
  receipt["paymentMethod"] = primary_payment_method(order);
  receipt["paymentMethodLabel"] = payment_kind_label(order);
  receipt["paymentStatus"] = payment_status(order, paid, total);
  receipt["payments"] = std::move(payments);
  receipt["phone"] = business.store_phone;
  receipt["receiptFooterText"] = business.receipt_footer_text;
  receipt["receiptHeaderText"] = business.receipt_header_text;
  receipt["receiptLogoDataUrl"] = business.receipt_logo_data_url;
  // The placeholder is for this member alone: fbr_invoice_view was given the optional itself, so
  // it can tell a missing number from a real one.
  receipt["receiptNumber"] = receipt_number.value_or("Receipt");
  receipt["registerName"] = business.register_name;
  receipt["revenueAuthority"] = authority;
  receipt["revenueAuthorityEnabled"] = fiscal_enabled;
  receipt["revenueAuthorityFee"] = finite_or_null(fee);
  receipt["seatLabel"] = text_or_null(json_field_str(order, "seatLabel"));
  receipt["serviceCharge"] = finite_or_null(service_charge);
  receipt["storeAddress"] = business.store_address;
  receipt["storeName"] = business.store_name;
  receipt["storePhone"] = business.store_phone;
  receipt["subtotal"] = finite_or_null(subtotal);
  receipt["tableName"] = text_or_null(json_field_str(order, "tableName"));
  receipt["tax"] = finite_or_null(tax);
  receipt["tenantName"] = business.business_name;
  receipt["total"] = finite_or_null(total);
  return receipt;
}

}  // namespace pos
