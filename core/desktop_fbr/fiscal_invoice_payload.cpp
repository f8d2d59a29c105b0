/*
 * Turns an order's JSON into the document filed with a revenue authority, then checks that
 * document's totals and writes its masked text for records. `build_fiscal_invoice_payload` picks
 * the form by authority: KPRA gets the flat one, any other gets a header with its item lines and,
 * for a fee above 0, a fee line at the end. Order fields go through tolerant readers, so a
 * malformed order gives zeros and empty texts instead of an exception. `check_fiscal_totals`
 * therefore has to run on the built payload, with the sum from `fiscal_order_charges` of the same
 * order.
 */
#include "core/desktop_fbr/fiscal_invoice_payload.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/desktop_fbr/pos_settings.h"

namespace pos {
namespace {

constexpr const char* kPctCode = "00000000";

// A JSON number of any kind; a missing member or any other value reads as 0.
double number_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0;
}

std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Returns a reference into `object`, or to one shared empty array, so callers can loop without a
// check. Do not pass a temporary: the reference would outlive it.
const Json& array_member(const Json& object, const char* key) {
  static const Json kNone = Json::array();
  if (!object.is_object()) return kNone;
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kNone;
}

// Halves away from zero.
double round2(double value) { return std::round(value * 100) / 100; }

// The whole text as a signed 64-bit decimal ("+42", "-7"; no blanks), else the text itself.
Json pos_id_value(const std::string& pos_id) {
  // `from_chars` takes a leading minus but not a plus, so the plus is removed by hand. Without the
  // second test "+-7" would be read as -7.
  std::string_view digits = pos_id;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return pos_id;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end test rejects trailing characters ("12a"), and a number too large for 64 bits keeps its
  // text. Leading zeros are lost: "007" gives 7.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return pos_id;
  return value;
}

// The distinct integer payment methods of the tenders: none or cash alone 1, store credit alone
// 4, any other single method 2, a mix 5. A refund (a row below 0) paid back in another method
// does not make the sale a mixed one.
int payment_mode(const Json& payments) {
  std::vector<Json> methods;
  for (const Json& payment : payments) {
    if (!payment.is_object()) continue;
    // Only an amount that was read and is not above 0 drops the row; a row that gives no amount
    // still counts. Cash (1) of 1000 with a row of -200 in method 7 leaves only cash, so the mode
    // is 1.
    if (std::optional<double> amount = json_field_f64(payment, "amount"); amount && !(*amount > 0)) {
      continue;
    }
    auto method = payment.find("method");
    if (method == payment.end() || !method->is_number_integer()) continue;
    if (std::find(methods.begin(), methods.end(), *method) == methods.end()) methods.push_back(*method);
  }
  if (methods.empty()) return 1;
  if (methods.size() > 1) return 5;
  if (methods.front() == 1) return 1;
  if (methods.front() == 7) return 4;
  return 2;
}

// The whole fee is an untaxed sale value, so SaleValue and TotalAmount are equal.
// `check_fiscal_totals` recognises the line by its item code.
FiscalInvoiceItem fee_item(double fee, int64_t invoice_type) {
  return {{"Discount", 0},
          {"FurtherTax", 0},
          {"InvoiceType", invoice_type},
          {"ItemCode", std::string(kFiscalFeeItemCode)},
          {"ItemName", "Revenue Authority Fee"},
          {"PCTCode", kPctCode},
          {"Quantity", 1},
          {"RefUSIN", nullptr},
          {"SaleValue", finite_or_null(fee)},
          {"TaxCharged", 0},
          {"TaxRate", 0},
          {"TotalAmount", finite_or_null(fee)}};
}

// The bearer token travels inside this body as `key`, so any logged or stored copy has to go
// through `fiscal_payload_record_text`.
FiscalInvoicePayload kpra_payload(const FiscalSubmissionConfig& config, const Json& order,
                                  std::string_view usin, std::string_view date_time) {
  double subtotal = number_member(order, "subtotalAmount");
  double tax = number_member(order, "taxAmount");
  // The rate is a percentage worked back from the order's totals: tax 150 on a subtotal of 1000
  // gives 15. A subtotal of 0 or less gives 0, which avoids the division.
  double tax_rate = subtotal > 0 ? round2(tax / subtotal * 100) : 0.0;
  return {{"date", std::string(date_time)},
          {"invoice_no", std::string(usin)},
          {"key", config.bearer_token},
          {"ntn", config.pos_id},
          {"pos_id", config.pos_id},
          {"sales_tax", finite_or_null(tax)},
          {"tax_rate", finite_or_null(tax_rate)},
          {"total_amount", finite_or_null(number_member(order, "totalAmount") + config.pos_fee_amount)}};
}

}  // namespace

Json build_fiscal_invoice_items(const Json& lines, int64_t invoice_type) {
  Json items = Json::array();
  if (!lines.is_array()) return items;
  // An entry that is not an object still yields an item, filled with zeros and empty texts, so
  // items and order lines stay one to one.
  for (const Json& line : lines) {
    double line_total = number_member(line, "lineTotal");
    // `taxRate` is a fraction here and a percentage in the item. A line total of 250 at 0.16 gives
    // TaxCharged 40, TaxRate 16 and TotalAmount 290. The tax is rounded before it is added.
    double tax_charged = round2(line_total * number_member(line, "taxRate"));
    items.push_back({{"Discount", 0},
                     {"FurtherTax", 0},
                     {"InvoiceType", invoice_type},
                     {"ItemCode", text_member(line, "productId")},
                     {"ItemName", text_member(line, "productName")},
                     {"PCTCode", kPctCode},
                     {"Quantity", finite_or_null(number_member(line, "quantity"))},
                     {"RefUSIN", nullptr},
                     {"SaleValue", finite_or_null(round2(line_total))},
                     {"TaxCharged", finite_or_null(tax_charged)},
                     {"TaxRate", finite_or_null(round2(number_member(line, "taxRate") * 100))},
                     {"TotalAmount", finite_or_null(round2(line_total + tax_charged))}});
  }
  return items;
}

FiscalInvoicePayload build_fiscal_invoice_payload(const FiscalSubmissionConfig& config, const Json& order,
                                                  std::string_view usin, std::string_view date_time,
                                                  int64_t invoice_type) {
  // The flat form has no use for the invoice type, lines or payments, and without `Items` it
  // passes `check_fiscal_totals` unexamined.
  if (config.revenue_authority == RevenueAuthority::kpra) return kpra_payload(config, order, usin, date_time);

  const Json& lines = array_member(order, "items");
  // Summed from the order's lines, so the fee line's quantity of 1 is not in TotalQuantity.
  double total_quantity = 0;
  for (const Json& line : lines) total_quantity += number_member(line, "quantity");
  Json items = build_fiscal_invoice_items(lines, invoice_type);
  double fee = config.pos_fee_amount;
  // The header adds the same fee to its bill and sale value, so both sides of the totals check
  // move together: an order of 1160 with a fee of 1 is billed 1161, and its lines also sum to
  // 1161.
  if (fee > 0) items.push_back(fee_item(fee, invoice_type));

  return {{"DateTime", std::string(date_time)},
          {"Discount", finite_or_null(number_member(order, "discountAmount"))},
          {"FurtherTax", 0},
          {"InvoiceNumber", ""},
          {"InvoiceType", invoice_type},
          {"Items", std::move(items)},
          {"POSID", pos_id_value(config.pos_id)},
          {"PaymentMode", payment_mode(array_member(order, "payments"))},
          {"RefUSIN", nullptr},
          {"TotalBillAmount", finite_or_null(number_member(order, "totalAmount") + fee)},
          {"TotalQuantity", finite_or_null(total_quantity)},
          {"TotalSaleValue", finite_or_null(number_member(order, "subtotalAmount") + fee)},
          {"TotalTaxCharged", finite_or_null(number_member(order, "taxAmount"))},
          {"USIN", std::string(usin)}};
}

// Taken from the order because the payload has no member for these charges; the sum is the second
// argument of `check_fiscal_totals`.
double fiscal_order_charges(const Json& order) {
  return number_member(order, "serviceChargeAmount") + number_member(order, "deliveryChargeAmount");
}

std::optional<std::string> check_fiscal_totals(const FiscalInvoicePayload& payload, double order_charges) {
  if (!payload.is_object()) return std::nullopt;
  auto items = payload.find("Items");
  if (items == payload.end() || !items->is_array()) return std::nullopt;

  // The order's total is its lines less the order discount plus its charges; none of those two
  // is spread over the lines, so the header has to be reconciled with them.
  double bill = number_member(payload, "TotalBillAmount");
  double lines_sum = 0;
  int64_t order_lines = 0;
  // The fee line belongs in the sum because the bill includes it, but it is left out of the count
  // shown in the refusal. An amount written as null reads as 0.
  for (const Json& item : *items) {
    lines_sum += number_member(item, "TotalAmount");
    if (text_member(item, "ItemCode") != kFiscalFeeItemCode) ++order_lines;
  }
  // Lines of 1161 with a discount of 100 and charges of 50 give 1111. If only a fee line of 1 is
  // present under a bill of 1161, the difference is 1160 and the payload is refused.
  double expected = lines_sum - number_member(payload, "Discount") + order_charges;
  if (std::abs(bill - expected) <= 0.05) return std::nullopt;
  return fmt::format(
      "Invoice lines do not reconcile with its totals: header TotalBillAmount {:.2f} vs {:.2f} across {} "
      "item line(s) (difference {:.2f}). Refusing to file an un-itemised invoice; the order's line items are "
      "missing locally.",
      bill, expected, order_lines, bill - expected);
}

std::string fiscal_datetime_text(std::string_view iso_time) {
  // Nothing is parsed or converted between time zones: an offset such as "+05:00" stays in the
  // text, and an empty text stays empty.
  std::string text(iso_time);
  while (!text.empty() && text.back() == 'Z') text.pop_back();
  for (char& c : text) {
    if (c == 'T') c = ' ';
  }
  return text;
}

std::string fiscal_payload_record_text(const FiscalInvoicePayload& payload) {
  // The mask goes into a copy, so the caller's payload keeps the real key for sending.
  Json record = payload;
  if (record.is_object() && record.contains("key")) record["key"] = std::string(kSecretMask);
  // Bytes that are not valid UTF-8, say in a product name, become replacement characters; the
  // default handler would throw.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pos
