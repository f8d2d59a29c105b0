#include "core/api_runtime/orders/tender_settlement.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/orders/store_credit_tenders.h"
#include "core/base/amounts.h"

namespace pos {
namespace {

constexpr const char* kGiftCardProvider = "gift-card";

enum class TenderKind { cash, stored_value, fixed };

TenderKind kind_of(const Json& tender) {
  if (names_gift_card(tender) || is_store_credit_tender(tender)) return TenderKind::stored_value;
  return is_cash_payment(tender) ? TenderKind::cash : TenderKind::fixed;
}

double amount_of(const Json& tender) {
  std::optional<double> amount = json_field_f64(tender, "amount");
  return amount && std::isfinite(*amount) && *amount > 0 ? *amount : 0.0;
}

// To the cent where the figure is a cent's binary noise away from it (0.30000000000000004), as
// it is when tenders of whole cents are added up; a figure of finer parts (a total stated as
// 33.333) stays as it is, so its exact tender still pays it.
double clean_cents(double amount) {
  const double cents = round_to_cents(amount);
  return std::fabs(cents - amount) < 1e-6 ? cents : amount;
}

// Rows that hold no money of the sale: a void's reversal (and the tender it reversed), a return's
// refund and a tender the provider declined.
bool holds_money(const Json& payment) {
  std::optional<std::string_view> status = json_field_str(payment, "status");
  return !status || (*status != "reversed" && *status != "refunded" && *status != "failed");
}

}  // namespace

bool names_gift_card(const Json& tender) {
  return json_field_string(tender, "giftCardId") || json_field_string(tender, "giftCardCode") ||
         json_field_string(tender, "providerKey") == kGiftCardProvider;
}

Result<Json> settle_tenders(Json tenders, double owed) {
  if (!tenders.is_array()) return tenders;
  double left = std::isfinite(owed) ? std::max(clean_cents(owed), 0.0) : 0.0;
  double fixed = 0;
  for (Json& tender : tenders) {
    if (!tender.is_object()) continue;
    if (names_gift_card(tender)) tender["method"] = kGiftCardTenderMethod;
    if (kind_of(tender) == TenderKind::cash) continue;
    // Only cash is handed over and changed.
    tender.erase("amountPaid");
    tender.erase("changeAmount");
    if (kind_of(tender) == TenderKind::fixed) fixed += amount_of(tender);
  }
  fixed = clean_cents(fixed);
  if (fixed > left + kHalfCent) {
    return fail(400, "tenders_exceed_due",
                "The card and other non-cash payments come to " + two_decimals(fixed) +
                    ", more than the " + two_decimals(left) +
                    " still due; only cash gives change, so take no more than is due that way.");
  }
  left = std::max(clean_cents(left - fixed), 0.0);
  // Stored value first: a card or a balance is drawn only as far as the sale needs it.
  for (TenderKind kind : {TenderKind::stored_value, TenderKind::cash}) {
    for (Json& tender : tenders) {
      if (!tender.is_object() || kind_of(tender) != kind) continue;
      const double amount = amount_of(tender);
      // Within half a cent of what is left, a tender keeps what it says.
      const double kept = amount <= left + kHalfCent ? amount : left;
      left = std::max(clean_cents(left - kept), 0.0);
      tender["amount"] = kept;
      if (kind != TenderKind::cash) continue;
      std::optional<double> handed = json_field_f64(tender, "amountPaid");
      const double given = handed && std::isfinite(*handed) ? std::max(*handed, amount) : amount;
      tender["amountPaid"] = given;
      tender["changeAmount"] = std::max(round_to_cents(given - kept), 0.0);
    }
  }
  return tenders;
}

double tender_total(const Json& tenders) {
  if (!tenders.is_array()) return 0.0;
  double sum = 0;
  for (const Json& tender : tenders) sum += amount_of(tender);
  return clean_cents(sum);
}

double tenders_hold(const Json& payments) {
  if (!payments.is_array()) return 0.0;
  double held = 0;
  for (const Json& payment : payments) {
    if (!payment.is_object() || !holds_money(payment)) continue;
    const double amount = amount_of(payment);
    if (!(amount > 0)) continue;
    std::optional<double> refunded = json_field_f64(payment, "refundedAmount");
    held += amount - (refunded && std::isfinite(*refunded) ? std::clamp(*refunded, 0.0, amount) : 0.0);
  }
  return clean_cents(held);
}

}  // namespace pos
