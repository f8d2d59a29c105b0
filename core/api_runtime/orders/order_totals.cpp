/*
 * Works out what an order is charged: the tax rate of a line, the order's tax, then its subtotal,
 * discount, charges and total. Tax settings are read from the tenant's rows, and their mode
 * decides whether a line takes its catalog rate or the universal one. Amounts mix the request
 * body's figures with the till's own, and the till's figures cap the result. The tax is an
 * argument of the final calculation, so it has to be settled first, and the body's numbers need
 * their check before that.
 */
#include "core/api_runtime/orders/order_totals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_runtime/orders/line_tax.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_changes.h"

namespace pos {
namespace {

std::string text_member(const Json& row, std::string_view key) {
  auto text = json_field_str(row, key);
  return text ? std::string(*text) : std::string();
}

// A catalog rate counts only when it is a real, non-negative fraction; -0 reads as 0.
std::optional<double> usable_rate(std::optional<double> rate) {
  // NaN compares false with everything, so the sign test alone would let it through. An unusable
  // rate becomes "no rate", which the tax modes treat differently from a rate of 0.
  if (!rate || !std::isfinite(*rate) || *rate < 0) return std::nullopt;
  return *rate == 0 ? 0.0 : *rate;
}

}  // namespace

// Rows apply in order, so a repeated key ends with its last usable value, and an absent key keeps
// the default of TaxSettings.
TaxSettings tax_settings_from_rows(const std::vector<Json>& rows) {
  TaxSettings settings;
  for (const Json& row : rows) {
    std::string key = text_member(row, "key");
    std::string value = text_member(row, "value");
    if (key == "tax.universalRate") {
      if (auto rate = parse_decimal_number_text(value)) {
        // The rate is a fraction: "0.08" is kept, while "8" lies outside 0 to 1 and becomes 0.
        // Text that does not parse leaves the rate as it was.
        settings.universal_rate = *rate >= 0 && *rate <= 1 ? *rate : 0;
      }
    } else if (key == "tax.mode") {
      if (value == "universal_override") {
        settings.mode = TaxMode::universal_override;
      } else if (value == "universal_fallback") {
        settings.mode = TaxMode::universal_fallback;
      } else if (value == "universal_exempt") {
        settings.mode = TaxMode::universal_exempt;
      } else {
        // Any unrecognised mode, empty text included, means per-line rates.
        settings.mode = TaxMode::per_line;
      }
    }
  }
  return settings;
}

// A failed tenant lookup or read gives default settings, the same result as a tenant without tax
// rows; callers get no error to act on.
TaxSettings load_tax_settings(const ApiState& state) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return {};
  // Every sale asks; the rows are read again only once a commit has changed the settings.
  Result<std::shared_ptr<const Json>> rows = read_until_changed(
      state.data_dir, "tax_settings\n" + *tenant, {"tenant_settings"}, [&]() -> Result<Json> {
        auto read = query_rows_json(state.data_dir,
                                    "SELECT key, value FROM tenant_settings WHERE tenant_id = ?1 AND key "
                                    "IN ('tax.mode', 'tax.universalRate')",
                                    {*tenant});
        if (!read.ok()) return std::move(read).error();
        return Json(std::move(*read));
      });
  if (!rows.ok()) return {};
  // The reference points into the shared Json, which `rows` keeps alive for the call. The reader
  // above must go on returning an array, or get_ref throws.
  return tax_settings_from_rows((*rows)->get_ref<const Json::array_t&>());
}

// With a universal rate of 0.1, catalog rates of 0.05, 0 and none give 0.05, 0 and 0.1 under
// fallback, but 0.1, 0 and 0.1 under exempt. Override gives 0.1 for all three.
double universal_line_rate(const TaxSettings& settings, std::optional<double> catalog_rate) {
  std::optional<double> usable = usable_rate(catalog_rate);
  switch (settings.mode) {
    case TaxMode::universal_fallback:
      return usable ? *usable : settings.universal_rate;
    case TaxMode::universal_exempt:
      return usable && *usable == 0 ? 0.0 : settings.universal_rate;
    case TaxMode::universal_override:
    case TaxMode::per_line:
      break;
  }
  return settings.universal_rate;
}

double till_line_rate(const TaxSettings& settings, std::optional<double> catalog_rate) {
  if (settings.mode != TaxMode::per_line) return universal_line_rate(settings, catalog_rate);
  // Per-line mode ignores the universal rate, so a line without a usable catalog rate is untaxed.
  return usable_rate(catalog_rate).value_or(0.0);
}

double order_tax_from_body(const Json& body, const std::vector<Json>& lines) {
  // A sent tax of 0 still counts as sent and keeps the lines from being summed.
  if (auto sent = first_number(body, {"taxAmount", "tax", "taxTotal"})) return *sent;
  return sum_line_tax(lines);
}

double sum_line_totals(const std::vector<Json>& lines) {
  double sum = 0;
  for (const Json& line : lines) sum += json_field_f64(line, "lineTotal").value_or(0);
  return sum;
}

Status check_order_amounts(const Json& body) {
  static constexpr std::string_view kOrderMembers[] = {
      "subtotalAmount", "subtotal", "taxAmount", "tax", "taxTotal", "totalAmount", "total",
      "discountAmount", "discount", "serviceChargeAmount", "serviceCharge",
      "deliveryChargeAmount", "deliveryCharge", "tipAmount", "amountPaid"};
  static constexpr std::string_view kLineMembers[] = {"quantity", "qty", "unitPrice", "price",
                                                      "lineTotal", "total", "taxRate",
                                                      "modifierTotal"};
  for (std::string_view key : kOrderMembers) {
    Result<std::optional<double>> read = read_amount(body, key, std::string(key) + " of the order");
    if (!read.ok()) return std::move(read).error();
  }
  if (!body.is_object()) return {};
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return {};
  for (size_t i = 0; i < items->size(); ++i) {
    for (std::string_view key : kLineMembers) {
      Result<std::optional<double>> read =
          read_amount((*items)[i], key, std::string(key) + " of line " + std::to_string(i + 1));
      // The first unreadable amount ends the check, and its message counts lines from 1.
      if (!read.ok()) return std::move(read).error();
    }
  }
  return {};
}

double computed_order_total(const OrderAmounts& amounts) {
  // To the cent: a sum of cents carries binary noise (160.78000000000003), and a tender of the
  // exact amount would then fall short of it and leave the sale unpaid.
  double computed = round_to_cents(amounts.subtotal + amounts.tax - amounts.discount +
                                   amounts.service_charge + amounts.delivery_charge);
  // A discount larger than the rest stops at 0: 10 less 12 gives 0, not -2. NaN needs its own test
  // because it is not below 0.
  if (std::isnan(computed) || computed < 0) computed = 0;
  return computed;
}

// Charges come from `charges`, never from the body; `kept` stands in for a discount or charge the
// body leaves out.
OrderAmounts order_amounts_at_tax(const Json& body, const std::vector<Json>& lines, double tax,
                                  bool universal, const OrderCharges& charges,
                                  const OrderAmounts& kept) {
  OrderAmounts amounts;
  amounts.tax = tax;
  const double lines_total = sum_line_totals(lines);
  // Without lines there is nothing to cap against, so a sent subtotal stands.
  amounts.subtotal = first_number(body, {"subtotalAmount", "subtotal"}).value_or(lines_total);
  // A subtotal above what the lines come to would carry the total above them; a lower one takes
  // money off, and the sale's discount check weighs it against the lines.
  if (!lines.empty()) amounts.subtotal = std::min(amounts.subtotal, round_to_cents(lines_total));
  amounts.discount = first_number(body, {"discountAmount", "discount"}).value_or(kept.discount);
  amounts.service_charge = charges.service;
  amounts.delivery_charge = charges.delivery;

  // The charges the sender had in mind serve only to judge whether its total was worked out on the
  // same charges as the till's.
  const double meant_service =
      first_number(body, {"serviceChargeAmount", "serviceCharge"}).value_or(kept.service_charge);
  const double meant_delivery =
      first_number(body, {"deliveryChargeAmount", "deliveryCharge"}).value_or(kept.delivery_charge);
  const bool charges_as_meant = std::fabs(meant_service - charges.service) < kHalfCent &&
                                std::fabs(meant_delivery - charges.delivery) < kHalfCent;

  const double computed = computed_order_total(amounts);
  // A total sent with a service charge of 0 when the till charges 5 would lose those 5, so it is
  // dropped for the computed one. Universal tax drops it too.
  if (universal || !charges_as_meant) {
    amounts.total = computed;
  } else if (auto sent = json_field_f64(body, "totalAmount")) {
    // Provisional until the cap below: against a computed 50, a sent 45 stands and a sent 60
    // becomes 50.
    amounts.total = *sent;
  } else {
    amounts.total = json_field_f64(body, "total").value_or(computed);
  }
  // The body's total may take money off (a discount by another name, which the sale's discount
  // check weighs), never add any: the customer is charged no more than the till's figures.
  amounts.total = std::min(amounts.total, computed);
  return amounts;
}

}  // namespace pos
