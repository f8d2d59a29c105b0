#pragma once
// The salon's own routes: selling a package of sessions to a customer, counting sessions off what
// a customer bought, and the calendar of appointments. Packages, a customer's packages, the
// appointments and the staff's schedules and time off go through the generic record routes.
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// POST /api/salon/packages/{id}/purchase {customerId, ...}: a new `salonCustomerPackages` record
// for the package `{id}` with the package's own session count as its sessions remaining (the
// body's `sessions` and `sessionsRemaining` are not read), bought now; 201 with it. A manager's
// (the route table guards it). 404 "package_not_found" for an unknown package, 400
// "invalid_json", the store's refusal as "customer_package_write_failed".
ApiResponse purchase_salon_package(const ApiState& state, const ApiRequest& request,
                                   const std::string& package_id);

// POST /api/salon/customer-packages/{id}/decrement: the body's `by` (1 when absent) counted off
// the sessions remaining, never below 0; 200 with the record. The read and the write are one
// transaction, so redemptions at the same moment each count. 404 with an empty body for an
// unknown customer package, 400 "invalid_json", 400 "invalid_amount" for a `by` that is not
// above 0, not finite or beyond the amount bound, "customer_package_write_failed" for a refused
// row.
ApiResponse redeem_package_session(const ApiState& state, const ApiRequest& request,
                                   const std::string& customer_package_id);

// GET /api/salon/calendar: {"appointments": every appointment, newest first}; the query is not
// read.
ApiResponse get_salon_calendar(const ApiState& state);

}  // namespace pos
