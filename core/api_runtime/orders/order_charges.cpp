/*
 * Settles the service and delivery charges of an order by running the same steps twice, once per
 * `ChargeKind`. Each pass first works out what the order owes without the body's say, then takes
 * the body's figure if there is one, and consults the discount permission only when that figure
 * departs from what is owed in a way that needs it. The first error ends the work, so a caller
 * gets both charges or none.
 */
#include "core/api_runtime/orders/order_charges.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_item_rows.h"
#include "core/base/amounts.h"
#include "core/desktop_fbr/pos_settings.h"

namespace pos {
namespace {

constexpr std::string_view kDiscountOverride = "discount.override";

// One of the two charges: the order type that carries it, the column that keeps it, the
// register's setting (also the body's own name for it) and the body's short name.
struct ChargeKind {
  double order_type;
  const char* column;
  std::string_view setting;
  std::string_view short_name;
};

constexpr ChargeKind kServiceCharge{kDineInOrderType, "service_charge_amount", "serviceChargeAmount",
                                    "serviceCharge"};
constexpr ChargeKind kDeliveryCharge{kDeliveryOrderType, "delivery_charge_amount",
                                     "deliveryChargeAmount", "deliveryCharge"};

Result<double> set_charge(const ApiState& state, const std::string& register_id,
                          const ChargeKind& kind) {
  Result<std::shared_ptr<const Json>> settings = kept_pos_settings(state, register_id);
  if (!settings.ok()) return std::move(settings).error();
  const Json& document = **settings;
  auto restaurant = document.is_object() ? document.find("restaurant") : document.end();
  // Settings without a `restaurant` section mean no charge, unlike a failed read, which was
  // returned above as an error.
  if (restaurant == document.end()) return 0.0;
  return json_field_f64(*restaurant, kind.setting).value_or(0.0);
}

Result<double> settle_charge(const ApiState& state, const ChargeRequest& request, const Json& body,
                             const ChargeKind& kind, double standing_charge) {
  // A charge the store does not keep would be in the total with no row to explain it.
  if (request.order_type != kind.order_type || !orders_column_names(state).contains(kind.column)) {
    return 0.0;
  }
  const bool was_of_type = request.standing && request.standing->order_type == kind.order_type;
  double owed = standing_charge;
  // The setting is read only for a new sale or an order that has just taken this type. A delivery
  // stored at 100 still owes 100 after the setting moves to 150, while a takeaway turned into a
  // delivery owes 150.
  if (!was_of_type) {
    Result<double> set = set_charge(state, request.register_id, kind);
    if (!set.ok()) return std::move(set).error();
    owed = *set;
  }
  const std::optional<double> sent = first_number(body, {kind.setting, kind.short_name});
  // Covers two cases: with no figure sent the owed charge stands, and a negative one passes
  // through unchanged.
  if (!sent || *sent < 0) return sent.value_or(owed);
  // With 5.00 owed, a new sale asks at 4.00 but not at 6.00; an open order already of this type
  // asks at both.
  const bool asks = was_of_type ? std::fabs(*sent - owed) >= kHalfCent : *sent < owed - kHalfCent;
  if (!asks) return *sent;
  Status may = require_permission(state, kDiscountOverride);
  if (may.ok()) return *sent;
  const int refused = may.error().http_status;
  // Only a 401 or 403 on an open order falls back to the owed charge; any other failure of the
  // permission check is returned, so it is not mistaken for a refusal.
  if (!request.standing || (refused != 401 && refused != 403)) return std::move(may).error();
  return owed;
}

}  // namespace

Result<OrderCharges> settle_order_charges(const ApiState& state, const ChargeRequest& request) {
  static const Json kNoBody = Json::object();
  const Json& body = request.body ? *request.body : kNoBody;
  const OrderCharges standing = request.standing ? request.standing->charges : OrderCharges{};
  Result<double> service = settle_charge(state, request, body, kServiceCharge, standing.service);
  if (!service.ok()) return std::move(service).error();
  Result<double> delivery = settle_charge(state, request, body, kDeliveryCharge, standing.delivery);
  if (!delivery.ok()) return std::move(delivery).error();
  return OrderCharges{*service, *delivery};
}

}  // namespace pos
