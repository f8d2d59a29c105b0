/*
 * Passes a sale's two branch questions, stock and receipt number, to the callbacks in
 * `state.sale.lan`, and turns a stock refusal into an HTTP answer. Either callback may be absent,
 * with opposite results: without a stock guard the sale goes ahead, while without a lease source
 * the number request fails.
 */
#include "core/api_runtime/orders/sale_lan_answers.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"

namespace pos {
namespace {

// A quantity a hair off a whole number (float noise from sums) shows as that whole number, since
// the cashier types it back into the sale.
std::string quantity_for_cashier(double value) {
  // For example, 2.9999999999 lies 1e-10 from 3 and shows as 3, while 2.5 is 0.5 away and keeps
  // its fraction.
  double nearest = std::round(value);
  if (std::fabs(value - nearest) < 1e-9) {
    // Casting a double beyond the int64_t range is undefined, so both ends are clamped first. The
    // literal rounds up to 2^63, one more than the largest int64_t, which is why equality must
    // clamp too. Infinity and NaN never get here, because their distance above is NaN and fails
    // the comparison.
    if (nearest >= 9223372036854775807.0)
      return std::to_string(std::numeric_limits<int64_t>::max());
    if (nearest <= -9223372036854775808.0)
      return std::to_string(std::numeric_limits<int64_t>::min());
    return std::to_string(static_cast<int64_t>(nearest));
  }
  return display_number(value);
}

}  // namespace

std::optional<StockGuardFailure> guard_sale_stock(const ApiState& state,
                                                  const std::vector<Json>& lines,
                                                  const std::string& order_id) {
  const SaleLanAnswers* lan = state.sale.lan.get();
  if (!lan || !lan->guard_sale_stock) return std::nullopt;
  // A till that keeps no stock has none for the branch to guard.
  if (!keeps_stock(state.industry_code)) return std::nullopt;
  return lan->guard_sale_stock(state, lines, order_id);
}

Result<std::string> leased_receipt_number(const ApiState& state, const std::string& spend_id) {
  const SaleLanAnswers* lan = state.sale.lan.get();
  if (!lan || !lan->leased_receipt_number) {
    return fail(409, "receipt_numbers_exhausted", kReceiptNumbersExhaustedMessage);
  }
  return lan->leased_receipt_number(state, spend_id);
}

ApiResponse stock_guard_refusal_response(const StockGuardFailure& refusal) {
  // This one flag picks the sentence, the error name and the status, so the three stay in step;
  // any other code takes the 503 path.
  const bool insufficient = refusal.code == "ERR_INSUFFICIENT";
  // A name of nothing but whitespace trims to empty, and the fallback keeps the sentence readable.
  std::string label(trim_unicode(refusal.product_name));
  if (label.empty()) label = "This item";

  std::string message;
  if (!insufficient) {
    message =
        label + " could not be confirmed with the other tills just now. Try again in a moment.";
  } else if (refusal.available <= 0) {
    message = label +
              " is out of stock at this branch \u2014 another till has just sold the last one. "
              "Remove it from the sale to continue.";
  } else {
    std::string available = quantity_for_cashier(refusal.available);
    message =
        "Only " + available + " of " + label +
        " left at this branch \u2014 another till has taken the rest. Reduce the quantity to " +
        available + " to continue.";
  }

  Json body = Json::object();
  // JSON has no form for NaN or infinity.
  body["available"] = finite_or_null(refusal.available);
  body["error"] = insufficient ? "insufficient_stock" : "stock_guard_unavailable";
  body["message"] = message;
  body["productId"] = refusal.product_id;
  body["requested"] = finite_or_null(refusal.requested);
  body["runtime"] = "desktop-native";
  return json_response(insufficient ? 409 : 503, body);
}

}  // namespace pos
