#pragma once
// The service and delivery charges an order carries, worked out by the till: a dine-in carries a
// service charge and a delivery a delivery charge, each at the register's set charge unless the
// user may discount, and no other order carries either. A charge below the set one gives money
// away as a discount does, so it asks for the same key. Both the new sale (POST /api/orders) and
// the change of an open order (PUT /api/orders/{id}) settle their charges here.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_totals.h"
#include "core/base/result.h"

namespace pos {

// The order types of the restaurant: the one that carries a service charge and the one that
// carries a delivery charge. A takeaway (1) carries neither.
inline constexpr double kDineInOrderType = 2;
inline constexpr double kDeliveryOrderType = 3;

// What an open order holds when it is changed: its type and the charges it was stored with.
struct StandingCharges {
  double order_type = 1;
  OrderCharges charges;
};

struct ChargeRequest {
  const Json* body = nullptr;  // its `serviceChargeAmount`|`serviceCharge` and
                               // `deliveryChargeAmount`|`deliveryCharge`
  std::string register_id;
  double order_type = 1;  // the order's type after the request
  std::optional<StandingCharges> standing;  // none for a new sale
};

// The charges of the order after the request. For each charge: 0 when the order is not of its
// type or the store keeps no such charge (a till that is no restaurant); else the body's figure,
// or without one the charge the order would carry anyway: an open order of that type already its
// own, any other order the register's set charge. The body's figure asks for `discount.override`
// when it is below that charge, or for an open order of that type when it differs from its own
// at all (to the half cent). Without the key, a new sale is refused 403 "permission_required";
// an open order keeps the charge it would carry, as the pad of a user without the key cannot
// change it. A negative figure asks for no key: the sale's totals check refuses it. A set charge
// that cannot be read is the store's error, never read as none.
Result<OrderCharges> settle_order_charges(const ApiState& state, const ChargeRequest& request);

}  // namespace pos
