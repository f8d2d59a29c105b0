#include "core/api_runtime/orders/sale_overrides.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/orders/line_tax.h"
#include "core/api_runtime/orders/promotion_calculation.h"
#include "core/api_runtime/orders/promotion_rules.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"

namespace pos {
namespace {

constexpr std::string_view kPriceOverride = "price.override";
constexpr std::string_view kDiscountOverride = "discount.override";
// Half a cent for a price, a cent for a line total or a discount: the front end rounds each.
constexpr double kPriceSlack = 0.005;
constexpr double kTotalSlack = 0.01;

double round_to_cents(double amount) { return std::round(amount * 100) / 100; }

std::string text_of(const Json& object, std::string_view key) {
  std::optional<std::string_view> text = json_field_str(object, key);
  return text ? std::string(trim_unicode(*text)) : std::string();
}

double number_of(const Json& object, std::string_view key, double fallback = 0) {
  std::optional<double> number = json_field_f64(object, key);
  return number && std::isfinite(*number) ? *number : fallback;
}

// The modifier ids a line names, in order: each modifier's `modifierId`, else its `id`.
std::vector<std::string> modifier_ids(const Json& line) {
  std::vector<std::string> ids;
  if (!line.is_object()) return ids;
  auto modifiers = line.find("modifiers");
  if (modifiers == line.end() || !modifiers->is_array()) return ids;
  for (const Json& modifier : *modifiers) {
    std::string id = text_of(modifier, "modifierId");
    if (id.empty()) id = text_of(modifier, "id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// Rows of `sql` keyed by their `id`; for the tables only some industries lay down, a failed read
// counts as no rows (the line is then priced from its product, which asks more of it, not less).
std::map<std::string, Json> rows_by_id(const ApiState& state, const std::string& sql,
                                       std::vector<std::string> params) {
  std::map<std::string, Json> by_id;
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, params);
  if (!rows.ok()) return by_id;
  for (Json& row : *rows) {
    std::string id = text_of(row, "id");
    if (!id.empty()) by_id.emplace(std::move(id), std::move(row));
  }
  return by_id;
}

std::vector<std::string> as_list(const std::set<std::string>& ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

// The till's own prices of each line: its unit price before modifiers and its modifiers' sum.
struct OwnPrice {
  double unit = 0;
  double modifiers = 0;
};

struct NamedSources {
  std::set<std::string> products, variants, boards, deals, modifiers;
};

Result<std::vector<OwnPrice>> own_prices(const ApiState& state, const SaleUnderCheck& sale) {
  const std::vector<Json>& lines = *sale.lines;
  NamedSources named;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& item = i < sale.items.size() ? sale.items[i] : lines[i];
    if (std::string id = text_of(lines[i], "productId"); !id.empty()) named.products.insert(id);
    if (std::string id = text_of(item, "variantId"); !id.empty()) named.variants.insert(id);
    if (std::string id = text_of(item, "menuBoardId"); !id.empty()) named.boards.insert(id);
    if (std::string id = text_of(item, "dealId"); !id.empty()) {
      named.deals.insert(id);
      named.products.insert(id);
    }
    for (std::string& id : modifier_ids(item)) named.modifiers.insert(std::move(id));
  }

  // Products are read as the catalog check reads them, whatever their tenant; a failed read is
  // answered, never taken as a price of 0.
  std::map<std::string, Json> products;
  if (!named.products.empty()) {
    Result<std::vector<Json>> rows = query_rows_json(
        state.data_dir,
        "SELECT id, price FROM products WHERE id IN (" +
            sql_placeholder_list(named.products.size()) + ")",
        as_list(named.products));
    if (!rows.ok()) return std::move(rows).error();
    for (Json& row : *rows) products.emplace(text_of(row, "id"), std::move(row));
  }
  std::map<std::string, Json> variants, boards, modifiers;
  std::set<std::pair<std::string, std::string>> deal_parts;
  if (!named.variants.empty()) {
    variants = rows_by_id(state,
                          "SELECT id, product_id, price, price_override FROM product_variants "
                          "WHERE id IN (" + sql_placeholder_list(named.variants.size()) + ")",
                          as_list(named.variants));
  }
  if (!named.boards.empty()) {
    Result<std::string> tenant = current_tenant_id(state);
    if (!tenant.ok()) return std::move(tenant).error();
    std::vector<std::string> params = {*tenant};
    for (const std::string& id : named.boards) params.push_back(id);
    boards = rows_by_id(state,
                        "SELECT id, discount_percent FROM restaurant_menu_boards WHERE tenant_id = "
                        "?1 AND id IN (" + sql_placeholder_list(named.boards.size(), 2) + ")",
                        std::move(params));
  }
  if (!named.deals.empty()) {
    Result<std::vector<Json>> rows = query_rows_json(
        state.data_dir,
        "SELECT parent_product_id, component_product_id FROM composite_product_components WHERE "
        "parent_product_id IN (" + sql_placeholder_list(named.deals.size()) + ")",
        as_list(named.deals));
    if (rows.ok()) {
      for (const Json& row : *rows) {
        deal_parts.emplace(text_of(row, "parentProductId"), text_of(row, "componentProductId"));
      }
    }
  }
  if (!named.modifiers.empty()) {
    modifiers = rows_by_id(state,
                           "SELECT id, price_delta FROM modifiers WHERE id IN (" +
                               sql_placeholder_list(named.modifiers.size()) + ")",
                           as_list(named.modifiers));
  }

  // The booking a salon sale names, when it names one: its service line is sold at its balance.
  std::optional<Json> booking;
  std::string booking_id = sale.body ? text_of(*sale.body, "appointmentId") : std::string();
  for (const Json& item : sale.items) {
    if (booking_id.empty()) booking_id = text_of(item, "appointmentId");
  }
  if (!booking_id.empty()) {
    std::map<std::string, Json> found =
        rows_by_id(state,
                   "SELECT id, service_name, service_price, deposit FROM appointments WHERE id = ?1",
                   {booking_id});
    if (auto it = found.find(booking_id); it != found.end()) booking = std::move(it->second);
  }

  auto product_price = [&](const std::string& id) -> double {
    auto found = products.find(id);
    return found == products.end() ? 0.0 : number_of(found->second, "price");
  };

  std::vector<OwnPrice> prices;
  prices.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    const Json& item = i < sale.items.size() ? sale.items[i] : line;
    const std::string product_id = text_of(line, "productId");
    OwnPrice own;
    own.unit = product_price(product_id);
    if (auto variant = variants.find(text_of(item, "variantId")); variant != variants.end()) {
      own.unit = number_of(variant->second, "priceOverride",
                           number_of(variant->second, "price", own.unit));
    } else if (std::string deal = text_of(item, "dealId");
               !deal.empty() && deal_parts.contains({deal, product_id})) {
      own.unit = product_price(deal);
    } else if (auto board = boards.find(text_of(item, "menuBoardId")); board != boards.end()) {
      double percent = std::clamp(number_of(board->second, "discountPercent"), 0.0, 100.0);
      own.unit = round_to_cents(own.unit * (100 - percent) / 100);
    }
    if (booking) {
      std::string line_booking = text_of(item, "appointmentId");
      bool names_service = equal_ignoring_ascii_case(text_of(line, "productName"),
                                                     text_of(*booking, "serviceName"));
      if (line_booking == text_of(*booking, "id") || (line_booking.empty() && names_service)) {
        own.unit = std::max(0.0, number_of(*booking, "servicePrice") -
                                     number_of(*booking, "deposit"));
      }
    }
    for (const std::string& id : modifier_ids(item)) {
      if (auto modifier = modifiers.find(id); modifier != modifiers.end()) {
        own.modifiers += number_of(modifier->second, "priceDelta");
      }
    }
    prices.push_back(own);
  }
  return prices;
}

// Whether a line asks more of the till than its own prices give: a quantity below 0, a unit price
// below the till's, or a line total below its quantity times its unit price with its modifiers.
bool below_own_price(const Json& line, const OwnPrice& own) {
  const double quantity = number_of(line, "quantity", 1);
  const double unit_price = number_of(line, "unitPrice");
  const double line_total = number_of(line, "lineTotal");
  if (quantity < 0) return true;
  if (unit_price < own.unit - kPriceSlack) return true;
  return line_total < quantity * (unit_price + own.modifiers) - kTotalSlack;
}

// A line of a product the open order already holds at this price or a lower one keeps the price
// someone allowed then (the front end may send a product's id as the line's id, so the product,
// not the line id, finds it).
bool within_standing_price(const Json& line, const StandingSale* standing) {
  if (!standing) return false;
  const double quantity = number_of(line, "quantity", 1);
  if (quantity < 0) return false;
  const std::string product_id = text_of(line, "productId");
  for (const Json& stored : standing->lines) {
    const double stored_quantity = number_of(stored, "quantity", 1);
    if (text_of(stored, "productId") != product_id || stored_quantity <= 0) continue;
    const double stored_each = number_of(stored, "lineTotal") / stored_quantity;
    if (number_of(line, "unitPrice") >= number_of(stored, "unitPrice") - kPriceSlack &&
        number_of(line, "lineTotal") >= quantity * stored_each - kTotalSlack) {
      return true;
    }
  }
  return false;
}

// The cart the checkout asks the promotion calculation about, built from the sale's own lines.
PromotionCart promotion_cart_of(const SaleUnderCheck& sale) {
  PromotionCart cart;
  const std::vector<Json>& lines = *sale.lines;
  cart.subtotal = lines.empty() ? sale.amounts->subtotal : round_to_cents(sum_line_totals(lines));
  if (sale.body) {
    std::string coupon = text_of(*sale.body, "couponCode");
    if (!coupon.empty()) cart.coupon_code = upper_text(coupon);
  }
  for (const Json& line : lines) {
    std::string product_id = text_of(line, "productId");
    if (product_id.empty()) continue;
    // Weighed at its real quantity: 0.2 of a kettle earns a fifth of a kettle's discount.
    const double quantity = number_of(line, "quantity", 1);
    cart.lines.push_back(PromotionCartLine{std::move(product_id), number_of(line, "unitPrice"),
                                           quantity > 0 ? quantity : 0.0});
  }
  cart.is_member = sale.has_customer;
  return cart;
}

// The lines' own total, else the subtotal for a sale without lines.
double lines_total(const OrderAmounts& amounts, const std::vector<Json>& lines) {
  return lines.empty() ? amounts.subtotal : sum_line_totals(lines);
}

}  // namespace

bool holds_same_cart(const StandingSale& standing, const std::vector<Json>& lines) {
  if (standing.lines.size() != lines.size()) return false;
  auto same = [](double a, double b, double step) { return std::fabs(a - b) < step / 2; };
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& stored = standing.lines[i];
    const Json& line = lines[i];
    if (text_of(stored, "productId") != text_of(line, "productId") ||
        !same(number_of(stored, "quantity", 1), number_of(line, "quantity", 1), 0.001) ||
        !same(number_of(stored, "unitPrice"), number_of(line, "unitPrice"), 0.01) ||
        !same(number_of(stored, "lineTotal"), number_of(line, "lineTotal"), 0.01)) {
      return false;
    }
  }
  return true;
}

Status check_sale_totals(const OrderAmounts& amounts, const std::vector<Json>& lines) {
  const std::pair<double, const char*> figures[] = {
      {amounts.subtotal, "subtotal of the order"},
      {amounts.tax, "tax of the order"},
      {amounts.discount, "discount of the order"},
      {amounts.service_charge, "service charge of the order"},
      {amounts.delivery_charge, "delivery charge of the order"},
      {amounts.total, "total of the order"},
  };
  for (const auto& [figure, field] : figures) {
    if (figure < 0) return invalid_amount(field, "must not be negative");
  }
  if (amounts.discount > lines_total(amounts, lines) + kPriceSlack) {
    return invalid_amount("discount of the order", "must not be above the lines' total");
  }
  return {};
}

Status check_sale_overrides(const ApiState& state, const SaleUnderCheck& sale) {
  const std::vector<Json>& lines = *sale.lines;
  Result<std::vector<OwnPrice>> own = own_prices(state, sale);
  if (!own.ok()) return std::move(own).error();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!below_own_price(lines[i], (*own)[i])) continue;
    if (within_standing_price(lines[i], sale.standing)) continue;
    if (Status allowed = require_permission(state, kPriceOverride); !allowed.ok()) return allowed;
    break;
  }

  // What the sale takes off: its discount, or more where its total falls short of its lines,
  // tax and charges (a total sent below them is a discount by another name).
  const OrderAmounts& amounts = *sale.amounts;
  const double gross = lines_total(amounts, lines) + amounts.tax + amounts.service_charge +
                       amounts.delivery_charge;
  const double taken = std::max(amounts.discount, gross - amounts.total);
  if (taken <= kTotalSlack) return {};
  double allowed = promotion_discount_for(state, promotion_cart_of(sale));
  if (sale.standing && holds_same_cart(*sale.standing, lines)) {
    allowed = std::max(allowed, sale.standing->discount);
  }
  if (taken <= allowed + kTotalSlack) return {};
  return require_permission(state, kDiscountOverride);
}

bool sale_is_paid(const OrderAmounts& amounts, double tendered, double due) {
  // Both comparisons are false when either side is NaN.
  const bool covered = amounts.amount_paid >= due && tendered >= due;
  if (amounts.total > 0) return covered;
  return amounts.total == 0 && amounts.discount > 0 && covered;
}

}  // namespace pos
