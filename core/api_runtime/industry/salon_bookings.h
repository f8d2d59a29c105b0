#pragma once
// A salon booking's price and deposit are what its visit is sold at (the till sells the visit's
// line at the price less the deposit), so they are set when the booking is made by a cashier or
// above and changed afterwards only by a manager; the sale that sold a visit is recorded by the
// till when it sells it, never by a body.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/appointments: the booking as the generic create makes it, unsold whatever the body's
// `orderId` says. 201 with it; the generic create's refusals.
ApiResponse create_salon_booking(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

// PUT /api/appointments/{id}: the generic edit by merge, keeping the stored `orderId`. A body
// whose `servicePrice` or `deposit` differs from the stored one asks for a manager (403
// "manager_required"); 404 with an empty body for an unknown booking.
ApiResponse update_salon_booking(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

}  // namespace pos
