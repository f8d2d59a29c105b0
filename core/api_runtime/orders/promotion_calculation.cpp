/*
 * Picks the single best promotion for a cart and gives it either as a route answer or as a bare
 * amount for a sale. Both entry points load the active rows; choose_promotion then filters them by
 * coupon, minimum and dates, prices those left and keeps the largest discount. promotion_answer
 * shapes that choice into JSON, while promotion_discount_for may repeat the choice under several
 * customer segments. Nothing is kept between calls, so each call reads the rows anew.
 */
#include "core/api_runtime/orders/promotion_calculation.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/promotion_rules.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The winning row with its clamped, rounded discount and finished description, so the answer needs
// no second pricing.
struct ChosenPromotion {
  PromotionRow row;
  double discount = 0;
  std::string description;
};

// Whether the row's coupon, minimum and validity window admit the cart at `now`.
bool row_admits(const PromotionRow& row, const PromotionCart& cart, const std::string& now) {
  // Presence must match both ways: a cart with a coupon skips rows without one, and a row with a
  // coupon stays out of a cart that has none. The comparison below can be exact because both
  // readers upper-case the code.
  if (cart.coupon_code.has_value() != row.coupon_code.has_value()) return false;
  if (cart.coupon_code && *cart.coupon_code != *row.coupon_code) return false;
  if (row.minimum_subtotal && *row.minimum_subtotal > cart.subtotal) return false;
  // The dates are stored as the client sent them and compared as text: a bare date starts its
  // day before every time of that day.
  if (row.starts_at && *row.starts_at > now) return false;
  if (row.ends_at && *row.ends_at < now) return false;
  return true;
}

std::optional<ChosenPromotion> choose_promotion(const std::vector<Json>& rows,
                                                const PromotionCart& cart) {
  std::optional<ChosenPromotion> chosen;
  for (const Json& stored : rows) {
    PromotionRow row = read_promotion_row(stored);
    if (!row_admits(row, cart, now_iso8601())) continue;
    std::optional<ThresholdTier> tier;
    double discount =
        clamped_promotion_discount(promotion_raw_discount(row, cart, tier), cart.subtotal);
    if (discount <= 0) continue;
    // A discount of 5.00 after an earlier 5.00 changes nothing; 5.01 replaces it.
    if (chosen && !(discount > chosen->discount)) continue;
    // Built before the next line moves the row away, since the text needs the row's name and rule.
    // The tier it may mention was filled by the pricing call above.
    std::string description = promotion_description(row, discount, tier);
    chosen = ChosenPromotion{std::move(row), discount, std::move(description)};
  }
  return chosen;
}

Json promotion_answer(const std::optional<ChosenPromotion>& chosen, const PromotionCart& cart) {
  Json answer = Json::object();
  answer["subtotal"] = finite_or_null(cart.subtotal);
  if (!chosen) {
    const char* message = cart.coupon_code ? "Promotion requirements were not met."
                                           : "No applicable promotion found.";
    answer["appliedPromotions"] = Json::array();
    answer["description"] = message;
    answer["discountAmount"] = 0;
    answer["explanationLines"] = Json::array({message});
    answer["promotionId"] = nullptr;
    answer["total"] = finite_or_null(cart.subtotal);
    return answer;
  }
  const double discount = chosen->discount;
  answer["appliedPromotions"] = Json::array({Json{{"discountAmount", finite_or_null(discount)},
                                                  {"explanation", chosen->description},
                                                  {"name", chosen->row.name},
                                                  {"promotionId", chosen->row.id}}});
  answer["description"] = chosen->description;
  answer["discount"] = finite_or_null(discount);
  answer["discountAmount"] = finite_or_null(discount);  // already in cents
  answer["explanationLines"] =
      Json::array({chosen->description, "Discount applied: " + two_decimals(discount)});
  answer["promotionId"] = chosen->row.id;
  // The discount is rounded after it is capped, so it can pass an unrounded subtotal by a fraction
  // of a cent: a subtotal of 9.999 can give a discount of 10.00, and the floor keeps the total at
  // 0.
  answer["total"] = finite_or_null(std::fmax(0.0, cart.subtotal - discount));
  return answer;
}

// A till whose layout has no promotions table has no promotion to offer.
std::vector<Json> active_promotion_rows(const ApiState& state) {
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, "SELECT * FROM promotions WHERE is_active = 1", {});
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

}  // namespace

double promotion_discount_for(const ApiState& state, const PromotionCart& cart) {
  const std::vector<Json> rows = active_promotion_rows(state);
  std::optional<ChosenPromotion> chosen = choose_promotion(rows, cart);
  double discount = chosen ? chosen->discount : 0.0;
  // The checkout names a member's segment from the loyalty tier it shows, which the sale does not
  // carry: a member's cart is weighed under each segment a promotion names, the largest counting.
  if (!cart.is_member || cart.customer_segment) return discount;
  for (const Json& stored : rows) {
    PromotionRow row = read_promotion_row(stored);
    if (!row.rule_config) continue;
    std::optional<std::string_view> segment = json_field_str(*row.rule_config, "customerSegment");
    if (!segment || segment->empty()) continue;
    // A copy, so one segment never carries over to the next. The whole table is weighed again
    // under it, not just the row that names it: with 3.00 unsegmented, 5.00 under one segment and
    // 4.00 under another, the answer is 5.00.
    PromotionCart segmented = cart;
    segmented.customer_segment = std::string(*segment);
    if (std::optional<ChosenPromotion> other = choose_promotion(rows, segmented)) {
      discount = std::fmax(discount, other->discount);
    }
  }
  return discount;
}

ApiResponse calculate_promotions(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  PromotionCart cart = read_promotion_cart(*body);
  return json_response(200, promotion_answer(choose_promotion(active_promotion_rows(state), cart), cart));
}

}  // namespace pos
